#!/usr/bin/env bash
# Download speed of install_store_pack's download phase (streamed to the
# .part file with SHA-256 on the fly, renamed to .kvpack once verified;
# kv_store_download_bench) against `curl -s -o FILE URL` alone and against
# the two-step peer, that curl followed by `openssl dgst -sha256 FILE`.
# One loopback server serves the same 1 GiB file to all of them. Every
# tool is timed as a whole process, from the outside; the runs are
# interleaved (each round runs ours and curl + openssl once, the order
# alternating), with a sync before each so that one's writeback doesn't
# fall on the next. Prints medians and the ratios. A failing command, or a
# download whose bytes differ, fails the benchmark.
#
#   bench/store/run.sh [DATA_DIR] [RUNS]   (defaults: /work/bench-data, 7)
#
# The served file (1 GiB of random bytes) is made once in DATA_DIR/store.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/work/bench-data}
runs=${2:-7}
build=${KV_BENCH_BUILD:-$root/build-bench}
python=/usr/bin/python3

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_SANITIZE=OFF -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" kv_store_download_bench >/dev/null
bench="$build/bin/kv_store_download_bench"

store=$data/store
mkdir -p "$store"
file="$store/big.kvpack"
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $((1 << 30)) ]; then
  echo "making a 1 GiB file in $store (once)..." >&2
  head -c $((1 << 30)) /dev/urandom >"$file.tmp"
  mv "$file.tmp" "$file"
fi
size=$(stat -c %s "$file")
sha=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)

work=$(mktemp -d)
# The server lives as long as this script's pipe to it.
coproc SERVER { exec "$python" "$root/tools/store-server/store_server.py" \
  --root "$store" --exit-with-stdin 2>/dev/null; }
server_pid=$SERVER_PID
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r base <&"${SERVER[0]}"
url="$base/files/big.kvpack"

# timed NAME COMMAND...: runs COMMAND once as a whole process under
# /usr/bin/time; appends its wall time (s) to times[NAME] and its peak
# resident memory (KiB) to mem[NAME]; its output goes to $work/out. A
# failing command ends the benchmark.
declare -A times mem
timed() {
  local name=$1 status=0
  shift
  sync
  local start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$work/mem" "$@" >"$work/out" 2>"$work/err" ||
    status=$?
  local end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "benchmark command failed (exit code $status): $*" >&2
    cat "$work/err" >&2
    exit 1
  fi
  times[$name]+=" $(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f", e - s}')"
  mem[$name]+=" $(tail -1 "$work/mem")"
}

ours() {
  LOCALAPPDATA="$work/local" timed ours "$bench" "$url" "$sha" "$size"
  local got
  got=$(cat "$work/out")
  [ -f "$got" ] || { echo "ours left no verified file" >&2; exit 1; }
  rm -f "$got"
}

peer() {
  timed curl curl -s -S -f -o "$work/curl.out" "$url"
  timed openssl openssl dgst -sha256 -r "$work/curl.out"
  [ "$(cut -d' ' -f1 "$work/out")" = "$sha" ] ||
    { echo "curl got a different file" >&2; exit 1; }
  rm -f "$work/curl.out"
}

for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then
    peer
    ours
  else
    ours
    peer
  fi
done

# shellcheck disable=SC2086  # the lists are space-separated on purpose
median() { printf '%s\n' $1 | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
o=$(median "${times[ours]}")
c=$(median "${times[curl]}")
# The two-step peer, round by round: curl's time plus openssl's.
read -ra ct <<<"${times[curl]}"
read -ra st <<<"${times[openssl]}"
two=""
for ((i = 0; i < runs; i++)); do
  two+=" $(awk -v a="${ct[i]}" -v b="${st[i]}" 'BEGIN {printf "%.4f", a + b}')"
done
p=$(median "$two")
om=$(median "${mem[ours]}")
cm=$(median "${mem[curl]}")
mib=$(awk -v s="$size" 'BEGIN {print s / 1048576}')

printf 'file: %s (%.0f MiB), median of %d runs over loopback, whole processes\n' \
  "$file" "$mib" "$runs"
printf '%-42s %9s %10s %12s\n' "tool" "seconds" "MiB/s" "peak RSS"
line() {
  awk -v n="$1" -v s="$2" -v m="$mib" -v k="$3" 'BEGIN {
    printf "%-42s %9.3f %10.0f %12s\n", n, s, m / s,
      k == "" ? "-" : sprintf("%.1f MiB", k / 1024) }'
}
line "install_store_pack download (ours)" "$o" "$om"
line "curl -s -o FILE, then openssl dgst -sha256" "$p" ""
line "curl -s -o FILE" "$c" "$cm"
awk -v o="$o" -v p="$p" -v c="$c" 'BEGIN {
  printf "ratio ours / (curl + openssl): %.2f\n", o / p
  printf "ratio ours / curl -o alone:    %.2f\n", o / c }'
echo "(curl alone does less: it doesn't hash; ours hashes, verifies and renames)"
