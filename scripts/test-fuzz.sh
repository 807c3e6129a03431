#!/usr/bin/env bash
# Builds the pack-file fuzz target with libFuzzer (clang, AddressSanitizer,
# UBSan) and runs it briefly over a corpus made from the test fixtures.
#   scripts/test-fuzz.sh [SECONDS]   (default 45; run longer by hand)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
out=build-fuzz
mkdir -p "$out"

src=native/src
sources=(
  "$src"/core/*.cc "$src"/core/posix/*.cc
  "$src"/bridge/folders.cc "$src"/bridge/pack_progress.cc "$src"/bridge/posix/*.cc
  "$src"/packs/*.cc "$src"/packs/posix/*.cc
)
flags=(-std=c++20 -O1 -g -I"$src" -Inative/tests)
libs=$(pkg-config --libs libzip libcrypto icu-uc)

clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined \
  native/fuzz/pack_fuzz.cc "${sources[@]}" $libs -o "$out/pack_fuzz"
clang++ "${flags[@]}" native/fuzz/make_corpus.cc \
  native/tests/packs/zip_fixtures.cc "$src"/core/fault.cc $libs \
  -o "$out/make_corpus"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$out/make_corpus" "$work/corpus"
# The target makes its own data folder under TMPDIR and removes it.
TMPDIR="$work" LOCALAPPDATA="$work/unused" \
  "$out/pack_fuzz" -max_total_time="$seconds" -max_len=65536 \
  -rss_limit_mb=2048 -print_final_stats=1 "$work/corpus" 2>&1 | tail -n 15
