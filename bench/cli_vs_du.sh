#!/usr/bin/env bash
# orv-cli against du, warm cache, on two trees: the wide tree (1,000,000 files in 50,051 folders)
# and the flat tree (200,000 files in one folder).
# Usage: bench/cli_vs_du.sh [BUILD_DIR] [WIDE_DIR] [FLAT_DIR]
# Prints the best of five runs of each and the peak resident memory of one run; the trees are
# built once and kept for later runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
wide=${2:-${TMPDIR:-/tmp}/orv-bench-wide}
flat=${3:-${TMPDIR:-/tmp}/orv-bench-flat}
cli=$build/bin/orv-cli
[[ -x $cli ]] || { echo "no $cli: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
if [[ ! -d $wide ]]; then
  echo "building the wide tree in $wide ..."
  python3 "$root/bench/make_wide_tree.py" "$wide"
fi
if [[ ! -d $flat ]]; then
  echo "building the flat tree in $flat ..."
  python3 "$root/bench/make_flat_tree.py" "$flat"
fi

best() {  # best wall time in ms of five runs of the command
  local best_ms=
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    [[ -z $best_ms || $ms -lt $best_ms ]] && best_ms=$ms
  done
  echo "$best_ms"
}

peak_mb() {  # peak resident memory in MB of one run of the command
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.0f", $1 / 1024}'
}

printf '%-6s %-28s %9s %8s %8s\n' tree command ms x_du peak_mb
for kind in wide flat; do
  tree=$wide
  [[ $kind == flat ]] && tree=$flat
  "$cli" "$tree" --depth 1 >/dev/null  # warm the cache
  du_ms=$(best du -s -b --apparent-size "$tree")
  cli_ms=$(best "$cli" "$tree" --depth 1)
  json_ms=$(best "$cli" "$tree" --json --depth 1)
  ratio() { awk -v a="$1" -v b="$du_ms" 'BEGIN{printf "%.2f", a/b}'; }
  printf '%-6s %-28s %9s %8s %8s\n' "$kind" "du -s -b --apparent-size" "$du_ms" 1.00 \
    "$(peak_mb du -s -b --apparent-size "$tree")"
  printf '%-6s %-28s %9s %8s %8s\n' "$kind" "orv-cli --depth 1" "$cli_ms" "$(ratio "$cli_ms")" \
    "$(peak_mb "$cli" "$tree" --depth 1)"
  printf '%-6s %-28s %9s %8s %8s\n' "$kind" "orv-cli --json --depth 1" "$json_ms" "$(ratio "$json_ms")" \
    "$(peak_mb "$cli" "$tree" --json --depth 1)"
done
