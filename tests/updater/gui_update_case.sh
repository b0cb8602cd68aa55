#!/usr/bin/env bash
# One end-to-end case of the update flow through the real host, run inside
# tests/host/with_display.sh: the About panel's check asks a loopback HTTPS service from the test
# build of the program, the update dialog offers 1.0.0, "Update now" downloads, verifies and installs a
# signed stand-in over the program's copy, and "Install and Restart" starts the stand-in with the
# program's original arguments while the program ends with 0.
#   gui_update_case.sh PROGRAM SERVE STANDIN ARTIFACTS
set -uo pipefail
bin=$1 serve=$2 standin=$3 art=$4
s=$ORV_SCRATCH/update
mkdir -p "$s/app"
logs() { cat "$XDG_DATA_HOME"/com.orv.analyzer/logs/orvane.log.* 2>/dev/null; }
pid="" server_pid=""
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -n $server_pid ]] && { exec {srv_in}>&- 2>/dev/null; kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  # The web view's helpers of this run end shortly after the program.
  for _ in $(seq 1 50); do
    busy=0
    for p in $(pgrep -f 'WebKit(Web|Network|GPU)Process' 2>/dev/null); do
      grep -qzF "ORV_SCRATCH=$ORV_SCRATCH" "/proc/$p/environ" 2>/dev/null && busy=1
    done
    ((busy)) || break
    sleep 0.1
  done
}
trap cleanup EXIT
fail() {
  echo "  gui-update: $*" >&2
  echo "  --- log:" >&2; logs | tail -n 20 >&2
  echo "  --- requests:" >&2; cat "$s/requests" 2>/dev/null >&2
  import -window root "$art/gui-update-fail.png" 2>/dev/null
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...
  local n=$(($1 * 10)); shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A throwaway signing key, a certificate for 127.0.0.1, the signed stand-in and the manifest.
minisign -G -f -W -p "$s/k.pub" -s "$s/k.key" >/dev/null 2>&1 || fail "minisign -G failed"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$s/cert.key" \
  -out "$s/cert.pem" -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 ||
  fail "no certificate"
cp "$standin" "$s/new.bin"
# The publishing step: the trusted comment names the release's version and platform.
minisign -S -s "$s/k.key" -m "$s/new.bin" -x "$s/new.bin.minisig" \
  -t "timestamp:$(date +%s) file:orvane version:1.0.0 platform:linux-x86_64" >/dev/null 2>&1 ||
  fail "minisign -S failed"
sig=$(awk '{printf "%s\\n", $0}' "$s/new.bin.minisig")
printf '{"version":"1.0.0","notes":"Loopback test release","pub_date":"2026-12-17T12:00:00Z","platforms":{"linux-x86_64":{"url":"https://127.0.0.1:@PORT@/dl/orvane","signature":"%s"}}}' \
  "$sig" >"$s/latest.json"
cp "$bin" "$s/app/orvane"
old_sum=$(sha256sum <"$s/app/orvane")

# The service, on a loopback port of its own; it serves until its input closes.
exec {srv_in}> >(exec "$serve" "$s/cert.pem" "$s/cert.key" "$s/requests" \
  /updates/orvane/latest.json="$s/latest.json" /dl/orvane="$s/new.bin" >"$s/port" 2>"$s/serve.err")
server_pid=$!
wait_for 10 test -s "$s/port" || fail "the loopback service did not start"
port=$(head -n1 "$s/port")

ORV_E2E_UPDATE_ENDPOINT="https://127.0.0.1:$port/updates/orvane/latest.json" \
  ORV_E2E_UPDATE_PUBKEY="$(base64 -w0 "$s/k.pub")" ORV_E2E_UPDATE_CAFILE="$s/cert.pem" \
  ORV_STANDIN_REPORT="$s/report" "$s/app/orvane" --update-e2e >"$s/out" 2>"$s/err" &
pid=$!

wid=""
find_window() { wid=$(xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null | head -n1); [[ -n $wid ]]; }
wait_for 20 find_window || fail "no main window"
sleep 2
# Settings (the toolbar's last button), the About tab, "Check for updates": the check goes out at
# once, well before the page's own scheduled check (10 s after it appeared).
xdotool mousemove --window "$wid" 1074 68 click 1
sleep 1
xdotool mousemove --window "$wid" 40 115 click 1
sleep 1
import -window root "$art/gui-update-about.png" 2>/dev/null
xdotool mousemove --window "$wid" 993 211 click 1
wait_for 4 grep -qs latest.json "$s/requests" || fail "the About panel's check did not reach the service"
sleep 1.5
import -window root "$art/gui-update-offered.png" 2>/dev/null
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus --sync "$wid"
# The modal dialog focuses its first button ("Later"); the next one is "Update now".
xdotool key --delay 150 Tab Return
wait_for 20 sh -c "cat '$XDG_DATA_HOME'/com.orv.analyzer/logs/orvane.log.* 2>/dev/null | grep -qF 'updater installed 1.0.0'" ||
  fail "the update was not installed"
grep -qs /dl/orvane "$s/requests" || fail "the file was not downloaded"
cmp -s "$s/app/orvane" "$s/new.bin" || fail "the program's copy was not replaced by the signed file"
# The virtual display shows the page's new state a moment after the page has it.
sleep 1.5
import -window root "$art/gui-update-ready.png" 2>/dev/null
# "Install and Restart" is the dialog's only button now.
xdotool key --delay 150 Tab Return
wait_for 20 grep -qx 'run 1.0.0 --update-e2e' "$s/report" 2>/dev/null || fail "the new version did not start with the original arguments"
rc=0
wait_for 15 sh -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end after the restart"
wait "$pid"; rc=$?
pid=""
((rc == 0)) || fail "the program ended with $rc, not 0"
[[ $old_sum != $(sha256sum <"$s/app/orvane") ]] || fail "unchanged program"
exit 0
