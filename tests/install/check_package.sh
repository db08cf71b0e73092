#!/usr/bin/env bash
# Builds the Debian package in its own build directory, checks its control
# fields and contents, runs lintian on it where lintian is installed,
# unpacks it and converts the bundled sample with the packaged program, then
# checks the result with the packaged klvu-inspect.
#   check_package.sh SOURCE_DIR WORK_DIR VERSION MAINTAINER
set -euo pipefail
source=$1
work=$2
version=$3
maintainer=$4
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

for tool in dpkg-deb cpack; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

mkdir -p "$work"
deb=$("$source/scripts/package.sh" "$work/build")
echo "package: $deb"

# Control fields.
for field in "Package: klvuconv" "Version: $version" "Section: utils" \
             "Maintainer: $maintainer"; do
  dpkg-deb -f "$deb" | grep -qxF "$field" || fail "the control file lacks \"$field\""
done
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
  *libc6*libstdc++6* | *libstdc++6*libc6*) ;;
  *) fail "Depends is \"$depends\"" ;;
esac

# Contents: the seven files, owned by root, with their modes.
listing=$(dpkg-deb -c "$deb")
for entry in "-rwxr-xr-x root/root ./usr/bin/klvuconv" \
             "-rwxr-xr-x root/root ./usr/bin/klvu-inspect" \
             "-rw-r--r-- root/root ./usr/share/man/man1/klvuconv.1.gz" \
             "-rw-r--r-- root/root ./usr/share/man/man1/klvu-inspect.1.gz" \
             "-rw-r--r-- root/root ./usr/share/doc/klvuconv/README.md" \
             "-rw-r--r-- root/root ./usr/share/doc/klvuconv/copyright" \
             "-rw-r--r-- root/root ./usr/share/doc/klvuconv/changelog.Debian.gz"; do
  mode_owner=${entry% *}
  path=${entry##* }
  line=$(grep -E " ${path//./\\.}\$" <<<"$listing" || true)
  [ -n "$line" ] || { fail "the package lacks $path"; continue; }
  case $line in
    "$mode_owner "*) ;;
    *) fail "$path is listed as: $line" ;;
  esac
done
files=$(grep -vc '/$' <<<"$listing" || true)
[ "$files" -eq 7 ] || fail "the package holds $files files, not 7:"$'\n'"$listing"
# Directories are rwxr-xr-x, whatever the umask of the build.
odd_directories=$(grep '/$' <<<"$listing" | grep -v '^drwxr-xr-x root/root ' || true)
[ -z "$odd_directories" ] || fail "directories with other modes:"$'\n'"$odd_directories"

if command -v lintian >/dev/null; then
  # Errors and any hardening tag, even the pedantic ones, fail the test;
  # the other warnings and notes are shown.
  lints=$(lintian --fail-on error --pedantic --display-info --allow-root "$deb") ||
    fail "lintian reports errors"
  [ -z "$lints" ] || printf '%s\n' "$lints"
  if grep -q ' hardening-' <<<"$lints"; then fail "the programs lack hardening"; fi
else
  echo "lintian is not installed: the package is not linted"
fi

# The packaged program converts the sample, a system tree on drive K:.
root=$work/root
sample=$work/sample
rm -rf "$root" "$sample"
dpkg-deb -x "$deb" "$root"
cp -R "$source/sample" "$sample"
set +e
output=$(cd "$work" && env -u TASK LC_ALL=C.UTF-8 KLV_DRIVE_K="$sample" KLV='K:\' \
  "$root/usr/bin/klvuconv" 'K:\TRIBBS' 2>&1)
code=$?
set -e
printf '%s\n' "$output"
[ "$code" -eq 0 ] || fail "the packaged program ended with status $code"

# Prints the one file of that name (any letter case) in the sample copy.
find_one() {
  local found
  found=$(find "$sample" -iname "$1" -type f)
  if [ -z "$found" ] || [ "$(wc -l <<<"$found")" -ne 1 ]; then
    echo "FAIL: not exactly one $1 in the sample: $found" >&2
    return 1
  fi
  echo "$found"
}
if users=$(find_one USERS.BBS) && ext=$(find_one USERSEXT.BBS) && last=$(find_one LASTCOMB.BBS)
then
  users_size=$(stat -c %s "$users")
  ext_size=$(stat -c %s "$ext")
  count=$((users_size / 128))
  [ "$users_size" -gt 0 ] && [ $((users_size % 128)) -eq 0 ] ||
    fail "USERS.BBS holds $users_size bytes"
  [ "$ext_size" -eq $((count * 320)) ] || fail "USERSEXT.BBS holds $ext_size bytes for $count users"
  [ ! -s "$last" ] || fail "LASTCOMB.BBS is not empty"
  grep -qxF "■ $count User(s) Converted." <<<"$output" || fail "no count line for $count users"
  grep -qxF "■ Finished Conversion" <<<"$output" || fail "no closing line"
else
  status=1
fi
leftovers=$(find "$sample" -iname '*.KVN' -o -iname '*.KVO' -o -iname 'KLVUCONV.JNL')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# The licence line of --version names the package's copy of LICENSE.
for program in klvuconv klvu-inspect; do
  "$root/usr/bin/$program" --version | grep -q '^License MIT: .*copyright in the \.deb' ||
    fail "$program --version does not name /usr/share/doc/klvuconv/copyright"
done

check=$("$root/usr/bin/klvu-inspect" --check "$sample/USERBASE" 2>&1) ||
  fail "the packaged klvu-inspect found problems: $check"
[ "$check" = "ok: ${count:-?} users" ] || fail "the packaged klvu-inspect printed: $check"
exit $status
