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
# Creates the prefix on first use.
scripts/wine-run.sh cmd /c exit
wineserver -p
trap 'wineserver -k || true' EXIT
wine cmd /c exit

ctest --test-dir build-win --output-on-failure -j "$(nproc)" --timeout 300
