#!/usr/bin/env bash
# libzip as a static library, with zlib from libz-mingw-w64-dev and the
# Windows crypto backend (no OpenSSL, no GnuTLS on mingw), and 64-bit file
# offsets: without _FILE_OFFSET_BITS=64 mingw's off_t, fseeko and fstat are
# 32-bit, and no pack file over 2 GiB could be opened.
set -euo pipefail
source "$(dirname "$0")/common.sh"
lib=libzip
version=1.7.3
revision=2
win_deps_done && exit 0
src="$(win_deps_fetch_source libzip)"
build="$src/build-win"
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$KV_WIN_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$KV_WIN_DEPS" -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_C_FLAGS=-D_FILE_OFFSET_BITS=64 \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DENABLE_ZSTD=OFF -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF \
  -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DZLIB_USE_STATIC_LIBS=ON >/dev/null
ninja -C "$build" install >/dev/null
win_deps_finish
