#!/usr/bin/env bash
# A scan of a slow drive cancelled 300 ms after its start, as a warm disk and as a cold one (its
# subfolders warmed ahead in the background): how long the scan's threads take to end, how many
# descriptors of the drive are then still open, and how long until a plain unmount succeeds.
# The drive is a FUSE file system of 40 folders of 3,000 files whose look-ups take 2 ms each
# (tests/scanner/slow_fs.cpp), mounted in a mount namespace of its own. Needs root and /dev/fuse.
# Usage: bench/cancel_slow_drive.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
rounds=${2:-5}
probe=$build/bin/orv_scan_probe
slow_fs=$build/bin/orv_slow_fs
for tool in "$probe" "$slow_fs"; do
  [[ -x $tool ]] || { echo "no $tool: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release; the slow drive needs libfuse3-dev)" >&2; exit 1; }
done
[[ -w /dev/fuse ]] || { echo "no /dev/fuse here" >&2; exit 1; }
mnt=$(mktemp -d)
trap 'rmdir "$mnt"' EXIT

# One round: the probe's figures as one JSON line.
round() {
  unshare -m sh -c '
    mount --make-rprivate / && before=$(stat -c %d "$1") || exit 1
    "$2" "$1" --dirs 40 --files 3000 --delay-ms 2 & fs=$!
    i=0; while [ "$(stat -c %d "$1")" = "$before" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done
    shift 2; "$@"; rc=$?
    umount -l "$0" 2>/dev/null; kill $fs 2>/dev/null; wait
    exit $rc' "$mnt" "$mnt" "$slow_fs" "$probe" "$@" release "$mnt"
}

for mode in warm cold; do
  flags=(--cancel-after 300)
  [[ $mode == cold ]] && flags+=(--cold)
  echo "$mode, cancelled at 300 ms ($rounds rounds):"
  for ((i = 0; i < rounds; i++)); do
    round "${flags[@]}" | python3 -c '
import json, sys
r = json.loads(sys.stdin.read())
print("  threads ended %5d ms after the start; %2d descriptors of the drive open then; unmounted %s" % (
    r["threads_ms"], r["open"], "%d ms later" % r["umount_ms"] if r["umount_ms"] >= 0 else "not within 60 s"))'
  done
done
