#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator that CMake uses for the
# Windows build's tests and test discovery.
#
# Usage: scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARG...]
#
# The Wine prefix is DIR, else $WINEPREFIX, else ~/.wine; it is created on
# first use (about 9 s), once even when several runs start together. Wine's
# own diagnostics are off, and so are its Mono and Gecko installers (no
# program here needs them, and they would ask to download).
set -euo pipefail
if [ "${1:-}" = "--prefix" ]; then
  export WINEPREFIX="$2"
  shift 2
fi
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}"
# Wine wants an absolute prefix.
case "$WINEPREFIX" in /*) ;; *) WINEPREFIX="$PWD/$WINEPREFIX" ;; esac
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
