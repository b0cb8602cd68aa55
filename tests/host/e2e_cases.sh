#!/usr/bin/env bash
# One end-to-end case of the real orvane, run inside tests/host/with_display.sh (own display, HOME
# and XDG folders):  e2e_cases.sh CASE ORVANE FIXTURE ARTIFACT_DIR
# Exits 0 when the case passes; says why on stderr when not.
set -uo pipefail
case_name=$1 bin=$2 fixture=$3 art=$4
logs() { cat "$XDG_DATA_HOME"/com.orv.analyzer/logs/orvane.log.* 2>/dev/null; }
fail() { echo "  $case_name: $*" >&2; echo "  --- log:" >&2; logs | tail -n 30 >&2; exit 1; }
has() { logs | grep -qF -- "$1" || fail "log lacks: $1"; }
count() { logs | grep -cF -- "$1"; }
# Expected totals of the fixture, as the scan counts them: every regular file, logical sizes.
want_files=$(find "$fixture" -type f | wc -l)
want_bytes=$(find "$fixture" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')

wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds (tried every 0.1 s), false at the deadline
  local i
  for ((i = $1 * 10; i > 0; i--)); do "${@:2}" && return 0; sleep 0.1; done
  return 1
}
main_shown() { [[ -n $(xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null) ]]; }
popup_shown() { [[ -n $(xdotool search --onlyvisible --name '^OrvaneTrayMenu$' 2>/dev/null) ]]; }
is_active() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }
wm_state_has() { xprop -id "$1" _NET_WM_STATE | grep -q "$2"; }
main_window() {  # waits for the visible main window; its id in $wid
  wait_for 10 main_shown || fail "no visible main window"
  wid=$(xdotool search --onlyvisible --name '^Orvane$' | head -n1)
}

wait_loaded() {  # both pages have started and finished loading
  for _ in $(seq 1 100); do (($(count "on_page_load fired (autoscan bridge)") >= 4)) && break; sleep 0.1; done
  sleep 0.3
}

right_click_tray() {  # right_click_tray X Y: clicks until the program reports the pop-up's show
  local before n
  before=$(count "show_tray_menu invoked")
  for _ in 1 2 3; do
    xdotool mousemove "$1" "$2" sleep 0.1 click 3
    for _ in $(seq 1 30); do
      n=$(count "show_tray_menu invoked")
      ((n > before)) && return 0
      sleep 0.1
    done
  done
  return 1
}

tray_icon() {  # waits for the embedded tray icon; its place and size in ix iy iw ih
  local icon=""
  for _ in $(seq 1 60); do
    icon=$(xwininfo -root -tree | grep '"main-tray"' | head -n1)
    [[ -n $icon ]] && break
    sleep 0.1
  done
  [[ -n $icon ]] || fail "tray icon not embedded"
  read -r ix iy < <(sed -E 's/.*\+(-?[0-9]+)\+(-?[0-9]+)[[:space:]]*$/\1 \2/' <<<"$icon")
  read -r iw ih < <(sed -E 's/.* ([0-9]+)x([0-9]+)\+.*/\1 \2/' <<<"$icon")
}

popup_geometry() {  # the pop-up's place and size in $px $py $pw $ph, and all of it in $geo
  geo=$(xdotool getwindowgeometry "$popup")
  read -r px py < <(sed -nE 's/.*Position: (-?[0-9]+),(-?[0-9]+).*/\1 \2/p' <<<"$geo")
  read -r pw ph < <(sed -nE 's/.*Geometry: ([0-9]+)x([0-9]+).*/\1 \2/p' <<<"$geo")
}

# popup_fitted CURSOR_Y: the page has fitted the pop-up to its content. At a top tray the pop-up
# opens below the cursor at its configured 108 px height, and the fit keeps its bottom edge once:
# its top ends 108 - height below the cursor.
popup_fitted() { popup_geometry; ((ph != 108 && py == $1 + 108 - ph)); }

start_bg() {  # start_bg ARGS... : runs orvane in the background, its PID in $pid
  rm -f "$ORV_SCRATCH/pid"  # a run before this one left its own
  bash -c 'echo $$ >"$0"; exec "$@"' "$ORV_SCRATCH/pid" "$bin" "$@" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err" &
  for _ in $(seq 1 50); do [[ -s $ORV_SCRATCH/pid ]] && break; sleep 0.02; done
  pid=$(cat "$ORV_SCRATCH/pid")
}

no_criticals() {  # the program's stderr holds no GTK, GDK or GLib critical
  local bad
  bad=$(grep -E '(Gtk|Gdk|GLib|GLib-GObject)-CRITICAL' "$ORV_SCRATCH/err" | head -n 3)
  [[ -z $bad ]] || fail "stderr: $bad"
}

smoke_result_on_stdout() {  # exactly one SMOKE_RESULT line on stdout, with the fixture's totals
  local lines result
  lines=$(grep -c '^SMOKE_RESULT ' "$ORV_SCRATCH/out")
  [[ $lines -eq 1 ]] || fail "$lines SMOKE_RESULT lines on stdout: $(head -c 600 "$ORV_SCRATCH/out")"
  result=$(grep '^SMOKE_RESULT ' "$ORV_SCRATCH/out")
  grep -q "\"bytes\":$want_bytes" <<<"$result" || fail "wrong bytes: $result"
  grep -q "\"files\":$want_files" <<<"$result" || fail "wrong files: $result"
  # The pump's line says cancelled; the page's (the final event's payload) says done.
  grep -qE '"cancelled":false|"t":"done"' <<<"$result" || fail "not a finished scan: $result"
}

case $case_name in
smoke)
  timeout 60 "$bin" --smoke "$fixture" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err"
  rc=$?
  [[ $rc -eq 0 ]] || fail "exit code $rc"
  has "app start version=0.9.8"
  has "start_scan path=$fixture epoch=1"
  has "start_scan worker pool launched epoch=1"
  has "scan summary epoch=1 bytes=$want_bytes files=$want_files "
  loads=$(count "on_page_load fired (autoscan bridge)")
  # The scan starts once the main page has finished loading, so both of its lines come first.
  ((loads == 2)) || fail "$loads page-load lines (main page only: 2)"
  smoke_result_on_stdout
  no_criticals
  ;;
smoke-no-log)
  # The log folder cannot be made (a file stands where it would go): the result line still comes.
  rm -rf "$XDG_DATA_HOME"; : >"$XDG_DATA_HOME"
  timeout 60 "$bin" --smoke "$fixture" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err"
  rc=$?
  [[ $rc -eq 0 ]] || fail "exit code $rc"
  smoke_result_on_stdout
  ;;
smoke-refused)
  # A smoke path that names nothing (or an empty one): the refusal on stderr, exit code 2.
  for path in "$fixture/does-not-exist" ""; do
    timeout 30 "$bin" --smoke "$path" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err"
    rc=$?
    [[ $rc -eq 2 ]] || fail "exit code $rc for '$path'"
    [[ $(grep -c '路径不存在' "$ORV_SCRATCH/err") -eq 1 && $(grep -Fxc "路径不存在: $path" "$ORV_SCRATCH/err") -eq 1 ]] ||
      fail "stderr for '$path': $(head -c 300 "$ORV_SCRATCH/err")"
    [[ ! -s $ORV_SCRATCH/out ]] || fail "stdout for '$path': $(head -c 300 "$ORV_SCRATCH/out")"
  done
  has "app exit requested code=Some(2)"
  logs | grep -q "start_scan path=" && fail "a scan started"
  ;;
smoke-page-background)
  # The kept page colour is read before any window exists: a pipe or a huge file at its name must
  # neither hold start-up up nor be taken; the program starts in the default colour and keeps the
  # page's colour there again.
  look=$XDG_DATA_HOME/com.orv.analyzer/page-background
  timeout 60 "$bin" --smoke "$fixture" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err" || fail "first run: exit code $?"
  [[ -f $look && $(stat -c %s "$look") -lt 100 ]] || fail "no page colour kept: $(ls -l "$look" 2>&1)"
  colour=$(cat "$look")
  rm -f "$look"; mkfifo "$look"
  timeout 60 "$bin" --smoke "$fixture" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err"
  rc=$?
  [[ $rc -eq 0 ]] || fail "exit code $rc with a pipe at $look"
  smoke_result_on_stdout
  # The same colour, then a hole up to 1 GiB: read whole it would be taken, and left as it is.
  rm -f "$look"; printf '%s' "$colour" >"$look"; truncate -s 1G "$look"
  timeout 60 "$bin" --smoke "$fixture" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err"
  rc=$?
  [[ $rc -eq 0 ]] || fail "exit code $rc with a 1 GiB file at $look"
  smoke_result_on_stdout
  [[ -f $look && $(stat -c %s "$look") -lt 100 && $(cat "$look") == "$colour" ]] ||
    fail "the oversized file was taken as the page colour: $(ls -l "$look" 2>&1)"
  ;;
smoke-beside-instance)
  # A smoke run is on its own: with an instance running it neither hands over nor is handed to,
  # and it still ends with its result. Without a path it is refused at once.
  start_bg --autoscan "$fixture/does-not-exist"
  wait_loaded
  kill -0 "$pid" 2>/dev/null || fail "first instance is gone"
  timeout 60 "$bin" --smoke "$fixture" >"$ORV_SCRATCH/smoke-out" 2>"$ORV_SCRATCH/smoke-err"
  rc=$?
  cp "$ORV_SCRATCH/smoke-out" "$ORV_SCRATCH/out"
  [[ $rc -eq 0 ]] || fail "smoke run beside an instance: exit code $rc"
  smoke_result_on_stdout
  for args in "--smoke" "$fixture --smoke"; do
    # shellcheck disable=SC2086
    timeout 20 "$bin" $args >"$ORV_SCRATCH/smoke-out" 2>"$ORV_SCRATCH/smoke-err"
    rc=$?
    [[ $rc -eq 2 ]] || fail "'$args': exit code $rc"
    grep -q -- '--smoke needs a path' "$ORV_SCRATCH/smoke-err" || fail "'$args': stderr: $(head -c 300 "$ORV_SCRATCH/smoke-err")"
    [[ ! -s $ORV_SCRATCH/smoke-out ]] || fail "'$args': stdout: $(head -c 300 "$ORV_SCRATCH/smoke-out")"
  done
  kill -0 "$pid" 2>/dev/null || fail "first instance ended"
  # A later launch still finds the first instance, not a smoke run.
  timeout 20 "$bin" >/dev/null 2>&1 || fail "a later launch did not hand over"
  kill -0 "$pid" 2>/dev/null || fail "first instance ended after the later launch"
  kill "$pid"; wait "$pid" 2>/dev/null
  ;;
smoke-close)
  # In smoke mode a close request goes through: the window is destroyed, no window is left, and
  # the program ends with 0 (a code-less exit request). The scan of / is still running then.
  start_bg --smoke /
  wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null | head -n1)
    [[ -n $wid ]] && break
    sleep 0.05
  done
  [[ -n $wid ]] || fail "no visible main window"
  xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "closing the main window in smoke mode did not end the program"; }
  wait "$pid"
  rc=$?
  [[ $rc -eq 0 ]] || fail "exit code $rc"
  has "app exit requested code=None"
  has "app exit"
  ;;
exit-after-scan)
  timeout 60 "$bin" --autoscan "$fixture" --exit-after-scan >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err"
  rc=$?
  [[ $rc -eq 0 ]] || fail "exit code $rc"
  has "start_scan path=$fixture epoch=1"
  has "--exit-after-scan: 扫描正常完成,进程自动退出"
  has "app exit requested code=Some(0)"
  has "app exit"
  loads=$(count "on_page_load fired (autoscan bridge)")
  ((loads >= 2 && loads <= 4)) || fail "$loads page-load lines (main page 2, the pop-up's 0 to 2)"
  ;;
second-launch)
  start_bg --autoscan "$fixture/does-not-exist"
  main_window
  wait_loaded
  kill -0 "$pid" 2>/dev/null || fail "first instance is gone"
  logs | grep -q "start_scan path=" && fail "a scan started for a missing path"
  has "on_page_load fired (autoscan bridge)"
  # The main window: a screenshot for the record, and its size and place.
  import -window root "$art/main-window.png" 2>/dev/null || true
  geo=$(xdotool getwindowgeometry "$wid")
  grep -q 'Geometry: 1100x750' <<<"$geo" || fail "main window geometry: $geo"
  t0=$(date +%s%N)
  timeout 20 "$bin" "$fixture" >/dev/null 2>&1
  rc=$?
  t1=$(date +%s%N)
  [[ $rc -eq 0 ]] || fail "second launch exit code $rc"
  echo "  second launch handed over in $(((t1 - t0) / 1000000)) ms"
  # The first instance runs a hand-over's callback on its UI thread before it reads the next one:
  # its answer to a later launch shows it has handled the second launch and is still there.
  timeout 20 "$bin" >/dev/null 2>&1 || fail "first instance ended after the second launch (a later launch: exit code $?)"
  kill -0 "$pid" 2>/dev/null || fail "first instance ended after the second launch"
  logs | grep -q "start_scan path=" && fail "the second launch started a scan"
  kill "$pid"; wait "$pid" 2>/dev/null
  ;;
close-hides)
  start_bg
  main_window
  # A close request through the window manager (openbox closes on Alt+F4 with WM_DELETE_WINDOW).
  xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4
  wait_for 10 eval '! main_shown' || fail "main window still visible after close"
  kill -0 "$pid" 2>/dev/null || fail "closing the main window ended the program"
  # A second launch brings it back, in front and focused.
  timeout 20 "$bin" >/dev/null 2>&1 || fail "second launch failed"
  wait_for 10 main_shown || fail "second launch did not show the main window"
  wait_for 10 is_active "$wid" || fail "main window is not the active window"
  # Minimised behind another window: a second launch restores and focuses it.
  xdotool windowminimize --sync "$wid"
  xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN || fail "main window was not minimised"
  timeout 20 "$bin" >/dev/null 2>&1 || fail "third launch failed"
  wait_for 10 eval '! wm_state_has "$wid" _NET_WM_STATE_HIDDEN && is_active "$wid"'
  state=$(xprop -id "$wid" _NET_WM_STATE)
  grep -q _NET_WM_STATE_HIDDEN <<<"$state" && fail "main window still minimised: $state"
  grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$state" && fail "main window left out of the task bar: $state"
  grep -q _NET_WM_STATE_ABOVE <<<"$state" && fail "main window left always on top: $state"
  [[ $(xdotool getactivewindow 2>/dev/null) == "$wid" ]] || fail "restored main window is not active"
  kill "$pid"; wait "$pid" 2>/dev/null
  ;;
tray)
  start_bg
  tray_icon
  wait_loaded
  cx=$((ix + iw / 2)) cy=$((iy + ih / 2))
  right_click_tray "$cx" "$cy" || fail "a right click on the tray icon did nothing"
  popup=""
  for _ in $(seq 1 30); do
    popup=$(xdotool search --onlyvisible --name '^OrvaneTrayMenu$' 2>/dev/null | head -n1)
    [[ -n $popup ]] && break
    sleep 0.1
  done
  [[ -n $popup ]] || fail "right click showed no pop-up"
  wait_for 5 popup_fitted "$cy"
  screen_w=$(xdpyinfo | sed -nE 's/.*dimensions: *([0-9]+)x.*/\1/p')
  echo "  pop-up ${pw}x${ph} at $px,$py; cursor at $cx,$cy"
  ((px + pw <= screen_w && px >= cx - pw - 8 && px <= cx)) || fail "pop-up not beside the cursor: $geo"
  ((py >= cy - 40 && py <= cy + 40)) || fail "pop-up not at the cursor's height: $geo"
  ((py == cy + 108 - ph)) || fail "pop-up top at $py, not $((cy + 108 - ph)) (bottom edge kept once)"
  has "show_tray_menu invoked"
  import -window root "$art/tray-popup.png" 2>/dev/null || true
  # The pop-up holds the focus, so a click elsewhere hides it (its page hides on blur).
  [[ $(xdotool getactivewindow 2>/dev/null) == "$popup" ]] || fail "the pop-up did not get the focus"
  xdotool mousemove 60 1000 click 1
  wait_for 5 eval '! popup_shown' || fail "a click elsewhere left the pop-up open"
  right_click_tray "$cx" "$cy" || fail "the second right click did nothing"
  wait_for 3 popup_shown || fail "the second right click showed no pop-up"
  wait_for 5 popup_fitted "$cy" || fail "the pop-up shown again was not fitted: $geo"
  # Quit is the menu's last item.
  xdotool mousemove --window "$popup" 40 $((ph - 27)) click 1
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "Quit did not end the program"
  wait "$pid"
  rc=$?
  [[ $rc -eq 0 ]] || fail "exit code $rc after Quit"
  has "app exit requested code=Some(0)"
  has "app exit"
  logs | grep -q 'tray-menu webview stale' && fail "the pop-up's page was found stale"
  no_criticals
  ;;
title-bar)
  # The page's title bar carries the drag marker: dragging moves the window, a double click
  # toggles maximize.
  start_bg
  main_window
  wait_loaded
  pos() { xdotool getwindowgeometry "$wid" | sed -nE 's/.*Position: (-?[0-9]+),(-?[0-9]+).*/\1 \2/p'; }
  read -r x0 y0 < <(pos)
  xdotool mousemove --window "$wid" 300 22 mousedown 1
  for _ in 1 2 3 4 5; do sleep 0.1; xdotool mousemove_relative 20 16; done
  sleep 0.3
  xdotool mouseup 1
  moved() { read -r x1 y1 < <(pos); ((x1 > x0 + 40 && y1 > y0 + 30)); }
  wait_for 5 moved || fail "drag did not move the window: $x0,$y0 -> $x1,$y1"
  xdotool mousemove --window "$wid" 300 22 click --repeat 2 --delay 80 1
  wait_for 5 wm_state_has "$wid" _NET_WM_STATE_MAXIMIZED_HORZ || fail "double click did not maximize"
  # The next double click comes more than twice the double-click time after the first one (GDK
  # counts a press within that as a triple click), so it is a double click of its own.
  sleep 1
  xdotool mousemove --window "$wid" 300 22 click --repeat 2 --delay 80 1
  wait_for 5 eval '! wm_state_has "$wid" _NET_WM_STATE_MAXIMIZED_HORZ' || fail "double click did not restore"
  kill "$pid"; wait "$pid" 2>/dev/null
  ;;
tray-recovery)
  # The pop-up's web process hangs (stopped): the next right click finds the page silent, and after
  # 3 s the pop-up is built anew, with a web process of its own, and shown at the cursor once its
  # new page has loaded; that page answers the following shows.
  start_bg
  tray_icon
  wait_loaded
  web=$(pgrep -P "$pid" -f WebKitWebProcess | head -n1)
  [[ -n $web ]] || fail "no web process"
  kill -STOP "$web"
  trap 'kill -CONT "$web" 2>/dev/null' EXIT
  right_click_tray $((ix + 5)) $((iy + 10)) || fail "a right click on the tray icon did nothing"
  for _ in $(seq 1 60); do
    logs | grep -q "tray-menu window recreated after webview failure" && break
    sleep 0.1
  done
  popup=""
  for _ in $(seq 1 40); do
    popup=$(xdotool search --onlyvisible --name '^OrvaneTrayMenu$' 2>/dev/null | head -n1)
    [[ -n $popup ]] && break
    sleep 0.1
  done
  [[ $(count "tray-menu webview stale (no heartbeat since show at ") -eq 1 ]] || fail "expected one stale line"
  has "tray-menu window recreated after webview failure"
  [[ -n $popup ]] || fail "the re-created pop-up is not shown"
  others=$(pgrep -P "$pid" -f WebKitWebProcess | grep -vx "$web")
  [[ -n $others ]] || fail "the re-created pop-up shares the stopped web process"
  # The new page answers: a further show finds no stale page.
  xdotool mousemove 60 1000 click 1
  wait_for 5 eval '! popup_shown' || fail "a click elsewhere left the re-created pop-up open"
  right_click_tray $((ix + 5)) $((iy + 10)) || fail "the right click after the recovery did nothing"
  sleep 3.5
  [[ $(count "tray-menu webview stale (no heartbeat since show at ") -eq 1 ]] || fail "the re-created pop-up does not answer"
  kill -CONT "$web"
  kill "$pid"; wait "$pid" 2>/dev/null
  ;;
tray-after-kill)
  # The shared web process is killed: both pages are loaded again, and the pop-up answers its next
  # show without being re-created.
  start_bg
  tray_icon
  wait_loaded
  web=$(pgrep -P "$pid" -f WebKitWebProcess | head -n1)
  [[ -n $web ]] || fail "no web process"
  before=$(count "on_page_load fired (autoscan bridge)")
  kill -KILL "$web"
  reloaded() { (($(count "on_page_load fired (autoscan bridge)") >= before + 4)); }
  wait_for 10 reloaded || fail "the pages did not load again"
  has "the web process of window \`main\` crashed; loading its page again"
  has "the web process of window \`tray-menu\` crashed; loading its page again"
  right_click_tray $((ix + 5)) $((iy + 10)) || fail "a right click on the tray icon did nothing"
  sleep 3.5
  logs | grep -q 'tray-menu webview stale' && fail "the pop-up's page did not answer after the reload"
  [[ -n $(xdotool search --onlyvisible --name '^OrvaneTrayMenu$' 2>/dev/null) ]] || fail "the pop-up is not shown"
  kill "$pid"; wait "$pid" 2>/dev/null
  ;;
tray-busy-wm)
  # The window manager and the web process stall for a second right after the show, as on a busy
  # machine: the page's fit comes late and before the window manager has placed the pop-up, which
  # until then still reads as the top-left corner. The fit keeps the bottom edge of the placement.
  start_bg
  tray_icon
  wait_loaded
  cx=$((ix + iw / 2)) cy=$((iy + ih / 2))
  wm=$(cat "$ORV_SCRATCH/wm.pid")
  web=$(pgrep -P "$pid" -f WebKitWebProcess | tr '\n' ' ')
  [[ -n $web ]] || fail "no web process"
  xdotool mousemove "$cx" "$cy"
  sleep 0.2
  before=$(count "show_tray_menu invoked")
  # The pop-up opens on the button's release, which goes to the icon's own window: pressed while
  # the window manager runs, released while it is stopped.
  xdotool mousedown 3
  sleep 0.3
  # shellcheck disable=SC2086
  kill -STOP "$wm" $web
  xdotool mouseup 3
  sleep 0.8
  # shellcheck disable=SC2086
  kill -CONT $web
  sleep 0.4
  kill -CONT "$wm"
  (($(count "show_tray_menu invoked") > before)) || fail "a right click on the tray icon did nothing"
  wait_for 5 popup_shown || fail "the pop-up is not shown"
  popup=$(xdotool search --onlyvisible --name '^OrvaneTrayMenu$' 2>/dev/null | head -n1)
  wait_for 5 popup_fitted "$cy"
  echo "  pop-up at $px,$py, height $ph; cursor at $cx,$cy"
  ((px >= cx - 220 && px <= cx)) || fail "pop-up not beside the cursor: $geo"
  ((py == cy + 108 - ph)) || fail "pop-up top at $py, not $((cy + 108 - ph)): $geo"
  kill "$pid"; wait "$pid" 2>/dev/null
  ;;
lossy-rescan)
  # Two folders whose names differ only in a byte that is not UTF-8 show as one text (same\uFFFD).
  # "Rescan this folder" on either tile scans that very folder: the summary has its own bytes. The
  # address box then holds the rescan's path as text (lossy, or ending in a blank for "trail "
  # beside "trail"); Enter on it scans that same folder once more.
  lossy=$ORV_SCRATCH/lossy trail=$ORV_SCRATCH/trail
  mkdir -p "$lossy/$(printf 'same\xff')" "$lossy/$(printf 'same\xfe')" "$trail/trail " "$trail/trail"
  head -c 600000 /dev/zero >"$lossy/$(printf 'same\xff')/big"
  head -c 400000 /dev/zero >"$lossy/$(printf 'same\xfe')/small"
  head -c 600000 /dev/zero >"$trail/trail /big"
  head -c 400000 /dev/zero >"$trail/trail/small"
  logged() { logs | grep -qF -- "$1"; }
  # The window's pixel at X Y is the blue of a folder tile (and not the page, a menu or a tooltip).
  blue_at() {
    import -window "$wid" "$ORV_SCRATCH/shot.png" 2>/dev/null || return 1
    (($(convert "$ORV_SCRATCH/shot.png" -format "%[fx:int(255*(p{$1,$2}.b-p{$1,$2}.r))]" info:) > 60))
  }
  # In the 1100 x 750 window the larger folder (same\xff, "trail ") is the left tile, the smaller the
  # right one.
  for row in "$lossy 300 600000" "$lossy 800 400000" "$trail 300 600000"; do
    read -r dir x want <<<"$row"
    rm -f "$XDG_DATA_HOME"/com.orv.analyzer/logs/orvane.log.*
    start_bg --autoscan "$dir"
    main_window
    wait_for 20 logged "scan summary epoch=1 bytes=1000000 " || fail "the first scan did not end"
    wait_for 10 blue_at "$x" 400 || fail "no folder tile at $x,400"
    xdotool mousemove --window "$wid" "$x" 400 click 3
    # The menu opens at the pointer; its fourth entry, "Rescan this folder", is 110 px lower.
    wait_for 5 eval '! blue_at $((x + 60)) 510' || fail "no context menu at $x,400"
    xdotool mousemove --window "$wid" $((x + 60)) 510 click 1
    wait_for 20 logged "scan summary epoch=2 " || fail "no rescan from the tile at $x,400"
    logged "scan summary epoch=2 bytes=$want " || fail "the tile at $x,400 rescanned another folder: $(logs | grep 'summary epoch=2')"
    # The page has shown the rescan (its one file tile is grey), so the box holds its path.
    wait_for 10 eval '! blue_at $x 400' || fail "the map at $x,400 did not show the rescan"
    # Enter on the unchanged address box (the toolbar right of its buttons, below the title bar).
    xdotool mousemove --window "$wid" 800 67 click 1 key Return
    wait_for 20 logged "scan summary epoch=3 " || fail "Enter on the address box at $x,400 started no scan"
    logged "scan summary epoch=3 bytes=$want " || fail "Enter on the address box at $x,400 scanned another folder: $(logs | grep 'summary epoch=3')"
    kill "$pid"; wait "$pid" 2>/dev/null
  done
  ;;
unmount-after-scan)
  # A scanned drive can be ejected while the program runs: once its scan has ended, a plain
  # umount of it succeeds (nothing of it is held open for the tree). In a mount namespace of its
  # own, so that the mount goes with the case whatever happens.
  if [[ -z ${ORV_OWN_MOUNTS:-} ]]; then
    ORV_OWN_MOUNTS=1 exec unshare -m bash "$0" "$@"
  fi
  stick=$ORV_SCRATCH/stick
  mkdir -p "$stick"
  if ! mount -t tmpfs none "$stick" 2>/dev/null; then
    echo "  $case_name: left out, no mounts here" >&2
    exit 0
  fi
  mkdir -p "$stick/a/b"
  head -c 1234 /dev/zero >"$stick/a/b/f"
  start_bg --autoscan "$stick"
  main_window
  wait_for 20 eval 'logs | grep -qF "scan summary epoch=1 bytes=1234 "' || fail "the scan did not end"
  # The scan's threads end just after its summary.
  wait_for 5 umount "$stick" 2>/dev/null || fail "the scanned file system stays busy: $(umount "$stick" 2>&1)"
  kill -0 "$pid" || fail "the program ended"
  kill "$pid"; wait "$pid" 2>/dev/null
  ;;
*)
  fail "unknown case"
  ;;
esac
exit 0
