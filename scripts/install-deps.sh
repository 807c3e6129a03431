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
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth x11-apps x11-utils imagemagick webkit2gtk-driver chromium
  python3 zip unzip curl openssl
  # benchmarks: peer tools, timing, the start-up benchmark's X client
  libarchive-tools time libx11-dev
)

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

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
fi
