#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: installs only what is missing. Runs apt-get as root, or
# through sudo.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config clang-format
  libzip-dev libcurl4-openssl-dev libssl-dev libbrotli-dev libicu-dev
  libexpected-dev libgtk-3-dev libwebkit2gtk-4.1-dev ca-certificates
  # tests and fuzzing
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth x11-apps x11-utils imagemagick webkit2gtk-driver chromium
  python3 zip unzip curl openssl librsvg2-bin strace
  # benchmarks: peer tools, timing, the start-up benchmark's X client
  libarchive-tools time libx11-dev
  # the Windows build: mingw-w64 with posix threads, windres, zlib for
  # mingw, Wine to run the tests, pefile to read the resources back, and
  # what builds libzip and Brotli from Debian's sources
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 python3-pefile
  dpkg-dev
)

# The Windows libraries are built from Debian's source packages, which need
# a deb-src entry for the same archive as the binary packages.
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
src_list=/etc/apt/sources.list.d/kestrova-src.sources
need_update=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
  ! grep -qs '^deb-src' /etc/apt/sources.list; then
  echo "Adding Debian's source packages to apt ($src_list)"
  "${sudo[@]}" tee "$src_list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js may come from another source that bundles npm (and conflicts with
# Debian's npm package): install Debian's only when the commands are absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})) || ((need_update)); then
  "${sudo[@]}" apt-get update -qq
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
fi
