#!/usr/bin/env bash
# The Windows build: the engine, the reports, the rules and the console program cross-built
# with mingw-w64 (cmake/mingw-w64.cmake) in build/win, their tests run under Wine through
# ctest. One Wine server stays up for the whole run (each new server would cost a start-up
# per test program); it is stopped at the end, whatever happens.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
source scripts/wine-env.sh
build=${ORV_WIN_BUILD_DIR:-$root/build/win}
started=$SECONDS

bash scripts/deps.d/60-wine-prefix.sh  # a no-op when the dependency step made the prefix
bash scripts/win-deps.sh "$root/build/win-deps"

# A server that lingers after an earlier Wine program is let go first, so that this one stays.
if ! wineserver -p 2>/dev/null; then
  timeout 20 wineserver -w 2>/dev/null || true
  wineserver -p 2>/dev/null || echo "windows stage: a Wine server already runs in $WINEPREFIX; using it"
fi
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
# The first program of a server starts Wine's own service processes, which live as long as the
# server and keep the standard streams they inherited: start them here with none, or ctest
# (and the test discovery of the build) would wait for those streams to close.
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DORV_WIN_DEPS="$root/build/win-deps" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=ON -DORV_BUILD_GUI=OFF -DORV_BUILD_WEB=OFF -DORV_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)"
# The HTML report's time stamp is local time: Wine takes the time zone from TZ.
(cd "$build" && TZ=UTC ctest --output-on-failure -j "$(nproc)" --timeout 300)
echo "windows stage: $((SECONDS - started)) s"
