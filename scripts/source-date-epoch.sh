#!/usr/bin/env bash
# Prints the time the packages stamp on their files, in seconds since 1970:
# SOURCE_DATE_EPOCH when it is set, else the time of the last commit, else
# (a tree out of git) the date of the package's change log. So two builds
# of one commit give the same bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "$SOURCE_DATE_EPOCH"
elif git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$root" log -1 --format=%ct
else
  date -d "$(sed -n 's/^ -- .*  //p' "$root/packaging/changelog")" +%s
fi
