#!/usr/bin/env bash
# Builds the program (release build in build/) and starts it. Arguments are
# passed on, so pack files can be named: scripts/run.sh ~/Fades.kvpack
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF >/dev/null
ninja -C build
program=build/bin/kestrova-manager
if [ ! -x "$program" ]; then program=build/bin/kestrova-invoke; fi
exec "$program" "$@"
