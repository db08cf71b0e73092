#!/usr/bin/env bash
# Renders the manual page and fails on any warning, and checks that its
# header carries the project's version.
#   check_manpage.sh PAGE VERSION
set -euo pipefail
page=$1
version=$2
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Renders with COMMAND...; anything on standard error is a warning.
render() {
  local warnings
  warnings=$("$@" 2>&1 >/dev/null) || fail "$* exited with status $?"
  [ -z "$warnings" ] || fail "$* warned:"$'\n'"$warnings"
}

for device in utf8 ascii; do
  render groff -man -T"$device" -ww -z "$page"
done
if command -v man >/dev/null; then
  for locale in C.UTF-8 C; do
    render env LC_ALL="$locale" MANWIDTH=80 MAN_DISABLE_SECCOMP=1 man --warnings -l "$page"
  done
fi

header=$(grep -m1 '^\.TH ' "$page")
case $header in
  *"\"klvuconv $version\""*) ;;
  *) fail "the header \"$header\" does not name klvuconv $version" ;;
esac
exit $status
