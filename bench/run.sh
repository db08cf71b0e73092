#!/usr/bin/env bash
# Times klvuconv on generated TriBBS user bases against copying the same bytes.
#
# For each size (default 10^3, 10^4, 10^5 and 10^6 records) it writes a sample
# system tree with a generated USERS.DAT, then measures in one hyperfine run
#   klvuconv 'K:\TRIBBS'                    (progress lines sent to /dev/null)
#   cat USERS.DAT USERS.DAT > copy          (the baseline, in the same directory)
# and takes the peak resident memory of klvuconv from /usr/bin/time -v.
# Prints a Markdown table. Usage: bench/run.sh [RECORDS...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKLV_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target klvuconv klvu-sample >/dev/null
program="$PWD/$build/klvuconv"
generator="$PWD/$build/tools/klvu-sample"

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000 1000000)

work="$PWD/scratch/bench"
rm -rf "$work"
mkdir -p "$work"

rows=()
for records in "${sizes[@]}"; do
  tree="$work/$records"
  "$generator" tree "$tree"
  "$generator" userbase "$records" "$tree/TRIBBS/USERS.DAT"
  export KLV_DRIVE_K="$tree" KLV='K:\'

  (cd "$tree" && hyperfine --style none --warmup 3 --min-runs 10 --output=null \
    --export-json "$work/$records.json" \
    -n klvuconv "'$program' 'K:\\TRIBBS'" \
    -n copy "cat TRIBBS/USERS.DAT TRIBBS/USERS.DAT > copy" >&2)

  (cd "$tree" && /usr/bin/time -v "$program" 'K:\TRIBBS' >/dev/null 2>"$work/$records.time")
  rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/$records.time")

  rows+=("$(python3 - "$work/$records.json" "$records" "$rss" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
program, copy = results["klvuconv"], results["copy"]
ms = lambda r: f'{r["median"] * 1000:.1f} ms'
print(f'| {int(sys.argv[2]):,} | {ms(program)} | {ms(copy)} | '
      f'{program["median"] / copy["median"]:.2f}x | {int(sys.argv[3]) / 1024:.1f} MiB |')
PY
)")
done

echo "| Records | klvuconv | cat USERS.DAT USERS.DAT | Ratio | Peak RSS |"
echo "|--:|--:|--:|--:|--:|"
printf '%s\n' "${rows[@]}"
echo
echo "Median wall times of hyperfine runs; klvuconv's progress lines go to /dev/null."
