#!/usr/bin/env bash
# The Windows program under Wine against the Linux program, on the same
# data in the same run: installing the 1 GiB pack of bench/packs, inspecting
# its 50,000-entry pack and listing its 200-pack library, each with
# kestrova-invoke. Prints the medians and the ratio Wine / Linux (Wine's
# start-up and file system cost is expected; above 1.5 is worth a look).
# One wineserver is kept up for the whole run, as in the tests.
#   bench/windows/run.sh [DATA_DIR] [RUNS]    (defaults: /work/bench-data, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/work/bench-data}
runs=${2:-5}
build=${KV_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_SANITIZE=OFF -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" kestrova-invoke make_pack_bench_data >/dev/null
"$root/scripts/build-windows.sh" >/dev/null
echo "generating data in $data (once)..." >&2
"$build/bin/make_pack_bench_data" "$data"

linux="$build/bin/kestrova-invoke"
windows="$root/build-win/bin/kestrova-invoke.exe"
big="$data/big.kvpack"
many="$data/many.kvpack"
library="$data/library"
out="$data/out"

export WINEPREFIX="$root/build-win/wine-bench"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then "$root/scripts/wine-run.sh" cmd /c exit; fi
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit

# Wine sets LOCALAPPDATA itself in every process it starts, so the Windows
# program keeps its data in the prefix's own folder.
wine_local=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")
wine_data="$wine_local/Kestrova"
win_big=$(winepath -w "$big")
win_many=$(winepath -w "$many")
json_path() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# measure FRESH|PLAIN COMMAND...: the median wall time of $runs runs. FRESH
# removes both programs' data folders and syncs first. A run that does not
# end in "resolve" makes the row "failed" (and the answer is shown).
measure() {
  local mode=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do
    if [ "$mode" = FRESH ]; then
      rm -rf "$out" "$wine_data"
      mkdir -p "$out"
      sync
    fi
    local start=$EPOCHREALTIME
    local answer
    answer=$("$@" 2>&1 | tail -n 1)
    local end=$EPOCHREALTIME
    if [[ "$answer" != resolve* ]]; then
      echo "failed: $* -> ${answer:0:300}" >&2
      echo failed
      return 0
    fi
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f", e - s}')")
  done
  median "${times[@]}"
}

linux_install() { LOCALAPPDATA="$out" "$linux" install_pack "{\"path\":\"$big\",\"key\":\"bench\"}"; }
wine_install() { wine "$windows" install_pack "{\"path\":\"$(json_path "$win_big")\",\"key\":\"bench\"}"; }
linux_inspect() { "$linux" inspect_pack "{\"path\":\"$many\"}"; }
wine_inspect() { wine "$windows" inspect_pack "{\"path\":\"$(json_path "$win_many")\"}"; }
linux_list() { LOCALAPPDATA="$library" "$linux" list_packs; }
wine_list() { wine "$windows" list_packs; }
wine_start() { wine "$windows" startup_files; }
linux_start() { "$linux" startup_files; }

install_linux=$(measure FRESH linux_install)
install_wine=$(measure FRESH wine_install)
inspect_linux=$(measure PLAIN linux_inspect)
inspect_wine=$(measure PLAIN wine_inspect)
rm -rf "$out" "$wine_data"
mkdir -p "$wine_local"
cp -a "$library/Kestrova" "$wine_data"
list_linux=$(measure PLAIN linux_list)
list_wine=$(measure PLAIN wine_list)
start_linux=$(measure PLAIN linux_start)
start_wine=$(measure PLAIN wine_start)
rm -rf "$wine_data"

ratio() {
  if [ "$1" = failed ] || [ "$2" = failed ]; then echo -; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'
}
printf '\n%-32s %10s %10s %8s\n' "kestrova-invoke ($runs runs, median)" "wine (s)" "linux (s)" "ratio"
row() { printf '%-32s %10s %10s %8s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
row "install_pack 1 GiB" "$install_wine" "$install_linux"
row "inspect_pack 50k entries" "$inspect_wine" "$inspect_linux"
row "list_packs 200 packs" "$list_wine" "$list_linux"
row "startup_files (start-up only)" "$start_wine" "$start_linux"
