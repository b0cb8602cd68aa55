#!/usr/bin/env bash
# Prints the GUI program's start-up time to its first page load and the memory of all its
# processes (the program and its WebKit helpers), on a virtual display, N runs (default 5).
#   bench/gui/startup_memory.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
bin=$build/bin/orvane
[[ -x $bin ]] || { echo "orvane is not built in $build" >&2; exit 1; }

one_run() {
  # Runs inside with_display.sh: own display, HOME and XDG folders.
  local bin=$1 log pid t0 first all
  t0=$(date +%s%N)
  bash -c 'echo $$ >"$0"; exec "$@"' "$ORV_SCRATCH/pid" "$bin" >/dev/null 2>&1 &
  for _ in $(seq 1 100); do
    log=$(cat "$XDG_DATA_HOME"/com.orv.analyzer/logs/orvane.log.* 2>/dev/null || true)
    [[ $(grep -c 'on_page_load fired' <<<"$log") -ge 4 ]] && break
    sleep 0.05
  done
  pid=$(cat "$ORV_SCRATCH/pid")
  ms() { echo $(( ($(date -d "$1" +%s%N) - t0) / 1000000 )); }
  first=$(grep 'on_page_load fired' <<<"$log" | head -n1 | cut -c1-23)
  all=$(grep 'on_page_load fired' <<<"$log" | sed -n 4p | cut -c1-23)
  sleep 2  # let both pages settle
  local pids rss=0 pss=0 procs=0 web=0 kids
  pids=$pid
  kids=$(pgrep -P "$pid" || true)
  for k in $kids; do pids="$pids $k $(pgrep -P "$k" || true)"; done
  for p in $pids; do
    [[ -r /proc/$p/smaps_rollup ]] || continue
    procs=$((procs + 1))
    grep -q WebKitWebProcess "/proc/$p/cmdline" 2>/dev/null && web=$((web + 1))
    rss=$((rss + $(awk '/^Rss:/ {print $2}' "/proc/$p/smaps_rollup")))
    pss=$((pss + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")))
  done
  echo "$(ms "$first") $(ms "$all") $((rss / 1024)) $((pss / 1024)) $procs $web"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
export -f one_run

results=()
for i in $(seq 1 "$runs"); do
  results+=("$("$root/tests/host/with_display.sh" --tray -- bash -c 'one_run "$0"' "$bin")")
done
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
col() { printf '%s\n' "${results[@]}" | awk -v c="$1" '{print $c}' | median; }
echo "orvane start-up and memory, median of $runs runs (Xvfb + openbox + trayer, both windows):"
echo "  start to first page-load event:      $(col 1) ms"
echo "  start to both pages loaded:           $(col 2) ms"
echo "  resident memory, all processes:       $(col 3) MB (PSS $(col 4) MB)"
echo "  processes: $(col 5), web processes: $(col 6) (the tray pop-up shares the main page's)"
