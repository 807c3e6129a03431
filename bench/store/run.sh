#!/usr/bin/env bash
# Download speed of install_store_pack's download phase (streamed to the
# .part file with SHA-256 on the fly, renamed to .kvpack once verified)
# against the best two-step peer, `curl -s -o FILE URL` followed by
# `openssl dgst -sha256 FILE`, and against `curl -o` alone. One loopback
# server serves the same large file to all of them.
#
#   bench/store/run.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default /work/build-store/release) is configured as a Release
# build with KV_BUILD_BENCH=ON. The pack is the packs benchmark's large
# pack when it exists (bench/packs/out/*.kvpack), else a 1 GiB file of
# random bytes made once in the work folder. Not run in CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${1:-/work/build-store/release}
runs=${2:-3}
work=${KV_BENCH_WORK:-/tmp/kv-store-bench}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kv_store_download_bench >/dev/null
bench="$build/bin/kv_store_download_bench"

mkdir -p "$work/store" "$work/local"
pack=$(ls "$src"/bench/packs/out/*.kvpack 2>/dev/null | head -1 || true)
if [ -n "$pack" ]; then
  ln -sf "$pack" "$work/store/big.kvpack"
elif [ ! -f "$work/store/big.kvpack" ] || [ -L "$work/store/big.kvpack" ]; then
  rm -f "$work/store/big.kvpack"
  head -c $((1 << 30)) /dev/urandom >"$work/store/big.kvpack"
fi
file="$work/store/big.kvpack"
size=$(stat -L -c %s "$file")
sha=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)

# The server lives as long as this script's pipe to it.
coproc SERVER { exec "$python" "$src/tools/store-server/store_server.py" \
  --root "$work/store" --exit-with-stdin 2>/dev/null; }
read -r base <&"${SERVER[0]}"
trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT
url="$base/files/big.kvpack"

now() { date +%s.%N; }
best() { sort -g | head -1; }

ours=() ours_mem=() twostep=() curl_only=() curl_mem=()
for ((i = 0; i < runs; i++)); do
  read -r secs kib < <(LOCALAPPDATA="$work/local" "$bench" "$url" "$sha" "$size")
  ours+=("$secs") ours_mem+=("$kib")

  out="$work/curl.out"
  t0=$(now)
  mem=$( { /usr/bin/time -f %M curl -s -o "$out" "$url"; } 2>&1 )
  t1=$(now)
  got=$(openssl dgst -sha256 -r "$out" | cut -d' ' -f1)
  t2=$(now)
  [ "$got" = "$sha" ] || { echo "curl got a different file" >&2; exit 1; }
  rm -f "$out"
  curl_only+=("$(echo "$t1 - $t0" | bc -l)")
  twostep+=("$(echo "$t2 - $t0" | bc -l)")
  curl_mem+=("$mem")
done

o=$(printf '%s\n' "${ours[@]}" | best)
p=$(printf '%s\n' "${twostep[@]}" | best)
c=$(printf '%s\n' "${curl_only[@]}" | best)
om=$(printf '%s\n' "${ours_mem[@]}" | sort -n | tail -1)
cm=$(printf '%s\n' "${curl_mem[@]}" | sort -n | tail -1)
mib=$(echo "$size / 1048576" | bc -l)

printf 'file: %s (%.0f MiB), best of %d runs over loopback\n' "$file" "$mib" "$runs"
printf '%-42s %9s %10s %12s\n' "tool" "seconds" "MiB/s" "peak RSS"
printf '%-42s %9.3f %10.0f %9.1f MiB\n' "install_store_pack download (ours)" "$o" "$(echo "$mib / $o" | bc -l)" "$(echo "$om / 1024" | bc -l)"
printf '%-42s %9.3f %10.0f %12s\n' "curl -s -o FILE + openssl dgst -sha256" "$p" "$(echo "$mib / $p" | bc -l)" "-"
printf '%-42s %9.3f %10.0f %9.1f MiB\n' "curl -s -o FILE" "$c" "$(echo "$mib / $c" | bc -l)" "$(echo "$cm / 1024" | bc -l)"
printf 'ratio ours / (curl + openssl): %.2f\n' "$(echo "$o / $p" | bc -l)"
printf 'ratio ours / curl -o alone:    %.2f\n' "$(echo "$o / $c" | bc -l)"
