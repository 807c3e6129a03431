#!/usr/bin/env bash
# Pack benchmarks side by side with peer tools. Generates the data once
# (deterministic; on the same disk as the output folders), then runs each
# command several times with a fresh output folder and a sync before every
# extraction, and prints medians, ratios and our peak memory.
#   bench/packs/run.sh [DATA_DIR] [RUNS]    (defaults: /work/bench-data, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/work/bench-data}
runs=${2:-5}
build=${KV_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_SANITIZE=OFF -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" kestrova-invoke make_pack_bench_data kv_packs_bench >/dev/null
echo "generating data in $data (once)..." >&2
"$build/bin/make_pack_bench_data" "$data"
invoke="$build/bin/kestrova-invoke"
out="$data/out"
big="$data/big.kvpack"
many="$data/many.kvpack"
library="$data/library"

# median SECONDS...
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# measure EXTRACT|PLAIN COMMAND...: runs the command $runs times, prints the
# median wall time in seconds. EXTRACT gives it a fresh, empty $out/run
# after a sync.
measure() {
  local mode=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do
    if [ "$mode" = EXTRACT ]; then
      rm -rf "$out"
      mkdir -p "$out/run"
      sync
    fi
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    local end=$EPOCHREALTIME
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f", e - s}')")
  done
  median "${times[@]}"
}

ours_install() {
  LOCALAPPDATA="$out/run" "$invoke" install_pack \
    "{\"path\":\"$big\",\"key\":\"bench\"}"
}
ours_inspect() { "$invoke" inspect_pack "{\"path\":\"$many\"}"; }
ours_list() { LOCALAPPDATA="$library" "$invoke" list_packs; }

install_ours=$(measure EXTRACT ours_install)
install_bsdtar=$(measure EXTRACT bsdtar -xf "$big" -C "$out/run")
install_unzip=$(measure EXTRACT unzip -q -o "$big" -d "$out/run")
inspect_ours=$(measure PLAIN ours_inspect)
inspect_zipinfo=$(measure PLAIN zipinfo -1 "$many")
list_ours=$(measure PLAIN ours_list)
list_du=$(measure PLAIN du -sb "$library/Kestrova/packs")

rm -rf "$out"
mkdir -p "$out/run"
sync
peak_kib=$( { LOCALAPPDATA="$out/run" /usr/bin/time -v "$invoke" install_pack \
  "{\"path\":\"$big\",\"key\":\"bench\"}" >/dev/null; } 2>&1 |
  awk -F': ' '/Maximum resident set size/ {print $2}')
rm -rf "$out"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf '\n%-34s %10s %10s %8s\n' "benchmark ($runs runs, median)" "ours (s)" "peer (s)" "ratio"
row() { printf '%-34s %10s %10s %8s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
row "install 1 GiB vs bsdtar -xf" "$install_ours" "$install_bsdtar"
row "install 1 GiB vs unzip -q -o" "$install_ours" "$install_unzip"
row "inspect 50k entries vs zipinfo -1" "$inspect_ours" "$inspect_zipinfo"
row "list 200 packs vs du -sb" "$list_ours" "$list_du"
printf '%-34s %10s\n' "install peak memory (MiB)" \
  "$(awk -v k="$peak_kib" 'BEGIN {printf "%.1f", k / 1024}')"
echo "sizes: big.kvpack $(du -h "$big" | cut -f1), many.kvpack $(du -h "$many" | cut -f1)"
