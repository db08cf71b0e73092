#!/usr/bin/env bash
# Times klvuconv on generated TriBBS user bases against moving the same bytes,
# in both places its progress lines can go.
#
# For each size (default 10^3, 10^4, 10^5 and 10^6 records) it writes a sample
# system tree with a generated USERS.DAT, then measures with hyperfine:
#   /dev/null:  klvuconv 'K:\TRIBBS' > /dev/null
#               against  cat USERS.DAT USERS.DAT > copy
#               and the bytes it must move: cat USERS.DAT > /dev/null, then
#               as many bytes written to a file as the new user base holds
#               (256 read and 448 written a converted user)
#   terminal:   klvuconv 'K:\TRIBBS' on a pseudo-terminal (script -qfc)
#               against  cat of the same console text to the same kind of
#               terminal, plus cat USERS.DAT USERS.DAT > copy
# and takes the peak resident memory of klvuconv from /usr/bin/time -v.
# Prints one Markdown table. Usage: bench/run.sh [RECORDS...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target klvuconv klvu-sample >/dev/null
program="$PWD/$build/klvuconv"
generator="$PWD/$build/tools/klvu-sample"

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000 1000000)

work="$PWD/scratch/bench"
rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C.UTF-8  # the console text a UTF-8 terminal gets

rows=()
for records in "${sizes[@]}"; do
  tree="$work/$records"
  "$generator" tree "$tree"
  "$generator" userbase "$records" "$tree/TRIBBS/USERS.DAT"
  export KLV_DRIVE_K="$tree" KLV='K:\'
  (cd "$tree" && "$program" 'K:\TRIBBS' >"$work/$records.console" 2>/dev/null)
  written=$(cat "$tree"/USERBASE/USERS.BBS "$tree"/USERBASE/USERSEXT.BBS | wc -c)
  printf 'cat %q\ncat TRIBBS/USERS.DAT TRIBBS/USERS.DAT > copy\n' "$work/$records.console" \
    >"$work/$records.yardstick"

  (cd "$tree" && hyperfine --style none --warmup 2 --min-runs 5 --output=null \
    --export-json "$work/$records.json" \
    -n null "'$program' 'K:\\TRIBBS'" \
    -n copy "cat TRIBBS/USERS.DAT TRIBBS/USERS.DAT > copy" \
    -n bytes "cat TRIBBS/USERS.DAT > /dev/null && dd if=/dev/zero of=copy bs=64k count=$written iflag=count_bytes status=none" \
    -n terminal "script -qfc \"'$program' 'K:\\TRIBBS'\" /dev/null" \
    -n terminal-yardstick "script -qfc 'sh $work/$records.yardstick' /dev/null" >&2)

  (cd "$tree" && /usr/bin/time -v "$program" 'K:\TRIBBS' >/dev/null 2>"$work/$records.time")
  rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/$records.time")

  rows+=("$(python3 - "$work/$records.json" "$records" "$rss" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
ms = lambda s: f'{s * 1000:.1f} ms'
print(f'| {int(sys.argv[2]):,} '
      f'| {ms(r["null"])} | {ms(r["copy"])} | {r["null"] / r["copy"]:.2f}x '
      f'| {ms(r["bytes"])} | {r["null"] / r["bytes"]:.2f}x '
      f'| {ms(r["terminal"])} | {ms(r["terminal-yardstick"])} '
      f'| {r["terminal"] / r["terminal-yardstick"]:.2f}x '
      f'| {int(sys.argv[3]) / 1024:.1f} MiB |')
PY
)")
done

echo "| Records | to /dev/null | cat USERS.DAT twice | Ratio | moving its bytes | Ratio | on a terminal | console text + cat | Ratio | Peak RSS |"
echo "|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
printf '%s\n' "${rows[@]}"
echo
echo "Median wall times of hyperfine runs on $(nproc) cores; the terminal is a pseudo-terminal of script(1)."
