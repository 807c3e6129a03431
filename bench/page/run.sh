#!/usr/bin/env bash
# The page's redraw benchmark in chromium and in the real window's
# WebKitGTK; see draw_bench.mjs for what it measures and its options.
#   bench/page/run.sh [--engine chromium|webkit|both] [--store 50] [--clicks 300] [--firsts 5]
#                     [--draws 2000] [--rate 40] [--full 400]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_SANITIZE=OFF -DKV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" kestrova-manager >/dev/null
(cd "$root/tests/page" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
exec node "$root/bench/page/draw_bench.mjs" --program "$build/bin/kestrova-manager" "$@"
