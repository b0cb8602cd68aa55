#!/usr/bin/env bash
# orv-cli against du on the wide tree (1,000,000 files in 50,000 folders), warm cache.
# Usage: bench/cli_vs_du.sh [BUILD_DIR] [TREE_DIR]
# Prints the best of five runs of each; the tree is built once and kept for later runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
tree=${2:-${TMPDIR:-/tmp}/orv-bench-wide}
cli=$build/bin/orv-cli
[[ -x $cli ]] || { echo "no $cli: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
if [[ ! -d $tree ]]; then
  echo "building the wide tree in $tree ..."
  python3 "$root/bench/make_wide_tree.py" "$tree"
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

"$cli" "$tree" --depth 1 >/dev/null  # warm the cache
du_ms=$(best du -s -b --apparent-size "$tree")
cli_ms=$(best "$cli" "$tree" --depth 1)
json_ms=$(best "$cli" "$tree" --json --depth 1)
echo "wide tree: $(find "$tree" -type f | wc -l) files, $(find "$tree" -type d | wc -l) folders"
echo "du -s -b --apparent-size   ${du_ms} ms"
echo "orv-cli --depth 1          ${cli_ms} ms   ($(awk -v a="$cli_ms" -v b="$du_ms" 'BEGIN{printf "%.2f", a/b}')x du)"
echo "orv-cli --json --depth 1   ${json_ms} ms"
