#!/usr/bin/env bash
# Builds libcurl for Windows (x86_64-w64-mingw32) from Debian's curl source
# package: a static library with the Schannel TLS backend, HTTP and HTTPS
# only, and no further libraries (no zlib, libpsl, IDN, brotli, zstd,
# nghttp2, ssh): the store client decodes nothing and talks to one host.
# Installs into ${KV_WIN_DEPS:-/opt/kestrova-win-deps} and writes the stamp
# .stamp-curl-<version> there, so a later run does nothing.
set -euo pipefail

version=7.88.1
prefix=${KV_WIN_DEPS:-/opt/kestrova-win-deps}
stamp="$prefix/.stamp-curl-$version"
if [ -e "$stamp" ]; then
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-win-curl.XXXXXX")
# apt-get source hands the download to its own unprivileged user.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "== curl $version: fetching Debian's source"
apt-get source -qq curl >/dev/null
src=$(find . -maxdepth 1 -type d -name 'curl-*' | head -n 1)
if [ "$src" != "./curl-$version" ]; then
  echo "curl.sh expects Debian's curl $version, got ${src:-nothing}" >&2
  exit 1
fi

echo "== curl $version: building"
cmake -S "$src" -B build -G Ninja -Wno-dev \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
  -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32 \
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DENABLE_UNICODE=ON \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBPSL=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON \
  -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_DOH=ON \
  -DCURL_DISABLE_HTTP_AUTH=ON -DCURL_DISABLE_CRYPTO_AUTH=ON \
  -DCURL_DISABLE_NTLM=ON >build.log 2>&1 || {
  tail -n 40 build.log >&2
  exit 1
}
cmake --build build >>build.log 2>&1 || {
  tail -n 40 build.log >&2
  exit 1
}
cmake --install build >>build.log 2>&1

if [ ! -f "$prefix/lib/libcurl.a" ]; then
  echo "curl.sh: $prefix/lib/libcurl.a was not installed" >&2
  exit 1
fi
touch "$stamp"
echo "== curl $version: installed into $prefix"
