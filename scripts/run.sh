#!/usr/bin/env bash
# Sets everything up and runs the GUI program: scripts/run.sh [ORVANE ARGUMENTS...]
#   scripts/run.sh                 # the window; pick a drive or folder in it
#   scripts/run.sh /some/folder    # scans that folder at start
#   scripts/run.sh --smoke PATH    # scans PATH and exits 0 with a SMOKE_RESULT line
# Without a display (no DISPLAY set) the program runs on a virtual X display (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF \
  -DORV_BUILD_GUI=ON -DORV_BUILD_WEB=ON
bin=$root/build/release/bin
if [[ -x "$bin/orvane" ]]; then
  if [[ -n "${DISPLAY:-}" ]]; then
    exec "$bin/orvane" "$@"
  fi
  echo "run: no display set; running orvane on a virtual X display (Xvfb). Stop it with Ctrl+C." >&2
  export NO_AT_BRIDGE=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$bin/orvane" "$@"
elif [[ -x "$bin/orv-cli" ]]; then
  exec "$bin/orv-cli" "${1:-$HOME}"
else
  echo "nothing to run yet: the programs are not built" >&2
  exit 1
fi
