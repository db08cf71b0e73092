#!/usr/bin/env bash
# Sets up and runs every test: a normal build, the crash sweep in a build
# with a fourth target file, then a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, all with -Werror, then
# the Windows build with its tests under Wine, then the fuzz targets, built
# with clang, then the Debian package and the Windows ZIP, each built twice,
# which must be byte for byte the same. A suite that runs no test (say,
# because GoogleTest is missing) fails. CMAKE_BUILD_PARALLEL_LEVEL, when set,
# caps the parallel jobs.
#
# Every suite builds in a folder of its own under build-tests/, configured
# afresh on every run (scripts/suites.sh); build/ and the like are the
# user's and left alone.
#
# Ends with one line: "all passed:" and how many tests ran in each suite,
# or, when a suite fails to build or a test of it fails, the suite's name.
set -euo pipefail
cd "$(dirname "$0")/.."
suite_source=$PWD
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
source scripts/suites.sh
counts=()

# The benchmarks are built (not run), so they keep compiling.
suite=normal suite_started=$(date +%s)
configure_suite -DKLV_BENCHMARKS=ON
build_suite
test_suite

# The crash sweep in a test build whose table of targets has a fourth
# (KLV_TEST_EXTRA_TARGET): what does not follow the count of targets fails
# there. Only its test program is built, in seconds, which costs less than a
# second copy of the libraries in the normal build would.
suite=four-targets suite_started=$(date +%s)
configure_suite -DKLV_TEST_EXTRA_TARGET=ON
build_suite --target reliability_tests
test_suite -R '^Cuts/CrashSweepTest[.]'

suite=asan suite_started=$(date +%s)
configure_suite -DKLV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
build_suite
test_suite

# The Windows build, cross-built with -Werror; its tests under Wine, the
# whole command compared with the normal suite's Linux build.
suite=windows suite_started=$(date +%s) configured=
env KLV_JOBS="$jobs" KLV_LINUX_BUILD="$(suite=normal suite_dir)" \
  scripts/build-windows.sh --test "$(suite_dir)" 2>&1 | tee "$log"
count_tests

# Fuzzing: every libFuzzer target for a bounded run on a copy of its seed
# corpus, under AddressSanitizer and UndefinedBehaviorSanitizer.
suite=fuzz suite_started=$(date +%s)
CC=clang CXX=clang++ configure_suite -DKLV_FUZZ=ON
build_suite
test_suite -L fuzz

# The packages are reproducible: the .deb built twice, in two folders, and
# the ZIP built once more beside the windows suite's, give the same bytes,
# and neither holds the path of the tree or of a build.
suite=package suite_started=$(date +%s)
packages=$(suite_dir)
rm -rf "$packages/unpacked"
mkdir -p "$packages/unpacked/zip"
debs=()
for build in deb-1 deb-2; do
  deb=$(scripts/package.sh "$packages/$build" 2>"$packages/$build.log") ||
    { cat "$packages/$build.log" >&2; exit 1; }
  debs+=("$deb")
done
zips=("$(suite=windows suite_dir)"/klvuconv-*-windows-x64.zip)
env KLV_JOBS="$jobs" scripts/build-windows.sh "$packages/windows" >"$packages/windows.log" 2>&1 ||
  { cat "$packages/windows.log" >&2; exit 1; }
zips+=("$packages"/windows/klvuconv-*-windows-x64.zip)
for pair in "${debs[*]}" "${zips[*]}"; do
  read -r one two <<<"$pair"
  cmp "$one" "$two" || { echo "the package suite: $one and $two differ" >&2; exit 1; }
  sha256sum "$one" "$two"
done
dpkg-deb -x "${debs[0]}" "$packages/unpacked/deb"
(cd "$packages/unpacked/zip" && cmake -E tar xf "${zips[0]}")
if leaks=$(grep -rlF "$suite_source" "$packages/unpacked"); then
  echo "the package suite: the packages hold the path of the tree: $leaks" >&2
  exit 1
fi
counts+=("package 2")
echo "package: the .deb and the ZIP the same when built twice, $(($(date +%s) - suite_started)) s"

summary=$(IFS=,; echo "${counts[*]}")
echo "all passed: ${summary//,/, } ($((($(date +%s) - started) / 60)) min)"
