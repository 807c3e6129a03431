#!/usr/bin/env bash
# Pack benchmarks side by side with peer tools, as whole processes.
# Generates the data once (deterministic; on the same disk as the output
# folders), then runs every command RUNS times, interleaved: each round
# runs every command once, ours and its peers in turn (the order rotates
# from round to round), so that a change in the machine's load falls on
# all of them alike. Extractions get a fresh, empty output folder after a
# sync. Prints medians, the ratios ours / peer and our peak memory.
# A command that fails (exit code not 0) fails the benchmark.
#   bench/packs/run.sh [DATA_DIR] [RUNS]    (defaults: /work/bench-data, 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/work/bench-data}
runs=${2:-7}
build=${KV_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_SANITIZE=OFF -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" kestrova-invoke make_pack_bench_data kv_packs_bench \
  kv_install_flush >/dev/null
echo "generating data in $data (once)..." >&2
"$build/bin/make_pack_bench_data" "$data"
invoke="$build/bin/kestrova-invoke"
out="$data/out"
big="$data/big.kvpack"
many="$data/many.kvpack"
library="$data/library"
errors=$(mktemp)
trap 'rm -f "$errors"; rm -rf "$out"' EXIT

ours_install() {
  LOCALAPPDATA="$out/run" "$invoke" install_pack \
    "{\"path\":\"$big\",\"key\":\"bench\"}"
}
ours_inspect() { "$invoke" inspect_pack "{\"path\":\"$many\"}"; }
ours_list() { LOCALAPPDATA="$library" "$invoke" list_packs; }
# The same installation with each file and folder flushed on its own, in
# place of one flush of the file system before the swap.
ours_install_each_file() {
  LOCALAPPDATA="$out/run" "$build/bin/kv_install_flush" each-file "$big"
}
bsdtar_install() { bsdtar -xf "$big" -C "$out/run"; }
# Extracted and then on the disk, as our installation leaves it.
bsdtar_install_synced() { bsdtar -xf "$big" -C "$out/run" && sync -f "$out/run"; }
unzip_install() { unzip -q -o "$big" -d "$out/run"; }
zipinfo_inspect() { zipinfo -1 "$many"; }
du_list() { du -sb "$library/Kestrova/packs"; }

# The benchmarks: name, mode, then ours and its peers (functions above).
# EXTRACT commands get a fresh, empty $out/run after a sync.
benchmarks=(
  "install EXTRACT ours_install bsdtar_install unzip_install bsdtar_install_synced ours_install_each_file"
  "inspect PLAIN ours_inspect zipinfo_inspect"
  "list PLAIN ours_list du_list"
)

declare -A times
# time_once MODE COMMAND: runs COMMAND once and appends its wall time in
# seconds to times[COMMAND]. A failing command ends the benchmark.
time_once() {
  local mode=$1 command=$2 status=0
  if [ "$mode" = EXTRACT ]; then
    rm -rf "$out"
    mkdir -p "$out/run"
    sync
  fi
  local start=$EPOCHREALTIME
  "$command" >/dev/null 2>"$errors" || status=$?
  local end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "benchmark command $command failed (exit code $status):" >&2
    cat "$errors" >&2
    exit 1
  fi
  times[$command]+=" $(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f", e - s}')"
}

for ((round = 0; round < runs; round++)); do
  for b in "${benchmarks[@]}"; do
    read -r _ mode commands <<<"$b"
    read -ra commands <<<"$commands"
    n=${#commands[@]}
    for ((k = 0; k < n; k++)); do
      time_once "$mode" "${commands[(k + round) % n]}"
    done
  done
done

rm -rf "$out"
mkdir -p "$out/run"
sync
peak_kib=$( { LOCALAPPDATA="$out/run" /usr/bin/time -v "$invoke" install_pack \
  "{\"path\":\"$big\",\"key\":\"bench\"}" >/dev/null; } 2>&1 |
  awk -F': ' '/Maximum resident set size/ {print $2}')
[ -n "$peak_kib" ] || { echo "the peak-memory run failed" >&2; exit 1; }

# shellcheck disable=SC2086  # the lists are space-separated on purpose
median() { printf '%s\n' $1 | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf '\n%-34s %10s %10s %8s\n' "benchmark ($runs runs, median)" "ours (s)" \
  "peer (s)" "ratio"
row() {
  local o p
  o=$(median "${times[$2]}") p=$(median "${times[$3]}")
  printf '%-34s %10s %10s %8s\n' "$1" "$o" "$p" "$(ratio "$o" "$p")"
}
row "install 1 GiB vs bsdtar -xf" ours_install bsdtar_install
row "install vs bsdtar -xf; sync -f" ours_install bsdtar_install_synced
row "install: syncfs vs each file" ours_install ours_install_each_file
row "install 1 GiB vs unzip -q -o" ours_install unzip_install
row "inspect 50k entries vs zipinfo -1" ours_inspect zipinfo_inspect
row "list 200 packs vs du -sb" ours_list du_list
printf '%-34s %10s\n' "install peak memory (MiB)" \
  "$(awk -v k="$peak_kib" 'BEGIN {printf "%.1f", k / 1024}')"
echo "sizes: big.kvpack $(du -h "$big" | cut -f1), many.kvpack $(du -h "$many" | cut -f1)"
cat <<'EOF'
Where the tools do unequal work:
- install: bsdtar and unzip only extract (bsdtar then "sync -f" in the
  second row). Ours also checks the pack, unpacks into a staging folder,
  gets every file onto the disk (one syncfs), swaps it into the packs
  folder, flushes the swap, reads the installed copy back (walks it, reads
  pack.json and the cover) and answers JSON. The third row is ours with
  each file flushed as it is closed (fdatasync) and each folder (fsync)
  instead of the one syncfs.
- inspect: zipinfo -1 reads only the central directory and prints the names.
  Ours also decompresses pack.json (and a cover), checks that every entry
  can be opened, counts sizes, presets and categories and answers JSON.
- list: du -sb only walks the tree and adds up sizes. Ours walks the same
  tree, also reads every pack.json and cover, sorts, and answers JSON with
  the covers as Base64 data URLs.
EOF
