#!/usr/bin/env bash
# libcurl as a static library with the Schannel TLS backend, HTTP and HTTPS
# only, and no further libraries (no zlib, libpsl, IDN, brotli, zstd,
# nghttp2, ssh): the store client decodes nothing and talks to one host.
set -euo pipefail
source "$(dirname "$0")/common.sh"
lib=curl
version=7.88.1
win_deps_done && exit 0
src="$(win_deps_fetch_source curl)"
build="$src/build-win"
cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$KV_WIN_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$KV_WIN_DEPS" -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON -DENABLE_UNICODE=ON \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBPSL=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON \
  -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_DOH=ON \
  -DCURL_DISABLE_HTTP_AUTH=ON -DCURL_DISABLE_CRYPTO_AUTH=ON \
  -DCURL_DISABLE_NTLM=ON >/dev/null
ninja -C "$build" install >/dev/null
win_deps_finish
