# Shared by the scripts in scripts/win-deps/ (sourced, not run).
# Each script sets lib= and version= and then calls these helpers.

KV_WIN_DEPS="${KV_WIN_DEPS:-/opt/kestrova-win-deps}"
KV_WIN_HOST=x86_64-w64-mingw32
KV_WIN_TOOLCHAIN="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmake/mingw-w64-x86_64.cmake"

# A script that changes how a library is built sets revision= (a number)
# too, so that a prefix with the earlier build gets the new one.
win_deps_stamp() { echo "$KV_WIN_DEPS/.stamp-$lib-$version${revision:+-$revision}"; }

# Returns 0 (and says so) when this library is already in the prefix.
win_deps_done() {
  if [ -f "$(win_deps_stamp)" ]; then
    echo "win-deps: $lib $version already built in $KV_WIN_DEPS"
    return 0
  fi
  return 1
}

# Fetches Debian's source package `$1` (with Debian's patches applied) into
# a fresh work folder, checks that its upstream version is `$version`, and
# prints the unpacked source folder.
win_deps_fetch_source() {
  local package="$1"
  shift
  local work="$KV_WIN_DEPS/src/$lib-$version"
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get source -qq "$@" "$package" >&2)
  local dir
  dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n1)"
  if [ -z "$dir" ]; then
    echo "win-deps: apt-get source $package gave no source folder" >&2
    return 1
  fi
  local got="${dir##*/$package-}"
  if [ "$got" != "$version" ]; then
    echo "win-deps: expected $package $version, Debian's source is $got" >&2
    return 1
  fi
  echo "$dir"
}

win_deps_finish() {
  rm -rf "$KV_WIN_DEPS/src/$lib-$version"
  touch "$(win_deps_stamp)"
  echo "win-deps: $lib $version installed in $KV_WIN_DEPS"
}
