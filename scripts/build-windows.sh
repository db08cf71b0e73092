#!/usr/bin/env bash
# Cross-builds the native Windows klvuconv.exe and klvu-inspect.exe with
# mingw-w64 and packs the ZIP; with --test, also runs their tests under Wine.
#
#   scripts/build-windows.sh [--test] [BUILD_DIR]     (default: build-windows)
#
# Gives BUILD_DIR/klvuconv.exe and BUILD_DIR/klvu-inspect.exe, static (no
# DLL but Windows' own), and BUILD_DIR/klvuconv-VERSION-windows-x64.zip
# holding them, README.TXT (for Windows users), KLVUCONV.TXT and
# KLVU-INSPECT.TXT (the manuals as plain text) and LICENSE.TXT, each text
# in CR LF lines. The tests run in a Wine prefix of their own,
# BUILD_DIR/wine, under one wineserver kept for the whole run; the ZIP's
# test unpacks it and checks its texts. The whole-command checks compare
# with the klvuconv of the Linux build in KLV_LINUX_BUILD (default: build/)
# when it is there; scripts/test.sh builds its own first and names it.
# The ZIP's files are dated at scripts/source-date-epoch.sh's time, so two
# builds of one commit give the same ZIP (cmake/cpack_epoch.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
test=false
if [ "${1:-}" = --test ]; then
  test=true
  shift
fi
build=${1:-$root/build-windows}
jobs=${KLV_JOBS:-$(nproc)}

reference=$(cd "$root" && realpath -m "${KLV_LINUX_BUILD:-build}/klvuconv")
[ -x "$reference" ] || reference=
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLV_WERROR=ON -DBUILD_TESTING="$test" \
  -DKLV_REFERENCE_KLVUCONV="$reference" >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G ZIP >/dev/null)

# Only Windows' own DLLs.
for program in klvuconv klvu-inspect; do
  imports=$(x86_64-w64-mingw32-objdump -p "$build/$program.exe" | sed -n 's/^\tDLL Name: //p')
  for dll in $imports; do
    case ${dll,,} in
      kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll | shell32.dll | ws2_32.dll) ;;
      api-ms-win-*) ;;
      *) echo "build-windows.sh: $program.exe needs $dll" >&2; exit 1 ;;
    esac
  done
  echo "$build/$program.exe (imports: $(echo $imports))"
done
ls "$build"/klvuconv-*-windows-x64.zip

if $test; then
  export WINEPREFIX=$build/wine WINEDEBUG=-all
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  # One wineserver for every test program: Wine starts once.
  mkdir -p "$WINEPREFIX"
  if ! "$wineserver" -p; then
    echo "build-windows.sh: could not start a wineserver for $WINEPREFIX" >&2
    exit 1
  fi
  trap '"$wineserver" -k 2>/dev/null || true' EXIT
  # The first start creates the prefix. A run on a new machine once stopped
  # around here with status 1 and no line, so each step says what failed and
  # the first start is tried again before the run gives up.
  for try in 1 2 3; do
    if "$root/scripts/wine-run.sh" cmd /c exit 0; then break; fi
    if [ "$try" -eq 3 ]; then
      echo "build-windows.sh: Wine could not set up its prefix $WINEPREFIX" >&2
      exit 1
    fi
    echo "build-windows.sh: Wine's first start in $WINEPREFIX failed; trying again" >&2
  done
  start=$(date +%s)
  # Under load a Wine process now and then ends before the program in it
  # has run at all, with no output; a test that fails so is tried once more
  # (one that fails the same way twice fails the suite).
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2
  echo "Wine tests: $(($(date +%s) - start)) s"
fi
