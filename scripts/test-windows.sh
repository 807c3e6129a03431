#!/usr/bin/env bash
# Builds the Windows program and its tests (build-win/) and runs them under
# Wine through ctest, with one wineserver kept up for the whole run so that
# no test pays for Wine's start-up (or waits for a wineserver of its own to
# let go of ctest's output pipe).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh --tests

export WINEPREFIX="$PWD/build-win/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is made on first use (its wineserver then lingers for a few
# seconds: stop it, so that the persistent one below can start).
if [ ! -f "$WINEPREFIX/system.reg" ]; then scripts/wine-run.sh cmd /c exit; fi
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit

ctest --test-dir build-win --output-on-failure -j "$(nproc)" --timeout 300
