#!/usr/bin/env bash
# Report export on the wide tree (1,000,000 files in 50,000 folders) and on a synthetic tree of
# 1,000,000 folders: the time export_scan_report holds the UI thread, and its pieces.
# Usage: bench/export_bench.sh [BUILD_DIR] [TREE_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
tree=${2:-${TMPDIR:-/tmp}/orv-bench-wide}
bench=$build/bin/orv_export_bench
[[ -x $bench ]] || { echo "no $bench: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
if [[ ! -d $tree ]]; then
  echo "building the wide tree in $tree ..."
  python3 "$root/bench/make_wide_tree.py" "$tree"
fi
echo "wide tree, median of 5 exports:"
"$bench" "$tree" 5
echo "synthetic tree of 1,000,000 folders, median of 3 exports:"
"$bench" --synthetic 1000000 3
