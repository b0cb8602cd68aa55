#!/usr/bin/env bash
# Runs a command on its own virtual X display with a window manager, in a fresh HOME and XDG
# folders (so parallel runs never hand off to each other), and stops every helper it started.
#   with_display.sh [--no-wm] [--tray] [--dark] [--screen WxHxD] -- COMMAND [ARGS...]
# --dark gives the programs the dark variant of the GTK theme (the system's dark preference).
set -euo pipefail
wm=1 tray=0 screen=1280x800x24
while [[ $# -gt 0 ]]; do
  case $1 in
    --no-wm) wm=0; shift ;;
    --tray) tray=1; shift ;;
    --dark) export GTK_THEME=Adwaita:dark; shift ;;
    --screen) screen=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

scratch=$(mktemp -d /tmp/orv-display-XXXXXX)
pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # The program's web helpers may still be writing their caches for a moment after it ended.
  for _ in 1 2 3 4 5; do rm -rf "$scratch" 2>/dev/null && break; sleep 0.2; done
  return 0
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [[ -s "$scratch/display" ]] && break; sleep 0.05; done
[[ -s "$scratch/display" ]] || { echo "Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

export HOME=$scratch/home
export XDG_RUNTIME_DIR=$scratch/run XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
mkdir -p "$HOME/Documents" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
echo 'XDG_DOCUMENTS_DIR="$HOME/Documents"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
export NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=disabled:
export ORV_SCRATCH=$scratch

if ((wm)); then
  openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
  pids+=($!)
  echo $! >"$scratch/wm.pid"
  for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
fi
if ((tray)); then
  trayer --edge top --align right --widthtype pixel --width 120 --height 32 --SetDockType true \
    --transparent false --expand false >"$scratch/trayer.log" 2>&1 &
  pids+=($!)
  sleep 0.3
fi

set +e
"$@"
rc=$?
set -e
exit $rc
