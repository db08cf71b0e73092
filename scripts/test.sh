#!/usr/bin/env bash
# Sets up and runs every test: a normal build, then a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, both with -Werror, then
# the Windows build with its tests under Wine, then the fuzz targets, built
# with clang. A run that finds no tests (say, because GoogleTest is missing)
# fails. CMAKE_BUILD_PARALLEL_LEVEL, when set, caps the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The benchmarks are built (not run), so they keep compiling.
cmake -S . -B build -DKLV_WERROR=ON -DKLV_BENCHMARKS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

cmake -S . -B build-asan -DKLV_WERROR=ON -DKLV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"

# The Windows build, cross-built with -Werror; its tests under Wine, the
# whole command compared with the Linux build above.
KLV_JOBS=$jobs scripts/build-windows.sh --test

# Fuzzing: every libFuzzer target for a bounded run on a copy of its seed
# corpus, under AddressSanitizer and UndefinedBehaviorSanitizer.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKLV_FUZZ=ON -DKLV_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j "$jobs" -L fuzz
