#!/usr/bin/env bash
# Times orv-scan-bench side by side with the peers on the benchmark fixtures and prints one table:
# du (always), and ncdu and gdu where they are installed (Debian: apt-get install ncdu gdu). Next
# to them, the disk's pace: orv-bare-walk, a bare walk (getdents64 and statx, nothing kept) with
# 8 and with 32 threads; it is no peer and is left out of the best peer.
#   bench/compare_peers.sh [BUILD_DIR] [FIXTURE_DIR]
# Fixtures that are missing are generated first (wide and home take a minute or so and about
# 1.1 M inodes each; longname makes 50,000 folders under a 25 KB path). Each run times every
# program once, one after the other, so that all of them see the same machine; the table gives
# the medians, and the load average (1 minute) as each row started.
#   ORV_BENCH_RUNS      timed runs per program, warm cache (default 5, after one warm-up run)
#   ORV_BENCH_FIXTURES  fixtures to time (default "flat wide home deep longname")
#   ORV_BENCH_COLD      fixtures to time again with a cold cache (default "wide home"; "" for none):
#                       the page cache is dropped before every single run. Needs root (writing
#                       /proc/sys/vm/drop_caches); skipped with a note where that is not permitted.
#   ORV_BENCH_COLD_RUNS timed cold runs per program (default 5)
# It also checks that orv-scan-bench counts the bytes and files du and find count, and whether gdu
# counts at least the files' bytes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
fixtures=${2:-$root/build/bench-fixtures}
runs=${ORV_BENCH_RUNS:-5}
kinds=${ORV_BENCH_FIXTURES:-flat wide home deep longname}
cold_kinds=${ORV_BENCH_COLD-wide home}
cold_runs=${ORV_BENCH_COLD_RUNS:-5}

if [[ ! -x $build/bin/orv-scan-bench || ! -x $build/bin/orv-bench-fixture || ! -x $build/bin/orv-bare-walk ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_GUI=OFF \
    -DORV_BUILD_WEB=OFF -DORV_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target orv-scan-bench orv-bench-fixture orv-bare-walk -j "$(nproc)" >/dev/null
fi
bench=$build/bin/orv-scan-bench
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time, Debian package time)" >&2; exit 1; }
mkdir -p "$fixtures"

# The programs, by name: a command that scans the folder given last and prints nothing useful.
names=(orv du)
declare -A cmd=([orv]="$bench" [du]="du -s -b --apparent-size")
if command -v ncdu >/dev/null; then names+=(ncdu); cmd[ncdu]="ncdu -0 -o /dev/null"; fi
if command -v gdu >/dev/null; then names+=(gdu); cmd[gdu]="gdu -n -p -a -s"; fi
# The disk's pace, no peer.
names+=(bare8 bare32)
cmd[bare8]="$build/bin/orv-bare-walk 8"
cmd[bare32]="$build/bin/orv-bare-walk 32"
is_peer() { [[ $1 != orv && $1 != bare* && $1 != "$partial_peer" ]]; }

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }
field() { sed -e "s/.*\"$1\":\([0-9]*\).*/\1/"; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
can_drop() { [[ -w /proc/sys/vm/drop_caches ]] && sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }

# One timed run of program $1 on folder $2: prints "wall_ms peak_rss_kb".
timed() {
  local rss_file t0 t1
  rss_file=$(mktemp)
  t0=$(date +%s%N)
  # shellcheck disable=SC2086
  /usr/bin/time -f %M -o "$rss_file" ${cmd[$1]} "$2" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000000)) $(tail -1 "$rss_file")"
  rm -f "$rss_file"
}

# Times every program on folder $2 for $3 runs ("warm" or "cold" in $1); prints one table row.
row() {
  local mode=$1 dir=$2 n=$3 label=$4 i p load
  load=$(cut -d' ' -f1 /proc/loadavg)
  declare -A times=() peak=()
  for p in "${names[@]}"; do times[$p]=""; peak[$p]=0; done
  [[ $mode == warm ]] && for p in "${names[@]}"; do timed "$p" "$dir" >/dev/null; done
  for ((i = 0; i < n; i++)); do
    for p in "${names[@]}"; do
      [[ $mode == cold ]] && can_drop
      read -r ms kb < <(timed "$p" "$dir")
      times[$p]+="$ms "
      ((kb > peak[$p])) && peak[$p]=$kb
    done
  done
  local line="| $label |" best_peer="" best_ms=0 orv_ms
  for p in "${names[@]}"; do
    local m
    m=$(tr ' ' '\n' <<<"${times[$p]}" | grep . | median)
    if [[ $p == "$partial_peer" ]]; then
      line+=" $m ms, $((peak[$p] / 1024)) MB (gives up) |"
    else
      line+=" $m ms, $((peak[$p] / 1024)) MB |"
    fi
    if [[ $p == orv ]]; then
      orv_ms=$m
    elif is_peer "$p" && [[ -z $best_peer || $m -lt $best_ms ]]; then
      best_peer=$p best_ms=$m
    fi
  done
  line+=" $(awk -v b="$best_ms" -v o="$orv_ms" 'BEGIN {printf "%.1fx", (o > 0) ? b / o : 0}') ($best_peer) | $load |"
  echo "$line"
}

header="| tree |"
sep="|---|"
declare -A title=([orv]=orv-scan-bench [bare8]="bare walk, 8 threads" [bare32]="bare walk, 32 threads")
for p in "${names[@]}"; do
  header+=" ${title[$p]:-$p} |"
  sep+="---|"
done
header+=" best peer / orv | load |"
sep+="---|---|"

checks=()
load_start=$(loadavg)
echo "$header"
echo "$sep"
for kind in $kinds; do
  dir=$fixtures/$kind
  [[ -d $dir ]] || "$build/bin/orv-bench-fixture" "$kind" "$dir" >/dev/null
  # Same figures? du counts the folders' own sizes too, and links to folders as small files; orv
  # counts neither (a link to a folder is a folder never entered; other links are files).
  out=$("$bench" "$dir")
  du_bytes=$(du -s -b --apparent-size "$dir" | cut -f1)
  dir_bytes=$(find "$dir" \( -type d -o -type l -xtype d \) -printf '%s\n' | awk '{s+=$1} END {printf "%.0f", s}')
  files=$(find "$dir" ! -type d ! -xtype d | wc -l)
  check="$kind ok"
  partial_peer=""
  [[ $(field bytes <<<"$out") == $((du_bytes - dir_bytes)) ]] || check="$kind BYTES-DIFFER"
  [[ $(field files <<<"$out") == "$files" ]] || check="$check FILES-DIFFER"
  # A peer that gives up on part of the tree (gdu on paths beyond PATH_MAX) is timed all the same:
  # say so next to its figure.
  if [[ -n ${cmd[gdu]:-} ]]; then
    gdu_bytes=$(gdu -n -p -a -s --no-prefix "$dir" 2>/dev/null | awk '{print $1}')
    if ((gdu_bytes < du_bytes - dir_bytes)); then
      check="$check (gdu counts $gdu_bytes bytes of $du_bytes)"
      partial_peer=gdu  # left out of the best peer
    fi
  fi
  checks+=("$check")
  row warm "$dir" "$runs" "$kind"
done
cold_note=""
partial_peer=""
for kind in $cold_kinds; do
  dir=$fixtures/$kind
  [[ -d $dir ]] || "$build/bin/orv-bench-fixture" "$kind" "$dir" >/dev/null
  if ! can_drop; then
    cold_note="cold cache: not measured (dropping the page cache is not permitted here)"
    break
  fi
  row cold "$dir" "$cold_runs" "$kind, cold cache"
done
echo
echo "Median wall time and peak RSS of $runs warm runs after a warm-up (cold: $cold_runs runs, page cache"
echo "dropped before each); $(nproc) cores; load average $load_start at the start, $(loadavg) at the end."
echo "Peers and the bare walks: $(for p in "${names[@]:1}"; do printf '%s: %s; ' "$p" "${cmd[$p]}"; done)"
[[ -n $cold_note ]] && echo "$cold_note"
echo "Figures: ${checks[*]}"
