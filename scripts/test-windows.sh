#!/usr/bin/env bash
# Builds the Windows program and its tests (build-win/) and runs them under
# Wine through ctest, with one wineserver kept up for the whole run so that
# no test pays for Wine's start-up (or waits for a wineserver of its own to
# let go of ctest's output pipe).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh --tests

# Top-level windows (the program's own, its hidden hand-over window) need an
# X server, and the wineserver must start under its display. Xvfb picks a
# free display and names it.
mkdir -p build-win
rm -f build-win/xvfb-display
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >build-win/xvfb-display 2>/dev/null &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s build-win/xvfb-display ] && break; sleep 0.1; done
[ -s build-win/xvfb-display ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 build-win/xvfb-display)"

export WINEPREFIX="$PWD/build-win/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is made on first use (its wineserver then lingers for a few
# seconds: stop it, so that the persistent one below can start).
if [ ! -f "$WINEPREFIX/system.reg" ]; then scripts/wine-run.sh cmd /c exit; fi
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
wine cmd /c exit

ctest --test-dir build-win --output-on-failure -j "$(nproc)" --timeout 300
