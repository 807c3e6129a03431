#!/usr/bin/env bash
# Builds the static libraries that the Windows program links, from Debian's
# source packages, into one prefix (${KV_WIN_DEPS:-/opt/kestrova-win-deps}).
# Each library's script (scripts/win-deps/<lib>.sh) writes a stamp file
# <prefix>/.stamp-<lib>-<version> when done; a library whose stamp is
# there is not built again.
#
# Usage: scripts/win-deps/build.sh [lib...]   (default: every library)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export KV_WIN_DEPS="${KV_WIN_DEPS:-/opt/kestrova-win-deps}"
mkdir -p "$KV_WIN_DEPS"

# Every library, in build order (a later one may use an earlier one).
all=(expected brotli libzip)
# Libraries added by other scripts in this folder (curl.sh, ...) are built
# too, after these.
for script in "$here"/*.sh; do
  name="$(basename "$script" .sh)"
  case "$name" in build | common) continue ;; esac
  [[ " ${all[*]} " == *" $name "* ]] || all+=("$name")
done

libs=("$@")
((${#libs[@]})) || libs=("${all[@]}")
for lib in "${libs[@]}"; do
  if [ ! -f "$here/$lib.sh" ]; then
    echo "win-deps: no script for $lib" >&2
    exit 1
  fi
  "$here/$lib.sh"
done
