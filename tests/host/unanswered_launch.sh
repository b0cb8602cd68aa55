#!/usr/bin/env bash
# A second launch whose hand-over reaches nobody, run inside tests/host/with_display.sh:
#   unanswered_launch.sh ORVANE FIXTURE
# Twice: the instance lock held by a process that serves no socket, and a running instance that
# is stopped (its socket takes the connection, nobody answers). Each time the later launch says on
# standard error that the running instance did not answer and ends with 101, within its wait for
# the instance (5 s) and without showing a window.
set -uo pipefail
bin=$1 fixture=$2
lock=$XDG_RUNTIME_DIR/com.orv.analyzer.lock
sock=$XDG_RUNTIME_DIR/com.orv.analyzer.sock
failed=0
fail() { echo "  unanswered-launch: $*" >&2; failed=1; }

later_launch() {  # later_launch WHAT: runs a launch that must find nobody answering
  local rc=0 t0 t1
  t0=$(date +%s%N)
  timeout 60 "$bin" "$fixture" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err" || rc=$?
  t1=$(date +%s%N)
  echo "  $1: exit $rc after $(((t1 - t0) / 1000000)) ms: $(head -c 200 "$ORV_SCRATCH/err")"
  [[ $rc -eq 101 ]] || fail "$1: exit code $rc, not 101"
  grep -q 'the running instance did not answer' "$ORV_SCRATCH/err" || fail "$1: stderr: $(head -c 300 "$ORV_SCRATCH/err")"
  [[ -z $(xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null) ]] || fail "$1: a window was shown"
}

# 1. The lock is held (by this shell's descriptor 9) and no socket is there.
exec 9>"$lock"
flock -n 9 || fail "could not take the lock"
rm -f "$sock"
later_launch "lock held, no listener"
exec 9>&-

# 2. A running instance that is stopped: the kernel queues the connection, no answer comes.
"$bin" >"$ORV_SCRATCH/first-out" 2>"$ORV_SCRATCH/first-err" &
first=$!
for _ in $(seq 1 100); do [[ -S $sock ]] && break; sleep 0.05; done
[[ -S $sock ]] || fail "the first instance made no socket"
kill -STOP "$first"
later_launch "stopped instance"
kill -CONT "$first"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
kill "$first"; wait "$first" 2>/dev/null
exit $failed
