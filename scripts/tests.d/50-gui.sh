#!/usr/bin/env bash
# End to end: the real orvane on a virtual X display (Xvfb + openbox, trayer for the tray), each
# run with its own HOME and XDG folders. Screenshots land in <build>/artifacts/.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${ORV_BUILD_DIR:-$root/build/ci}
bin=$build/bin/orvane
[[ -x $bin ]] || { echo "50-gui: $bin is not built" >&2; exit 1; }
art=$build/artifacts
mkdir -p "$art"
cases=$root/tests/host/e2e_cases.sh
display=$root/tests/host/with_display.sh

# A small fixture with known totals, including a name that is not valid UTF-8.
fixture=$(mktemp -d /tmp/orv-e2e-fixture-XXXXXX)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/a/b/c" "$fixture/d" "$fixture/$(printf 'bad\xff')"
head -c 1000 /dev/zero >"$fixture/a/f1"
head -c 2345 /dev/zero >"$fixture/a/b/f2"
head -c 77 /dev/zero >"$fixture/a/b/c/f3"
head -c 4096 /dev/zero >"$fixture/d/f4"
head -c 5 /dev/zero >"$fixture/$(printf 'bad\xff')/f5"
: >"$fixture/empty"

passed=0 failed=0
run() {  # run NAME [display options...]
  local name=$1; shift
  if "$display" "$@" -- "$cases" "$name" "$bin" "$fixture" "$art"; then
    echo "ok   $name"; passed=$((passed + 1))
  else
    echo "FAIL $name"; failed=$((failed + 1))
  fi
}

# No display: start-up fails with 101 and the host's "启动失败" line.
nodisp=$(mktemp -d /tmp/orv-e2e-nodisplay-XXXXXX)
mkdir -m 0700 "$nodisp/run"
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$nodisp" XDG_RUNTIME_DIR="$nodisp/run" XDG_DATA_HOME="$nodisp/data" \
  XDG_CACHE_HOME="$nodisp/cache" XDG_CONFIG_HOME="$nodisp/config" timeout 30 "$bin" --smoke "$fixture" \
  >/dev/null 2>"$nodisp/err" || rc=$?
if [[ $rc -eq 101 ]] && grep -q 'orvane host 启动失败' "$nodisp/err"; then
  echo "ok   no-display"; passed=$((passed + 1))
else
  echo "FAIL no-display (exit $rc: $(head -c 300 "$nodisp/err"))"; failed=$((failed + 1))
fi
rm -rf "$nodisp"

# A later launch that finds the instance lock held but nobody answering says so and ends with 101.
if "$display" --no-wm -- "$root/tests/host/unanswered_launch.sh" "$bin" "$fixture"; then
  echo "ok   unanswered-launch"; passed=$((passed + 1))
else
  echo "FAIL unanswered-launch"; failed=$((failed + 1))
fi

run smoke --no-wm
run smoke-no-log --no-wm
run smoke-refused --no-wm
run smoke-page-background --no-wm
run smoke-beside-instance --no-wm
run smoke-close
run exit-after-scan
run second-launch --screen 1920x1080x24
run close-hides
run lossy-rescan
run unmount-after-scan
run title-bar --screen 1920x1080x24
run tray --tray --screen 1920x1080x24
run tray-recovery --tray --screen 1920x1080x24
run tray-after-kill --tray --screen 1920x1080x24
run tray-busy-wm --tray --screen 1920x1080x24

echo "50-gui: $passed passed, $failed failed"
((failed == 0))
