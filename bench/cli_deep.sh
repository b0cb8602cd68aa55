#!/usr/bin/env bash
# orv-cli on deep chains of folders, where the green list and the JSON document grow with the
# square of the depth while the program's memory must grow only with the tree:
#   cache   10,000 nested folders named "cache" (every one green), text report
#   thumb    3,000 nested folders with 255-byte names "thumbcache_xxx..." (green), text report
#   plain   30,000 nested folders "d", --json with every level kept (a 17 GB document)
# Usage: bench/cli_deep.sh [BUILD_DIR] [DIR]
# Prints wall time, peak resident memory and the bytes written of one run each; the chains are
# built once in DIR (memory-backed /dev/shm by default) and kept for later runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
dir=${2:-/dev/shm/orv-bench-deep}
cli=$build/bin/orv-cli
[[ -x $cli ]] || { echo "no $cli: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }

chain() {  # chain NAME DEPTH FOLDER_NAME
  [[ -d $dir/$1 ]] && return
  echo "building $dir/$1 ..."
  python3 - "$dir/$1" "$2" "$3" <<'PY'
import os, sys
path, depth, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(path)
fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
for _ in range(depth):
    os.mkdir(name, dir_fd=fd)
    nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = nfd
os.close(fd)
PY
}
chain cache 10000 cache
chain thumb 3000 "thumbcache_$(printf 'x%.0s' $(seq 244))"
chain plain 30000 d

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() {  # run LABEL ARGS...: one run, its output counted and dropped
  local label=$1; shift
  /usr/bin/time -o "$tmp/time" -f '%e %M' "$cli" "$@" | wc -c >"$tmp/bytes"
  local secs kb
  read -r secs kb <"$tmp/time"
  printf '%-38s %7s s %9.1f MB %14s bytes\n' "$label" "$secs" "$(awk -v k="$kb" 'BEGIN{print k/1024}')" "$(cat "$tmp/bytes")"
}
run "cache x10000, text" "$dir/cache"
run "thumbcache_ (255 B) x3000, text" "$dir/thumb"
run "d x30000, --json --depth 4294967295" --json --depth 4294967295 "$dir/plain"
