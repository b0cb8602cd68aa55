#!/usr/bin/env bash
# Times orv-scan-bench against `du -s -b --apparent-size` on the benchmark fixtures, warm cache,
# and prints the medians and the ratio; checks that both count the same bytes and files.
#   bench/compare_du.sh [BUILD_DIR] [FIXTURE_DIR]
# Fixtures that are missing are generated first (wide takes a minute or so and about 1.1 M inodes).
# ORV_BENCH_RUNS sets the number of timed runs per program (default 7).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
fixtures=${2:-$root/build/bench-fixtures}
runs=${ORV_BENCH_RUNS:-7}

if [[ ! -x $build/bin/orv-scan-bench || ! -x $build/bin/orv-bench-fixture ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_GUI=OFF \
    -DORV_BUILD_WEB=OFF -DORV_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target orv-scan-bench orv-bench-fixture -j "$(nproc)" >/dev/null
fi
bench=$build/bin/orv-scan-bench
mkdir -p "$fixtures"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }
field() { sed -e "s/.*\"$1\":\([0-9]*\).*/\1/"; }

printf '%-6s %12s %12s %8s %12s %s\n' fixture orv_ms du_ms ratio peak_rss_mb check
for kind in wide deep flat; do
  dir=$fixtures/$kind
  [[ -d $dir ]] || "$build/bin/orv-bench-fixture" "$kind" "$dir" >/dev/null

  # Same figures? du counts the folders' own sizes too; orv counts files only.
  out=$("$bench" "$dir")
  du_bytes=$(du -s -b --apparent-size "$dir" | cut -f1)
  dir_bytes=$(find "$dir" -type d -printf '%s\n' | awk '{s+=$1} END {printf "%d", s}')
  files=$(find "$dir" -type f | wc -l)
  check=ok
  [[ $(field bytes <<<"$out") == $((du_bytes - dir_bytes)) ]] || check="BYTES-DIFFER"
  [[ $(field files <<<"$out") == "$files" ]] || check="$check FILES-DIFFER"

  orv_t=() du_t=() peak=0
  for ((i = 0; i < runs; i++)); do
    t0=$(now_ms); out=$("$bench" "$dir"); t1=$(now_ms)
    orv_t+=($((t1 - t0)))
    p=$(field peak_rss_mb <<<"$out"); ((p > peak)) && peak=$p
    t0=$(now_ms); du -s -b --apparent-size "$dir" >/dev/null; t1=$(now_ms)
    du_t+=($((t1 - t0)))
  done
  om=$(printf '%s\n' "${orv_t[@]}" | median)
  dm=$(printf '%s\n' "${du_t[@]}" | median)
  ratio=$(awk -v d="$dm" -v o="$om" 'BEGIN {printf "%.1fx", (o > 0) ? d / o : 0}')
  printf '%-6s %12s %12s %8s %12s %s\n' "$kind" "$om" "$dm" "$ratio" "$peak" "$check"
done
echo "($runs timed runs each after one warm-up; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg))"
