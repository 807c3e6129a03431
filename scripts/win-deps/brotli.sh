#!/usr/bin/env bash
# Brotli as static libraries. Debian's bookworm-security source is not
# published, so the bookworm release's source is taken.
set -euo pipefail
source "$(dirname "$0")/common.sh"
lib=brotli
version=1.0.9
win_deps_done && exit 0
src="$(win_deps_fetch_source brotli -t bookworm)"
build="$src/build-win"
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$KV_WIN_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$KV_WIN_DEPS" -DBROTLI_DISABLE_TESTS=ON >/dev/null
ninja -C "$build" install >/dev/null
# The install puts libbrotli*-static.a beside DLL import libraries; keep
# only the static archives, under the names that -lbrotlienc finds.
for name in brotlicommon brotlidec brotlienc; do
  mv -f "$KV_WIN_DEPS/lib/lib$name-static.a" "$KV_WIN_DEPS/lib/lib$name.a"
  rm -f "$KV_WIN_DEPS/lib/lib$name.dll.a" "$KV_WIN_DEPS/bin/lib$name.dll"
done
win_deps_finish
