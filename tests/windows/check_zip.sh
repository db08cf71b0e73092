#!/usr/bin/env bash
# Packs the Windows ZIP afresh, twice, which must give the same bytes, and
# checks what a Windows user unpacks: the two programs, which
# start, and the texts, which type and Notepad must show right: plain
# ASCII, every line ended in CR LF, no escape sequence or backspaced
# overstrike of a formatted manual.
#
#   check_zip.sh BUILD_DIR WORK_DIR CPACK VERSION
set -euo pipefail
build=$1 work=$2 cpack=$3 version=$4
wine_run=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run.sh
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

rm -rf "$work"
mkdir -p "$work/unpacked"
"$cpack" -G ZIP -B "$work" --config "$build/CPackConfig.cmake" >/dev/null
zips=("$work"/klvuconv-*-windows-x64.zip)
[ -f "${zips[0]}" ] || { echo "FAIL: cpack made no ZIP in $work" >&2; exit 1; }
(cd "$work/unpacked" && cmake -E tar xf "${zips[0]}")

# Packed again, a second later, the ZIP is the same bytes: its files are
# dated at one time, listed sorted, with no owner.
sleep 1
"$cpack" -G ZIP -B "$work/again" --config "$build/CPackConfig.cmake" >/dev/null
cmp -s "${zips[0]}" "$work/again/${zips[0]##*/}" || fail "the ZIP packed twice differs"
listed=$(zipinfo -1 "${zips[0]}" | tr '\n' ' ')
[ "$listed" = "$(zipinfo -1 "${zips[0]}" | LC_ALL=C sort | tr '\n' ' ')" ] ||
  fail "the ZIP lists its files unsorted: $listed"

expected="KLVU-INSPECT.TXT KLVUCONV.TXT LICENSE.TXT README.TXT klvu-inspect.exe klvuconv.exe"
contents=$(cd "$work/unpacked" && find . -type f -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$contents" = "$expected " ] || fail "the ZIP holds $contents, not $expected"

for text in "$work"/unpacked/*.TXT; do
  name=${text##*/}
  [ -s "$text" ] || { fail "$name is empty"; continue; }
  # Bytes that are no printable ASCII, tab, CR or LF: a glyph of another
  # code page, an escape sequence or a backspace.
  odd=$(LC_ALL=C grep -c $'[^\t\r -~]' "$text" || true)
  [ "$odd" -eq 0 ] || fail "$name has $odd line(s) with bytes other than printable ASCII"
  # Every LF has its CR before it, every CR its LF after it, and the last
  # line ends too.
  crlf=$(LC_ALL=C grep -c $'\r$' "$text" || true)
  lines=$(wc -l <"$text")
  [ "$crlf" -eq "$lines" ] || fail "$name: $((lines - crlf)) of $lines line(s) end in LF alone"
  cr=$(tr -cd '\r' <"$text" | wc -c)
  [ "$cr" -eq "$lines" ] || fail "$name has $cr CR for $lines line ends"
  [ "$(tail -c 2 "$text" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$name does not end in CR LF"
done

# The manuals are the formatted pages, the licence is the licence.
grep -q '^NAME'$'\r''$' "$work/unpacked/KLVUCONV.TXT" || fail "KLVUCONV.TXT is no formatted manual"
grep -q '^NAME'$'\r''$' "$work/unpacked/KLVU-INSPECT.TXT" ||
  fail "KLVU-INSPECT.TXT is no formatted manual"
grep -q 'klvu-inspect' "$work/unpacked/KLVU-INSPECT.TXT" || fail "KLVU-INSPECT.TXT is another manual"
tr -d '\r' <"$work/unpacked/LICENSE.TXT" | cmp -s - "$(dirname "$0")/../../LICENSE" ||
  fail "LICENSE.TXT is not LICENSE"

# The programs of the ZIP, as stripped for it, start and name their version
# and the ZIP's copy of the licence.
for program in klvuconv klvu-inspect; do
  said=$("$wine_run" "$work/unpacked/$program.exe" --version 2>&1 | tr -d '\r' || true)
  [ "$(head -1 <<<"$said")" = "$program $version" ] ||
    fail "$program.exe --version printed: $said"
  grep -q '^License MIT: .*LICENSE\.TXT in the ZIP' <<<"$said" ||
    fail "$program.exe --version does not name LICENSE.TXT: $said"
done
exit $status
