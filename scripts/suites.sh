# The steps of a suite of scripts/test.sh, which sources this file. Each
# suite builds in a folder of its own, build-tests/NAME, configured afresh on
# every run with every option it relies on, BUILD_TESTING too: neither a
# hand-made build/ nor what an earlier configuration left cached decides
# what is built and tested, and a run tests the sources as they are.
#
# The caller sets: suite_source (the source tree), jobs, suite (the
# suite's name), suite_started (its start, in seconds) and log (a file that
# keeps the output of the last tests); counts gathers "NAME TESTS" for each
# suite. Each step returns non-zero when it fails.

suite_dir() { echo "$suite_source/build-tests/$suite"; }

# Configures the suite's build folder, tests on, with the project's options
# off but for those in OPTIONS... (a later -D wins). Prints CMake's output
# only when it fails; keeps it in $configured.
configure_suite() {
  configured=$(cmake -S "$suite_source" -B "$(suite_dir)" -DBUILD_TESTING=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLV_WERROR=ON -DKLV_SANITIZE=OFF -DKLV_FUZZ=OFF \
    -DKLV_BENCHMARKS=OFF -DKLV_TEST_EXTRA_TARGET=OFF "$@" 2>&1) ||
    { printf '%s\n' "$configured" >&2; return 1; }
}

build_suite() { cmake --build "$(suite_dir)" -j "$jobs" "$@"; }

# Runs ctest in the suite's build folder with ARGS..., then counts what ran.
test_suite() {
  local status=0
  ctest --test-dir "$(suite_dir)" --output-on-failure --no-tests=error -j "$jobs" "$@" 2>&1 |
    tee "$log" || status=$?
  count_tests || return 1
  return "$status"
}

# Adds how many tests ctest ran, by its output in $log, to counts. A suite
# that ran none fails with one line that says why: the configuration's
# word that the tests are off, or that ctest found none.
count_tests() {
  local ran reason
  ran=$(sed -n 's/^.*tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  if [ "${ran:-0}" -eq 0 ]; then
    reason=$(grep -m 1 'tests are switched off' <<<"${configured:-}" || true)
    echo "the $suite suite ran no test: ${reason:-ctest found none to run in $(suite_dir)}" >&2
    return 1
  fi
  counts+=("$suite $ran")
  echo "$suite: $ran tests, $(($(date +%s) - suite_started)) s"
}
