#!/usr/bin/env bash
# Builds the Windows program with mingw-w64 (build-win/) and packs
# build-win/dist/KestrovaManager-win64.zip.
#
#   scripts/build-windows.sh [--tests]
#
# Installs what is missing (scripts/install-deps.sh), builds the static
# libraries once into ${KV_WIN_DEPS:-/opt/kestrova-win-deps}, then the
# program: build-win/bin/kestrova-manager.exe and kestrova-invoke.exe.
# With --tests the Windows test programs are built too (scripts/
# test-windows.sh runs them under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
# Without --tests, a build folder keeps what it was configured with.
tests=()
if [ "${1:-}" = "--tests" ]; then
  tests=(-DKV_BUILD_TESTS=ON)
elif [ ! -f build-win/CMakeCache.txt ]; then
  tests=(-DKV_BUILD_TESTS=OFF)
fi

scripts/install-deps.sh
scripts/win-deps/build.sh

cmake -S . -B build-win -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release "${tests[@]}" >/dev/null
ninja -C build-win

# The zip holds the program alone; whoever ships a release puts it beside
# the program in payload/ (install.ps1 and files/).
dist=build-win/dist
rm -rf "$dist"
mkdir -p "$dist/KestrovaManager"
cp build-win/bin/kestrova-manager.exe "$dist/KestrovaManager/"
x86_64-w64-mingw32-strip "$dist/KestrovaManager/kestrova-manager.exe"
(cd "$dist" && zip -qr -X KestrovaManager-win64.zip KestrovaManager)
rm -rf "$dist/KestrovaManager"
echo "built $dist/KestrovaManager-win64.zip"
