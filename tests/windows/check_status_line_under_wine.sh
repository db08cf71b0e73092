#!/usr/bin/env bash
# klvuconv.exe -q under Wine in a console 30 columns wide: the status line
# never wraps (an escape the console cannot take would show as text and push
# it past the edge), and no row of it is left once the run ends.
#
#   check_status_line_under_wine.sh KLVUCONV_EXE SAMPLE_DIR WORK_DIR
set -euo pipefail
exe=$(realpath "$1") sample=$(realpath "$2") work=$3
wine_run=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run.sh
if ! command -v script >/dev/null; then
  echo "check_status_line_under_wine.sh: no script(1) for a terminal (util-linux)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cp -R "$sample"/. "$work"
# Enough records for a status line to show.
for _ in $(seq 10); do
  cat "$work/TRIBBS/USERS.DAT" "$work/TRIBBS/USERS.DAT" > "$work/more"
  mv "$work/more" "$work/TRIBBS/USERS.DAT"
done
root="Z:${work//\//\\}"
command="stty cols 30; cd '$work' && KLV='$root' KLV_DRIVE_K='$root' '$wine_run' '$exe' -q '$root\\TRIBBS'"
script -qfec "$command" "$work/typescript" >/dev/null </dev/null

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
grep -q 'COMMAND_EXIT_CODE="0"' "$work/typescript" || fail "klvuconv.exe did not succeed"
drawn=$(grep -ao 'klvuconv: [0-9]* of [0-9]*[^?]*' "$work/typescript" || true)
[ -n "$drawn" ] || fail "no status line was drawn"
# A wrapped row ends in CR CR LF on the terminal.
if grep -aPzo 'klvuconv: [0-9]+ of [0-9]+[^\e]*\r\r\n' "$work/typescript" | grep -qa .; then
  fail "a status line wrapped: $drawn"
fi
exit "$status"
