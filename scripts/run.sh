#!/usr/bin/env bash
# Sets everything up and runs the program: scripts/run.sh [PATH]
# Runs the GUI program when it is built and a display is there; otherwise the console analyzer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF
bin=$root/build/release/bin
if [[ -x "$bin/orvane" && -n "${DISPLAY:-}" ]]; then
  exec "$bin/orvane" "$@"
elif [[ -x "$bin/orv-cli" ]]; then
  exec "$bin/orv-cli" "${1:-$HOME}"
else
  echo "nothing to run yet: the programs are not built" >&2
  exit 1
fi
