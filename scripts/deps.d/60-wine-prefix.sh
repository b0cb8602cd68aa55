#!/usr/bin/env bash
# Makes the Wine prefix that the Windows tests run in, once: its first start costs several
# seconds and prints notes on standard error, which must not happen inside a test.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../wine-env.sh"
command -v wine >/dev/null || { echo "60-wine-prefix: wine is not installed" >&2; exit 1; }
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  echo "deps: making the Wine prefix $WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1 || true
  wineserver -w
  [[ -f "$WINEPREFIX/system.reg" ]] || { echo "60-wine-prefix: no prefix made in $WINEPREFIX" >&2; exit 1; }
fi
