#!/usr/bin/env bash
# The real program under Xvfb: time from start to the first painted page,
# and resident memory of our process plus WebKit's processes, (1) idle with
# no packs, (2) idle with 200 installed packs, (3) at its peak while a
# 1 GiB pack named on the command line installs.
#   bench/startup/run.sh [BENCH_DATA] [RUNS]   (defaults: /work/bench-data, 5)
# BENCH_DATA is the folder that bench/packs/run.sh fills (library/ and
# big.kvpack); the idle runs need nothing from it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/work/bench-data}
runs=${2:-5}
build=${KV_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_SANITIZE=OFF -DKV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" kestrova-manager >/dev/null
program=$build/bin/kestrova-manager

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=:77
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export KV_API_BASE=http://127.0.0.1:9/api/v1   # a closed port: no store

# rss_kib PID [FIELD]: resident memory of PID and all its descendants, in
# KiB. FIELD is a line of /proc/PID/smaps_rollup: Rss (default) counts the
# WebKit libraries' code once per process; Pss shares it out among them.
rss_kib() {
  local pids=$1 frontier=$1 next
  while [ -n "$frontier" ]; do
    next=$(for p in $frontier; do pgrep -P "$p" || true; done)
    pids="$pids $next"
    frontier=$next
  done
  local total=0 field=${2:-Rss}
  for p in $pids; do
    local kb
    kb=$(awk -v f="$field:" '$1 == f {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# painted: true once the screen holds more than the window's plain
# background (the page's first draw puts text, icons and cards on it).
painted() {
  xwd -root -silent | /usr/bin/python3 -c '
import sys
d = sys.stdin.buffer.read()
header = int.from_bytes(d[0:4], "big")
ncolors = int.from_bytes(d[76:80], "big")
px = d[header + ncolors * 12:]
seen = {px[i:i + 4] for i in range(0, len(px) - 4, 4 * 131)}
sys.exit(0 if len(seen) > 12 else 1)'
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# start_once LOCALAPPDATA [ARGS...]: starts the program and waits for the
# painted page; leaves the pid in $pid and the seconds it took in $elapsed.
start_once() {
  local local_data=$1
  shift
  local t0=$EPOCHREALTIME
  LOCALAPPDATA=$local_data "$program" "$@" >/dev/null 2>&1 &
  pid=$!
  until painted; do sleep 0.01; done
  elapsed=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.3f", b - a}')
}

stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }

times=()
rss_idle=()
pss_idle=()
for _ in $(seq "$runs"); do
  rm -rf "$work/empty" && mkdir -p "$work/empty"
  start_once "$work/empty"
  times+=("$elapsed")
  sleep 3
  rss_idle+=("$(rss_kib "$pid")")
  pss_idle+=("$(rss_kib "$pid" Pss)")
  stop
done

rss_lib=()
if [ -d "$data/library/Kestrova/packs" ]; then
  for _ in $(seq "$runs"); do
    start_once "$data/library"
    sleep 4
    rss_lib+=("$(rss_kib "$pid")")
    stop
  done
fi

peak_install=0
if [ -f "$data/big.kvpack" ]; then
  rm -rf "$work/big" && mkdir -p "$work/big"
  start_once "$work/big" "$data/big.kvpack"
  # Sample until the pack folder appears and the staging folder is empty.
  for _ in $(seq 1200); do
    kb=$(rss_kib "$pid")
    ((kb > peak_install)) && peak_install=$kb
    if [ -n "$(ls -A "$work/big/Kestrova/packs" 2>/dev/null)" ] &&
       [ -z "$(ls -A "$work/big/Kestrova/packs-staging" 2>/dev/null)" ]; then
      break
    fi
    sleep 0.1
  done
  stop
fi

printf '%-44s %s\n' "measure ($runs runs, median)" "value"
printf '%-44s %s s\n' "start to painted page" "$(median "${times[@]}")"
printf '%-44s %s MiB\n' "resident, idle, no packs" \
  "$(awk -v k="$(median "${rss_idle[@]}")" 'BEGIN {printf "%.1f", k / 1024}')"
printf '%-44s %s MiB\n' "proportional (Pss), idle, no packs" \
  "$(awk -v k="$(median "${pss_idle[@]}")" 'BEGIN {printf "%.1f", k / 1024}')"
if ((${#rss_lib[@]})); then
  printf '%-44s %s MiB\n' "resident, idle, 200 packs listed" \
    "$(awk -v k="$(median "${rss_lib[@]}")" 'BEGIN {printf "%.1f", k / 1024}')"
fi
if ((peak_install)); then
  printf '%-44s %s MiB\n' "resident, peak during a 1 GiB install" \
    "$(awk -v k="$peak_install" 'BEGIN {printf "%.1f", k / 1024}')"
fi
