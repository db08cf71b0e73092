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

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/klvuconv" ] || fail "bin/klvuconv is missing or not executable"
# Gzipped where the build found gzip, plain otherwise.
man1=$prefix/share/man/man1
if [ -f "$man1/klvuconv.1.gz" ]; then
  gzip -dc "$man1/klvuconv.1.gz" | cmp -s - "$source/doc/klvuconv.1" ||
    fail "klvuconv.1.gz is not the page"
else
  cmp -s "$man1/klvuconv.1" "$source/doc/klvuconv.1" || fail "share/man/man1/klvuconv.1 is missing"
fi
cmp -s "$prefix/share/doc/klvuconv/README.md" "$source/README.md" ||
  fail "share/doc/klvuconv/README.md is missing or differs"

# The installed program starts: in an empty directory without KLV it finds
# no configuration.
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
exit $status
