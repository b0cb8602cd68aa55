#!/usr/bin/env bash
# End to end: the update dialog against the real host and a loopback HTTPS update service, on a
# virtual X display (tests/updater/gui_update_case.sh). Screenshots land in <build>/artifacts/.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${ORV_BUILD_DIR:-$root/build/ci}
t=$build/tests/updater
for f in orvane_update_e2e updater_serve updater_standin_new; do
  [[ -x $t/$f ]] || { echo "60-gui-update: $t/$f is not built" >&2; exit 1; }
done
art=$build/artifacts
mkdir -p "$art"
if "$root/tests/host/with_display.sh" -- "$root/tests/updater/gui_update_case.sh" \
  "$t/orvane_update_e2e" "$t/updater_serve" "$t/updater_standin_new" "$art"; then
  echo "ok   gui-update"
else
  echo "FAIL gui-update"
  exit 1
fi
