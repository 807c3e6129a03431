#!/usr/bin/env bash
# The real program under Xvfb against the toolkit's floor, a bare WebKitGTK
# window with the program's window and web view settings showing one small
# page (kv_bare_window). Runs the two alternately, RUNS times each, in one
# run, and prints medians and the ratios ours / bare of:
#   - the time from the process start to the first painted page, seen by
#     kv_paint_wait, which polls a small region of the screen every 2 ms;
#   - the memory of the process and all its descendants (WebKit's web and
#     network processes), 3 s after the paint: resident (Rss) and private
#     dirty (Private_Dirty: what the processes wrote, their heaps above
#     all). Pss and Private_Clean are not used: both depend on which other
#     processes on the machine map the same library pages.
# Then, for the program alone: the time to the painted page and the
# resident memory idle with the 200 installed packs of BENCH_DATA listed,
# and the memory at its peak while a 1 GiB pack named on the command line
# installs.
#   bench/startup/run.sh [BENCH_DATA] [RUNS]   (defaults: /work/bench-data, 7)
# BENCH_DATA is the folder that bench/packs/run.sh fills (library/ and
# big.kvpack); the side-by-side runs need nothing from it. A program that
# fails to start, to paint within 60 s or to end well fails the benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/work/bench-data}
runs=${2:-7}
build=${KV_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_SANITIZE=OFF -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" kestrova-manager kv_bare_window kv_paint_wait >/dev/null
program=$build/bin/kestrova-manager
bare=$build/bin/kv_bare_window
paint_wait=$build/bin/kv_paint_wait

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# A display number of its own, whatever else runs on the machine.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
  >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export KV_API_BASE=http://127.0.0.1:9/api/v1   # a closed port: no store

# Both windows are 1040 x 760, centred on the 1280 x 1024 screen, so their
# top-left corner is at (120, 132). The polled region is the top of the
# side bar, where both pages put their first lines of text; more than 12
# shades there means text has been drawn.
region=(120 132 360 110 12)

# tree_pids PID: PID and all its descendants.
tree_pids() {
  local pids=$1 frontier=$1 next
  while [ -n "$frontier" ]; do
    next=$(for p in $frontier; do pgrep -P "$p" || true; done)
    pids="$pids $next"
    frontier=$next
  done
  echo $pids
}

# memory_kib PID FIELD...: the sum over PID and its descendants of the
# named lines of /proc/PID/smaps_rollup, in KiB.
memory_kib() {
  local pid=$1
  shift
  local fields=" $* " total=0 p
  for p in $(tree_pids "$pid"); do
    local kb
    kb=$(awk -v f="$fields" 'index(f, " " substr($1, 1, length($1) - 1) " ") \
      {s += $2} END {print s + 0}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# start_once LOCALAPPDATA PROGRAM [ARGS...]: starts PROGRAM under
# kv_paint_wait and waits for its painted page; leaves the program's pid in
# $pid, the seconds to the paint in $elapsed and kv_paint_wait's pid in
# $waiter.
start_once() {
  local local_data=$1
  shift
  rm -f "$work/paint.fifo"
  mkfifo "$work/paint.fifo"
  LOCALAPPDATA=$local_data "$paint_wait" "${region[@]}" 60 "$@" \
    >"$work/paint.fifo" 2>"$work/paint.err" &
  waiter=$!
  if ! read -r pid elapsed <"$work/paint.fifo"; then
    wait "$waiter" || true
    echo "no painted page from $*:" >&2
    cat "$work/paint.err" >&2
    exit 1
  fi
}

# stop: ends the program politely and waits until it and every process it
# started are gone; a program that doesn't end well fails the benchmark.
stop() {
  local pids
  pids=$(tree_pids "$pid")
  kill -TERM "$pid"
  if ! wait "$waiter"; then
    cat "$work/paint.err" >&2
    exit 1
  fi
  for p in $pids; do
    while kill -0 "$p" 2>/dev/null; do sleep 0.02; done
  done
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

declare -A times rss private
measure_idle() {
  local who=$1
  shift
  rm -rf "$work/empty" && mkdir -p "$work/empty"
  start_once "$work/empty" "$@"
  times[$who]+=" $elapsed"
  sleep 3
  rss[$who]+=" $(memory_kib "$pid" Rss)"
  private[$who]+=" $(memory_kib "$pid" Private_Dirty)"
  stop
}

# Alternate which one starts first, so that neither always finds the
# caches warmed by the other.
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then
    measure_idle ours "$program"
    measure_idle bare "$bare"
  else
    measure_idle bare "$bare"
    measure_idle ours "$program"
  fi
done

rss_lib=()
times_lib=()
if [ -d "$data/library/Kestrova/packs" ]; then
  for _ in $(seq "$runs"); do
    start_once "$data/library" "$program"
    times_lib+=("$elapsed")
    sleep 4
    rss_lib+=("$(memory_kib "$pid" Rss)")
    stop
  done
fi

peak_install=0
if [ -f "$data/big.kvpack" ]; then
  rm -rf "$work/big" && mkdir -p "$work/big"
  start_once "$work/big" "$program" "$data/big.kvpack"
  # Sample until the pack folder appears and the work area is empty.
  for _ in $(seq 1200); do
    kb=$(memory_kib "$pid" Rss)
    ((kb > peak_install)) && peak_install=$kb
    if [ -n "$(ls "$work/big/Kestrova/packs" 2>/dev/null)" ] &&
      [ -z "$(ls -A "$work/big/Kestrova/packs/.staging" 2>/dev/null)" ]; then
      break
    fi
    sleep 0.1
  done
  stop
fi

# shellcheck disable=SC2086  # the lists are space-separated on purpose
{
  t_ours=$(median ${times[ours]}) t_bare=$(median ${times[bare]})
  r_ours=$(median ${rss[ours]}) r_bare=$(median ${rss[bare]})
  p_ours=$(median ${private[ours]}) p_bare=$(median ${private[bare]})
}
printf '\n%-40s %10s %10s %7s\n' "measure ($runs runs each, median)" "ours" \
  "bare view" "ratio"
printf '%-40s %8s s %8s s %7s\n' "start to painted page" "$t_ours" "$t_bare" \
  "$(ratio "$t_ours" "$t_bare")"
printf '%-40s %6s MiB %6s MiB %7s\n' "idle memory, all processes, Rss" \
  "$(mib "$r_ours")" "$(mib "$r_bare")" "$(ratio "$r_ours" "$r_bare")"
printf '%-40s %6s MiB %6s MiB %7s\n' "idle memory, all processes, private dirty" \
  "$(mib "$p_ours")" "$(mib "$p_bare")" "$(ratio "$p_ours" "$p_bare")"
echo "(the bare view shows one small static page: no page script, no" \
  "bridge, no commands; ours loads the whole page and answers its calls)"
if ((${#rss_lib[@]})); then
  t_lib=$(median "${times_lib[@]}")
  printf '%-40s %8s s %8s s %7s\n' "start to painted page, 200 packs listed" \
    "$t_lib" "$t_bare" "$(ratio "$t_lib" "$t_bare")"
  printf '%-40s %6s MiB\n' "ours, Rss, idle, 200 packs listed" \
    "$(mib "$(median "${rss_lib[@]}")")"
fi
if ((peak_install)); then
  printf '%-40s %6s MiB\n' "ours, Rss, peak during a 1 GiB install" \
    "$(mib "$peak_install")"
fi
