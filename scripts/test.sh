#!/usr/bin/env bash
# Sets up and runs every test: a normal build, the crash sweep in a build
# with a fourth target file, then a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, all with -Werror, then
# the Windows build with its tests under Wine, then the fuzz targets, built
# with clang. A run that finds no tests (say, because GoogleTest is missing)
# fails. CMAKE_BUILD_PARALLEL_LEVEL, when set, caps the parallel jobs.
#
# Ends with one line: "all passed:" and how many tests ran in each suite,
# or, when a suite fails to build or a test of it fails, the suite's name.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
started=$(date +%s)
suite=setup
log=$(mktemp)
trap 'status=$?
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    [ "$suite" = setup ] && failed="the set-up" || failed="the $suite suite"
    echo "FAILED: $failed (status $status); the lines above say why" >&2
  fi' EXIT
scripts/setup.sh test

# Shows what COMMAND... prints and keeps it in $log, where ran_tests finds
# how many tests ctest ran.
logged() { "$@" 2>&1 | tee "$log"; }
counts=()
ran_tests() {
  local ran
  ran=$(sed -n 's/^.*tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  counts+=("$suite ${ran:-?}")
  echo "$suite: ${ran:-?} tests, $(($(date +%s) - suite_started)) s"
}

# The benchmarks are built (not run), so they keep compiling.
suite=normal suite_started=$(date +%s)
cmake -S . -B build -DKLV_WERROR=ON -DKLV_BENCHMARKS=ON >/dev/null
cmake --build build -j "$jobs"
logged ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
ran_tests

# The crash sweep in a test build whose table of targets has a fourth
# (KLV_TEST_EXTRA_TARGET): what does not follow the count of targets fails
# there. Only its test program is built, in seconds, which costs less than a
# second copy of the libraries in the normal build would.
suite=four-targets suite_started=$(date +%s)
cmake -S . -B build-four-targets -DKLV_WERROR=ON -DKLV_TEST_EXTRA_TARGET=ON >/dev/null
cmake --build build-four-targets -j "$jobs" --target reliability_tests
logged ctest --test-dir build-four-targets --output-on-failure --no-tests=error -j "$jobs" \
  -R '^Cuts/CrashSweepTest[.]'
ran_tests

suite=asan suite_started=$(date +%s)
cmake -S . -B build-asan -DKLV_WERROR=ON -DKLV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
logged ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
ran_tests

# The Windows build, cross-built with -Werror; its tests under Wine, the
# whole command compared with the Linux build above.
suite=windows suite_started=$(date +%s)
logged env KLV_JOBS="$jobs" scripts/build-windows.sh --test
ran_tests

# Fuzzing: every libFuzzer target for a bounded run on a copy of its seed
# corpus, under AddressSanitizer and UndefinedBehaviorSanitizer.
suite=fuzz suite_started=$(date +%s)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKLV_FUZZ=ON -DKLV_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
logged ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j "$jobs" -L fuzz
ran_tests

summary=$(IFS=,; echo "${counts[*]}")
echo "all passed: ${summary//,/, } ($((($(date +%s) - started) / 60)) min)"
