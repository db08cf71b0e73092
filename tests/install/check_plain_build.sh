#!/usr/bin/env bash
# The plain build of a newcomer's machine: configured as if GoogleTest were
# not installed, only the two programs built, then installed.
#   check_plain_build.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1
work=$2
build=$work/build
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

configure=$(cmake -S "$source" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1) ||
  { echo "$configure"; fail "the configuration without GoogleTest failed"; exit 1; }
notices=$(grep -c 'The tests are switched off' <<<"$configure" || true)
[ "$notices" -eq 1 ] || fail "the configuration said $notices times that the tests are off:"$'\n'"$configure"
[ ! -e "$build/tests" ] || fail "the tests were configured without GoogleTest"

cmake --build "$build" -j "$jobs" --target klvuconv klvu-inspect >/dev/null ||
  { fail "building the two programs failed"; exit 1; }
"$(dirname "$0")/check_install.sh" "$build" "$source" "$work" || status=1
exit $status
