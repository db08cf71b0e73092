#!/usr/bin/env bash
# Writes the texts of the Windows ZIP as its build does (the manual pages
# formatted by groff, README.TXT and the licence, each through
# cmake/windows_text.cmake) and checks that every line fits a console of
# 80 columns: 79 characters and its CR LF.
#
#   check_text_width.sh SOURCE_DIR WORK_DIR CMAKE GROFF
set -euo pipefail
source=$1 work=$2 cmake=$3 groff=$4
mkdir -p "$work"
status=0
texts=("$source/LICENSE" "$source/packaging/windows/README.TXT")
for page in klvuconv klvu-inspect; do
  "$groff" -man -Tascii -P-cbou "$source/doc/$page.1" >"$work/$page.ascii"
  texts+=("$work/$page.ascii")
done
for text in "${texts[@]}"; do
  name=${text##*/}
  "$cmake" -DSOURCE="$text" -DTARGET="$work/$name.TXT" -P "$source/cmake/windows_text.cmake"
  wide=$(tr -d '\r' <"$work/$name.TXT" | awk 'length > 79 { print NR ": " length " columns" }')
  if [ -n "$wide" ]; then
    echo "FAIL: $name has lines wider than 79 columns:" >&2
    echo "$wide" >&2
    status=1
  fi
  # Folding changes no word: the text is the same but for its line breaks.
  if [ "$(tr -s ' \n' '  ' <"$text" | tr -d ' ')" != "$(tr -d '\r' <"$work/$name.TXT" | tr -s ' \n' '  ' | tr -d ' ')" ]; then
    echo "FAIL: $name lost or gained text in its Windows form" >&2
    status=1
  fi
done
exit $status
