#!/usr/bin/env bash
# Sets everything up and runs every test: the dependency step, the build with warnings as errors
# (a Release build, as scripts/run.sh builds the program for users: its optimiser sees more and
# warns where RelWithDebInfo, which the sanitizer and Windows stages build, stays quiet), the unit
# tests, then every stage in scripts/tests.d (sanitizer builds, page tests, end-to-end runs).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/deps.sh

export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build/ci}
bash scripts/build.sh "$ORV_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DORV_WERROR=ON
(cd "$ORV_BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

for stage in scripts/tests.d/*.sh; do
  [[ -e "$stage" ]] || continue
  echo "== $(basename "$stage")"
  bash "$stage"
done
echo "all test stages passed"
