#!/usr/bin/env bash
# tl::expected is one header. The host's CMake package would add
# -isystem /usr/include to the cross build, so the header is copied into
# the prefix on its own.
set -euo pipefail
source "$(dirname "$0")/common.sh"
lib=expected
version="$(dpkg-query -W -f='${Version}' libexpected-dev | sed 's/-[^-]*$//')"
win_deps_done && exit 0
mkdir -p "$KV_WIN_DEPS/include/tl"
cp /usr/include/tl/expected.hpp "$KV_WIN_DEPS/include/tl/expected.hpp"
win_deps_finish
