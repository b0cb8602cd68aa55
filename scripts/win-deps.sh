#!/usr/bin/env bash
# Prepares the target libraries of the Windows build in PREFIX (default build/win-deps):
# GoogleTest cross-built from Debian's source package, and the header-only nlohmann-json made
# visible without the rest of the build machine's /usr/include (glibc headers must not reach
# the mingw compiler). Does nothing when PREFIX is already complete.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${1:-$root/build/win-deps}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

if [[ ! -e "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]]; then
  work="$prefix/.gtest-build"
  rm -rf "$work"
  cmake -S /usr/src/googletest -B "$work" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work" -j "$(nproc)" >/dev/null
  cmake --install "$work" >/dev/null
  rm -rf "$work"
fi

# nlohmann-json: its own package files, found through a prefix whose include/ holds nothing
# but the nlohmann folder.
mkdir -p "$prefix/include" "$prefix/share/cmake"
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
ln -sfn /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"
