#!/usr/bin/env bash
# The suites of scripts/test.sh (scripts/suites.sh) test the sources as they
# are, whatever build folders were there before, shown on a project of one
# test whose status its source sets:
#   - a build/ and a suite folder made by hand with the tests off: the suite
#     still builds and runs the test, and build/ is left as it was;
#   - a suite folder that holds the test built from older sources, then
#     configured by hand with the tests off: the suite builds the test anew
#     and fails as the current source does;
#   - a project with no test: the suite fails with one line that says why.
#
#   check_suites.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source "$1/scripts/suites.sh"
work=$2
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

rm -rf "$work"
suite_source=$work/project
suites=$suite_source/build-tests
jobs=2
suite=normal
suite_started=$(date +%s)
log=$work/log
mkdir -p "$suite_source"
cat >"$suite_source/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(fixture LANGUAGES CXX)
include(CTest)
if(BUILD_TESTING)
  add_executable(answer answer.cc)
  add_test(NAME answer COMMAND answer)
endif()
CMAKE
answer() { echo "int main() { return $1; }" >"$suite_source/answer.cc"; }
# Configures, builds and tests the suite as scripts/test.sh does; prints
# its standard error.
run_suite() { (counts=(); configure_suite && build_suite && test_suite) 2>&1 >/dev/null; }
by_hand() { cmake -S "$suite_source" -B "$1" -DBUILD_TESTING="$2" >/dev/null; }

answer 0
by_hand "$suite_source/build" OFF
cp "$suite_source/build/CMakeCache.txt" "$work/cache"
by_hand "$suites/normal" OFF
errors=$(run_suite) || fail "a suite over folders configured with the tests off failed: $errors"
grep -q 'tests passed, 0 tests failed out of 1$' "$log" ||
  fail "the suite did not run the one test: $(cat "$log")"
cmp -s "$suite_source/build/CMakeCache.txt" "$work/cache" || fail "the suite changed build/"

answer 1
by_hand "$suites/normal" OFF
if errors=$(run_suite); then
  fail "the suite passed on a test built from older sources"
fi
grep -q 'tests failed out of 1$' "$log" || fail "the failing test did not run: $(cat "$log")"

sed -i '/add_test/d' "$suite_source/CMakeLists.txt"
if errors=$(run_suite); then fail "a suite of no test passed"; fi
[ "$errors" = "the normal suite ran no test: ctest found none to run in $suites/normal" ] ||
  fail "a suite of no test said: $errors"
exit $status
