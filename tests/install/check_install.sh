#!/usr/bin/env bash
# Installs a build tree into a scratch prefix and checks the layout.
#   check_install.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -euo pipefail
build=$1
source=$2
prefix=$3/prefix
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Checks that INSTALLED (gzipped where the build found gzip, plain
# otherwise) holds the bytes of SOURCE.
same_gzipped() {
  local installed=$1 expected=$2
  if [ -f "$installed.gz" ]; then
    gzip -dc "$installed.gz" | cmp -s - "$expected" || fail "$installed.gz is not $expected"
  else
    cmp -s "$installed" "$expected" || fail "$installed is missing or differs from $expected"
  fi
}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

for program in klvuconv klvu-inspect; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing or not executable"
  same_gzipped "$prefix/share/man/man1/$program.1" "$source/doc/$program.1"
done
# A stripped install keeps no symbol table, debugging information or the
# compilers' notes.
stripped=$3/stripped
rm -rf "$stripped"
cmake --install "$build" --prefix "$stripped" --strip >/dev/null
for program in klvuconv klvu-inspect; do
  sections=$(readelf -SW "$stripped/bin/$program" | grep -oE ' \.(symtab|debug_[a-z_]+|comment) ' | sort -u |
    tr -d '\n' || true)
  [ -z "$sections" ] || fail "bin/$program installed with --strip keeps the sections$sections"
done

doc=$prefix/share/doc/klvuconv
cmp -s "$doc/README.md" "$source/doc/README.md" || fail "$doc/README.md is not doc/README.md"
grep -q '^License: Expat' "$doc/copyright" || fail "$doc/copyright names no licence"
same_gzipped "$doc/changelog.Debian" "$build/changelog"
# The installed README sends its reader to nothing of the source tree.
if grep -nE 'scripts/|tests/|build/|sample/' "$doc/README.md"; then
  fail "the installed README names files of the source tree"
fi

# The installed programs start: in an empty directory without KLV klvuconv
# finds no configuration, and klvu-inspect finds no user base.
empty=$3/empty
rm -rf "$empty" && mkdir -p "$empty"
set +e
output=$(cd "$empty" && env -u KLV -u TASK LC_ALL=C "$prefix/bin/klvuconv" 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] || fail "the installed program ended with $code, not 1: $output"
case $output in
  *"CONFIG.KLV not found"*) ;;
  *) fail "the installed program printed: $output" ;;
esac
set +e
output=$("$prefix/bin/klvu-inspect" --check "$empty" 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] || fail "the installed klvu-inspect ended with $code, not 1: $output"
[ "$output" = "USERS.BBS is missing"$'\n'"USERSEXT.BBS is missing"$'\n'"LASTCOMB.BBS is missing" ] ||
  fail "the installed klvu-inspect printed: $output"
exit $status
