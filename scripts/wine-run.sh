#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of the cross build's
# tests. Uses $WINEPREFIX when set (scripts/build-windows.sh sets one in
# the build directory), and keeps Wine's own diagnostics quiet.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
for wine in "${KLV_WINE:-}" /usr/lib/wine/wine64 "$(command -v wine64 || true)" \
  "$(command -v wine || true)"; do
  if [ -n "$wine" ] && [ -x "$wine" ]; then exec "$wine" "$@"; fi
done
echo "wine-run.sh: Wine is not installed (Debian package wine64)" >&2
exit 127
