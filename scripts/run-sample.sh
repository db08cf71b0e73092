#!/usr/bin/env bash
# Builds klvuconv and klvu-inspect and converts the bundled sample: a copy of
# sample/ in scratch/sample is mapped as drive K:, the system directory is
# K:\ and the TriBBS user base K:\TRIBBS\USERS.DAT. Then checks the new user
# base with klvu-inspect and shows the first user beside its TriBBS record.
# Needs only a C++ compiler, CMake and make (scripts/setup.sh build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build >/dev/null
cmake --build build -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target klvuconv klvu-inspect

drive=scratch/sample
rm -rf "$drive"
mkdir -p scratch
cp -R sample "$drive"

status=0
KLV_DRIVE_K="$PWD/$drive" KLV='K:\' build/klvuconv 'K:\TRIBBS' || status=$?
echo "Exit status: $status"

echo
echo "klvu-inspect --check $drive/USERBASE"
build/klvu-inspect --check "$drive/USERBASE" || status=1
echo
echo "klvu-inspect --record 1 --compare $drive/TRIBBS/USERS.DAT $drive/USERBASE"
build/klvu-inspect --record 1 --compare "$drive/TRIBBS/USERS.DAT" "$drive/USERBASE" || status=1
echo "Every user: the same without --record 1. Every record of one file:"
echo "  build/klvu-inspect $drive/USERBASE/USERS.BBS    (--json for one JSON object a line)"
exit "$status"
