#!/usr/bin/env bash
# Builds klvuconv and converts the bundled sample: a copy of sample/ in
# scratch/sample is mapped as drive K:, the system directory is K:\ and the
# TriBBS user base K:\TRIBBS\USERS.DAT. Shows the new user base afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target klvuconv

drive=scratch/sample
rm -rf "$drive"
mkdir -p scratch
cp -R sample "$drive"

status=0
KLV_DRIVE_K="$PWD/$drive" KLV='K:\' build/klvuconv 'K:\TRIBBS' || status=$?
echo "Exit status: $status"

echo
echo "K:\\USERBASE ($drive/USERBASE):"
ls -l "$drive/USERBASE"
if [ -s "$drive/USERBASE/USERS.BBS" ]; then
  echo
  echo "First USERS.BBS record (128 bytes):"
  od -A d -t x1z -N 128 "$drive/USERBASE/USERS.BBS"
fi
exit "$status"
