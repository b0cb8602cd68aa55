#!/usr/bin/env bash
# End to end through the main page: the real orvane on a virtual X display, driven the way a person
# would (xdotool), checked by its log, its exit code and screenshots (kept in <build>/artifacts/).
#   autoscan   --autoscan draws the tree: the canvas shows tiles, not the welcome view
#   smoke      --smoke exits 0 with the fixture's totals; the page sent no ERR:/REJ: line
#   typed      a path typed into the address box scans it; Export writes the reports
#   web-killed       the main page's web process killed while the scan runs, is paused, has finished
#                    or was stopped: the page comes back with the scan, its path, status, pause and
#                    progress
#   no-context-menu  a right click outside the treemap opens no web view menu
#   dark-start       a dark page's window starts in the page's colour on the next start
#   resize-edge      leaving the map through any of the four edge strips hides its tooltip; the
#                    lower-right corner resizes the frameless window; the map fills the new room
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Case mode: run inside tests/host/with_display.sh (own display, HOME and XDG folders).
if [[ ${1:-} == --case ]]; then
  case_name=$2 bin=$3 fixture=$4 art=$5
  logs() { cat "$XDG_DATA_HOME"/com.orv.analyzer/logs/orvane.log.* 2>/dev/null; }
  fail() {
    echo "  $case_name: $*" >&2; echo "  --- log:" >&2; logs | grep -v 'orv_app::scan' | tail -n 30 >&2
    [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
    [[ -n ${hold_pid:-} ]] && kill "$hold_pid" 2>/dev/null
    wait_helpers
    exit 1
  }
  want_files=$(find "$fixture" -type f | wc -l)
  want_bytes=$(find "$fixture" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')
  no_page_errors() {
    local bad
    bad=$(logs | grep -E 'frontend: (ERR|REJ): ' | head -n 5)
    [[ -z $bad ]] || fail "the page reported errors: $bad"
  }
  wait_log() {  # wait_log TEXT SECONDS
    for _ in $(seq 1 $(($2 * 10))); do logs | grep -qF -- "$1" && return 0; sleep 0.1; done
    fail "log lacks: $1"
  }
  main_window() {
    local w=""
    for _ in $(seq 1 100); do
      w=$(xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null | head -n1)
      [[ -n $w ]] && break
      sleep 0.1
    done
    [[ -n $w ]] || fail "no visible main window"
    echo "$w"
  }
  # Share of the canvas area painted in the welcome view's background (the page background of
  # the dark or the light theme): ~0.9 with the welcome view, ~0 with tiles.
  welcome_share() {
    convert "$1" -crop 1000x500+50+150 +repage -fuzz 1% -fill white -opaque '#14161b' -opaque '#eef2f7' \
      -fill black +opaque white -format '%[fx:mean]' info:
  }
  # Share of the canvas area (or of the area WxH+X+Y given) painted in a colour (the tiles are; the
  # page backgrounds and a window whose page has not painted yet are grey): ~0.9 with tiles, ~0
  # otherwise.
  tile_share() {
    convert "$1" -crop "${2:-1000x500+50+150}" +repage -colorspace HCL -channel G -separate +channel -threshold 15% \
      -format '%[fx:mean]' info:
  }
  # shot_until WID FILE below|above LIMIT: screenshots the window (up to ~10 s) until the welcome
  # share is below or above LIMIT; false when it never is (the last screenshot stays). "below"
  # also asks for tiles, so a window that shows nothing yet does not pass for one that shows them.
  shot_until() {
    local share tiles=-
    for _ in $(seq 1 20); do
      import -window "$1" "$2" 2>/dev/null || { sleep 0.5; continue; }
      share=$(welcome_share "$2")
      if [[ $3 == below ]]; then
        tiles=$(tile_share "$2")
        awk -v s="$share" -v l="$4" -v t="$tiles" 'BEGIN { exit !(s < l && t > 0.5) }' && return 0
      else awk -v s="$share" -v l="$4" 'BEGIN { exit !(s > l) }' && return 0; fi
      sleep 0.5
    done
    echo "  welcome share $share, tile share $tiles" >&2
    return 1
  }
  # band_differ A B GEOMETRY: how many pixels of that part differ between two screenshots.
  band_differ() {
    convert "$1" -crop "$3" +repage "$ORV_SCRATCH/band-a.png" && convert "$2" -crop "$3" +repage "$ORV_SCRATCH/band-b.png" &&
      compare -metric AE -fuzz 8% "$ORV_SCRATCH/band-a.png" "$ORV_SCRATCH/band-b.png" null: 2>&1 | awk '{print int($1)}'
  }
  start_bg() {
    "$bin" "$@" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err" &
    pid=$!
  }
  # The web view's helper processes outlive the program for a moment; wait until the ones of this
  # run are gone, so the display wrapper can remove the run's folders.
  wait_helpers() {
    local busy p
    for _ in $(seq 1 50); do
      busy=0
      for p in $(pgrep -f 'WebKit(Web|Network|GPU)Process' 2>/dev/null); do
        grep -qzF "ORV_SCRATCH=$ORV_SCRATCH" "/proc/$p/environ" 2>/dev/null && busy=1
      done
      ((busy)) || return 0
      sleep 0.1
    done
  }
  stop_bg() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; wait_helpers; }
  # The viewable pop-up menu windows on the display (a web view's context menu is one).
  popup_menus() {
    local id
    for id in $(xwininfo -root -children | sed -nE 's/^ +(0x[0-9a-f]+) .*/\1/p'); do
      xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' || continue
      xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_POPUP_MENU' && echo "$id"
    done
  }

  case $case_name in
  autoscan)
    start_bg --autoscan "$fixture"
    wid=$(main_window)
    wait_log "scan summary epoch=1 bytes=$want_bytes files=$want_files " 20
    shot_until "$wid" "$art/page-autoscan.png" below 0.2 || { stop_bg; fail "the canvas shows no tiles"; }
    no_page_errors
    stop_bg
    ;;
  smoke)
    timeout 60 "$bin" --smoke "$fixture" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err"
    rc=$?
    wait_helpers
    [[ $rc -eq 0 ]] || fail "exit code $rc"
    # The page's line (smoke_done) or the pump's, whichever ends the run: one line on stdout.
    lines=$(grep -c '^SMOKE_RESULT ' "$ORV_SCRATCH/out")
    [[ $lines -eq 1 ]] || fail "$lines SMOKE_RESULT lines on stdout"
    result=$(grep '^SMOKE_RESULT ' "$ORV_SCRATCH/out")
    grep -q "\"bytes\":$want_bytes" <<<"$result" || fail "wrong bytes: $result"
    grep -q "\"files\":$want_files" <<<"$result" || fail "wrong files: $result"
    no_page_errors
    ;;
  typed)
    # The file manager that Export opens is a stub that records what it was asked to show.
    mkdir -p "$ORV_SCRATCH/bin"
    printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$ORV_SCRATCH" >"$ORV_SCRATCH/bin/xdg-open"
    chmod +x "$ORV_SCRATCH/bin/xdg-open"
    export PATH="$ORV_SCRATCH/bin:$PATH"
    # A fresh account: no user-dirs.dirs and no Documents folder yet; the export makes ~/Documents.
    rm -f "$XDG_CONFIG_HOME/user-dirs.dirs"
    rmdir "$HOME/Documents"
    start_bg
    wid=$(main_window)
    shot_until "$wid" "$art/page-welcome.png" above 0.5 || { stop_bg; fail "no welcome view at start"; }
    sleep 1  # the drive cards
    # The address box sits in the toolbar's free middle; Enter starts the scan.
    xdotool mousemove --window "$wid" 700 67 click 1
    xdotool type --delay 5 "$fixture"
    xdotool key Return
    wait_log "start_scan path=$fixture epoch=1" 10
    wait_log "scan summary epoch=1 bytes=$want_bytes files=$want_files " 20
    shot_until "$wid" "$art/page-scanned.png" below 0.2 || { stop_bg; fail "the canvas shows no tiles after the scan"; }
    # Export (the fourth toolbar button) writes the HTML and CSV reports into Documents.
    xdotool mousemove --window "$wid" 228 67 click 1
    for _ in $(seq 1 50); do compgen -G "$HOME/Documents/Orvane-Report-*.html" >/dev/null && break; sleep 0.1; done
    compgen -G "$HOME/Documents/Orvane-Report-*.html" >/dev/null || { stop_bg; fail "no HTML report after Export"; }
    compgen -G "$HOME/Documents/Orvane-Report-*.csv" >/dev/null || { stop_bg; fail "no CSV report after Export"; }
    for _ in $(seq 1 30); do [[ -s $ORV_SCRATCH/opened ]] && break; sleep 0.1; done
    grep -q "Documents" "$ORV_SCRATCH/opened" 2>/dev/null || { stop_bg; fail "Export did not show the report's folder: $(cat "$ORV_SCRATCH/opened" 2>/dev/null)"; }
    # A second export never replaces the first one's files (within the same second it is " (2)").
    xdotool mousemove --window "$wid" 228 67 click 1
    for _ in $(seq 1 50); do (($(compgen -G "$HOME/Documents/Orvane-Report-*.html" | wc -l) == 2)) && break; sleep 0.1; done
    (($(compgen -G "$HOME/Documents/Orvane-Report-*.html" | wc -l) == 2)) || { stop_bg; fail "the second export: $(ls "$HOME/Documents")"; }
    (($(compgen -G "$HOME/Documents/Orvane-Report-*.csv" | wc -l) == 2)) || { stop_bg; fail "the second export: $(ls "$HOME/Documents")"; }
    sleep 0.5  # the toast fades in
    import -window "$wid" "$art/page-exported.png" || true
    no_page_errors
    stop_bg
    ;;
  web-killed)
    # The main page's web process is killed: the page is loaded again and takes the scan up again,
    # so the canvas shows the tiles once more, and the toolbar (Pause or Resume), the address box,
    # the status line and the progress bar read as they did before. By the scan's state then:
    #   running    still walking (one folder's opening held): Pause shown; the scan ends as it would
    #   paused     paused: Resume shown; one click on it resumes the scan, which ends
    #   finished   over: status and full bar as before
    #   cancelled  stopped: status and empty bar as before
    # The holder keeps every opening of the folder it is given waiting until it ends.
    gcc -x c -o "$ORV_SCRATCH/hold" - <<'C' || fail "cannot build the folder holder"
#include <fcntl.h>
#include <stdio.h>
#include <sys/fanotify.h>
#include <unistd.h>
int main(int argc, char** argv) {  /* holds every opening of argv[1] until the holder ends */
  int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || argc < 2 || fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, argv[1]) != 0) {
    perror("fanotify");
    return 1;
  }
  puts("ready");
  fflush(stdout);
  for (;;) pause();  /* its end answers every held opening: allowed */
}
C
    release() { [[ -n ${hold_pid:-} ]] && { kill "$hold_pid" 2>/dev/null; wait "$hold_pid" 2>/dev/null; }; hold_pid=""; }
    # shot_changed BASE FILE BAND: screenshots into FILE (up to ~5 s) until BAND differs from BASE.
    shot_changed() {
      for _ in $(seq 1 20); do
        import -window "$wid" "$2" 2>/dev/null && (($(band_differ "$1" "$2" "$3") > 40)) && return 0
        sleep 0.25
      done
      return 1
    }
    for state in running paused finished cancelled; do
      tree=$ORV_SCRATCH/tree-$state
      cp -r "$fixture" "$tree"
      mkdir "$tree/held"
      head -c 70000 /dev/zero >"$tree/held/inside.bin"
      tree_bytes=$(find "$tree" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')
      tree_files=$(find "$tree" -type f | wc -l)
      summary="scan summary epoch=1 bytes=$tree_bytes files=$tree_files "
      if [[ $state != finished ]]; then
        "$ORV_SCRATCH/hold" "$tree/held" >"$ORV_SCRATCH/hold.out" 2>&1 &
        hold_pid=$!
        for _ in $(seq 1 50); do grep -q ready "$ORV_SCRATCH/hold.out" && break; kill -0 "$hold_pid" 2>/dev/null || break; sleep 0.1; done
        grep -q ready "$ORV_SCRATCH/hold.out" || fail "$state: cannot hold a folder: $(cat "$ORV_SCRATCH/hold.out")"
      fi
      start_bg --autoscan "$tree"
      wid=$(main_window)
      xdotool windowsize --sync "$wid" 1150 780
      before=$art/page-before-kill-$state.png after=$art/page-after-kill-$state.png
      # The status line alone while the scan runs: its bar grows with the time the page follows it.
      status_band=500x24+0+754
      case $state in
      finished)
        wait_log "$summary" 20
        shot_until "$wid" "$before" below 0.2 || { stop_bg; fail "$state: the canvas shows no tiles"; }
        ;;
      running | paused)
        wait_log "start_scan path=$tree epoch=1" 10
        shot_until "$wid" "$before" below 0.2 || { stop_bg; fail "$state: the canvas shows no tiles"; }
        status_band=200x24+0+754
        if [[ $state == paused ]]; then
          # Pause: the button turns into Resume.
          cp "$before" "$ORV_SCRATCH/running.png"
          # The pointer goes on to the legend, so no hover or tool tip is in the picture.
          xdotool mousemove --window "$wid" 100 67 click 1 mousemove --window "$wid" 1000 766
          shot_changed "$ORV_SCRATCH/running.png" "$before" 60x36+60+48 || { stop_bg; fail "$state: Pause did not turn into Resume"; }
        fi
        ;;
      cancelled)
        wait_log "start_scan path=$tree epoch=1" 10
        shot_until "$wid" "$ORV_SCRATCH/scanning.png" below 0.2 || { stop_bg; fail "$state: the canvas shows no tiles"; }
        # Stop, then the held folder is let go so that the walk can end.
        xdotool mousemove --window "$wid" 166 67 click 1 mousemove --window "$wid" 1000 766
        release
        wait_log "cancelled=true" 10
        shot_changed "$ORV_SCRATCH/scanning.png" "$before" 200x24+0+754 || { stop_bg; fail "$state: the status line did not change"; }
        ;;
      esac
      web=$(pgrep -P "$pid" -f WebKitWebProcess | head -n1)
      [[ -n $web ]] || { stop_bg; fail "$state: no web process"; }
      kill -KILL "$web"
      wait_log "the web process of window \`main\` crashed; loading its page again" 10
      # A new size needs a new frame, which only a live page paints: narrower, the same height.
      xdotool windowsize --sync "$wid" 1120 780
      shot_until "$wid" "$after" below 0.2 || { stop_bg; fail "$state: the page did not show the scan again"; }
      # As before: the toolbar's buttons and the address box's start, the status line and the
      # progress bar's start (the bar and the box are as wide as the window lets them be).
      changed=""
      for band in 450x36+0+48 250x36+550+48 "$status_band"; do
        for _ in $(seq 1 20); do
          differ=$(band_differ "$before" "$after" "$band")
          ((differ < 40)) && break
          sleep 0.5
          import -window "$wid" "$after" 2>/dev/null
        done
        ((differ < 40)) || changed+=" $band ($differ pixels differ)"
      done
      [[ -z $changed ]] || { stop_bg; fail "$state: the reloaded page does not read as before:$changed"; }
      case $state in
      running)
        release
        wait_log "$summary" 10
        ;;
      paused)
        # One click on Resume goes on with the walk.
        release
        xdotool mousemove --window "$wid" 100 67 click 1
        wait_log "$summary" 10
        ;;
      esac
      no_page_errors
      stop_bg
      release
      rm -f "$XDG_DATA_HOME"/com.orv.analyzer/logs/orvane.log.*
    done
    ;;
  no-context-menu)
    # A right click outside the treemap (here: the status bar) opens no menu of the web view's.
    start_bg
    wid=$(main_window)
    shot_until "$wid" "$art/page-welcome-menu.png" above 0.5 || { stop_bg; fail "no welcome view at start"; }
    xdotool mousemove --window "$wid" 1000 735 sleep 0.2 click 3
    sleep 0.8
    import -window root "$art/page-right-click.png" 2>/dev/null || true
    menus=$(popup_menus)
    [[ -z $menus ]] || { stop_bg; fail "a right click opened a menu: $menus"; }
    stop_bg
    ;;
  dark-start)
    # Once the page has shown its (dark) background, later starts give the window that colour from
    # the first frame: until the page paints, the window is either not drawn yet (black) or the
    # kept page colour, never the toolkit's own window colour or white.
    timeout 60 "$bin" --smoke "$fixture" >"$ORV_SCRATCH/out" 2>"$ORV_SCRATCH/err"
    wait_helpers
    kept=$(sed -nE 's/^rgb\(([0-9]+),([0-9]+),([0-9]+)\)$/\1,\2,\3/p' "$XDG_DATA_HOME/com.orv.analyzer/page-background" 2>/dev/null)
    [[ -n $kept ]] || fail "the page background was not kept"
    start_bg
    wrong="" plain=0
    for i in $(seq 1 40); do
      w=$(xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null | head -n1)
      [[ -n $w ]] || { sleep 0.02; continue; }
      import -window "$w" "$ORV_SCRATCH/early.png" 2>/dev/null || continue
      # One colour all over: nothing of the page yet.
      read -r sd rgb < <(convert "$ORV_SCRATCH/early.png" -format \
        '%[fx:standard_deviation] %[fx:round(255*mean.r)],%[fx:round(255*mean.g)],%[fx:round(255*mean.b)]\n' info:)
      awk -v s="$sd" 'BEGIN { exit !(s < 0.002) }' || break
      plain=$((plain + 1))
      if [[ $rgb != "0,0,0" && $rgb != "$kept" ]]; then
        wrong=$rgb
        cp "$ORV_SCRATCH/early.png" "$art/page-wrong-start.png"
        break
      fi
    done
    echo "  $plain plain frames before the page painted"
    [[ -z $wrong ]] || { stop_bg; fail "the starting window showed rgb($wrong), not the kept rgb($kept)"; }
    stop_bg
    ;;
  resize-edge)
    # The frameless window's edge strips let the page see the pointer leave; its lower-right corner
    # shows the corner's resize cursor and resizes the window; the map lays out again over the new
    # room. Maximised, the edges are gone.
    gcc -x c -o "$ORV_SCRATCH/cursor" - $(pkg-config --cflags --libs x11 xfixes) <<'C' || fail "cannot build the cursor probe"
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>
int main(void) {  /* the name of the cursor on the screen */
  Display* d = XOpenDisplay(NULL);
  XFixesCursorImage* c = d ? XFixesGetCursorImage(d) : NULL;
  if (!c) return 1;
  puts(c->name ? c->name : "");
  return 0;
}
C
    cursor_until() {  # cursor_until is|not NAME: waits (up to 5 s) until the cursor is or is not NAME
      local now
      for _ in $(seq 1 50); do
        now=$("$ORV_SCRATCH/cursor")
        [[ ($1 == is && $now == "$2") || ($1 == not && $now != "$2") ]] && { echo "$now"; return 0; }
        sleep 0.1
      done
      echo "$now"
      return 1
    }
    size() { xdotool getwindowgeometry "$wid" | sed -nE 's/.*Geometry: ([0-9]+)x([0-9]+).*/\1 \2/p'; }
    start_bg --autoscan "$fixture"
    wid=$(main_window)
    wait_log "scan summary epoch=1 bytes=$want_bytes files=$want_files " 20
    shot_until "$wid" "$art/page-before-resize.png" below 0.2 || { stop_bg; fail "the canvas shows no tiles"; }
    # Leaving the map through any of the four strips is a leave like any other: the tooltip and
    # the hover outline go. The window stands clear of the screen's edges, so the pointer can go
    # on past each strip; it jumps from a tile into the strip, then out of the window.
    xdotool windowmove --sync "$wid" 300 150
    read -r w0 h0 < <(size)
    read -r wx wy < <(xdotool getwindowgeometry "$wid" | sed -nE 's/.*Position: (-?[0-9]+),(-?[0-9]+).*/\1 \2/p')
    xdotool mousemove $((wx - 40)) $((wy + h0 / 2))
    whole=${w0}x$h0+0+0
    # window_until same|differs LIMIT NAME: screenshots (up to ~5 s) until it differs from the
    # untouched window in fewer (same) or more (differs) pixels than LIMIT.
    window_until() {
      local d
      for _ in $(seq 1 20); do
        if import -window "$wid" "$art/$3" 2>/dev/null; then
          d=$(band_differ "$ORV_SCRATCH/untouched.png" "$art/$3" "$whole")
          [[ $1 == same ]] && ((d < $2)) && return 0
          [[ $1 == differs ]] && ((d > $2)) && return 0
        fi
        sleep 0.25
      done
      echo "  $d pixels differ" >&2
      return 1
    }
    import -window "$wid" "$ORV_SCRATCH/untouched.png" || { stop_bg; fail "no screenshot"; }
    for side in left right top bottom; do
      case $side in
      left) tile="40 $((h0 / 2))" strip="2 $((h0 / 2))" out="-40 $((h0 / 2))" ;;
      right) tile="$((w0 - 40)) $((h0 / 2))" strip="$((w0 - 3)) $((h0 / 2))" out="$((w0 + 40)) $((h0 / 2))" ;;
      top) tile="$((w0 / 2)) 160" strip="$((w0 / 2)) 2" out="$((w0 / 2)) -40" ;;
      bottom) tile="$((w0 / 2)) $((h0 - 60))" strip="$((w0 / 2)) $((h0 - 3))" out="$((w0 / 2)) $((h0 + 40))" ;;
      esac
      read -r tx ty <<<"$tile"; read -r sx sy <<<"$strip"; read -r ox oy <<<"$out"
      xdotool mousemove $((wx + tx)) $((wy + ty))
      window_until differs 2000 "page-tooltip-$side.png" || { stop_bg; fail "no tooltip over the tile at $tile"; }
      xdotool mousemove $((wx + sx)) $((wy + sy))
      now=$(cursor_until not left_ptr) || { stop_bg; fail "the $side strip shows no resize cursor"; }
      xdotool mousemove $((wx + ox)) $((wy + oy))
      window_until same 40 "page-left-$side.png" || { stop_bg; fail "the tooltip stays after leaving through the $side strip"; }
    done
    read -r w0 h0 < <(size)
    xdotool mousemove --window "$wid" $((w0 - 2)) $((h0 - 2))
    now=$(cursor_until is bottom_right_corner) || { stop_bg; fail "the lower-right corner shows the cursor '$now'"; }
    xdotool mousedown 1
    for _ in 1 2 3 4 5; do xdotool sleep 0.05 mousemove_relative 30 20; done
    xdotool sleep 0.1 mouseup 1
    for _ in $(seq 1 50); do [[ $(size) == "$((w0 + 150)) $((h0 + 100))" ]] && break; sleep 0.1; done
    [[ $(size) == "$((w0 + 150)) $((h0 + 100))" ]] || { stop_bg; fail "dragging the corner made ${w0}x$h0 into $(size)"; }
    # The new room right of the old edge fills with tiles once the map has laid out again.
    room=130x300+$((w0 + 10))+250
    laid=0
    for _ in $(seq 1 20); do
      import -window "$wid" "$art/page-after-resize.png" 2>/dev/null &&
        awk -v t="$(tile_share "$art/page-after-resize.png" "$room")" 'BEGIN { exit !(t > 0.5) }' && { laid=1; break; }
      sleep 0.5
    done
    ((laid)) || { stop_bg; fail "the map did not lay out over the new room ($room)"; }
    # Maximised: no edge. The pointer first rests on a tile (the hand), so the cursor read at the
    # corner is the one shown there, not the last one.
    xdotool mousemove --window "$wid" 300 22 click --repeat 2 --delay 80 1
    for _ in $(seq 1 50); do xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ && break; sleep 0.1; done
    xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ || { stop_bg; fail "double click did not maximize"; }
    read -r wm hm < <(size)
    xdotool mousemove --window "$wid" $((wm / 2)) $((hm / 2))
    hand=$(cursor_until not left_ptr) || { stop_bg; fail "no tile cursor over the map"; }
    xdotool mousemove --window "$wid" $((wm - 2)) $((hm - 2))
    now=$(cursor_until not "$hand") || { stop_bg; fail "the cursor stayed '$hand' at the maximised corner"; }
    [[ $now != bottom_right_corner ]] || { stop_bg; fail "the maximised window still has a resize corner"; }
    no_page_errors
    stop_bg
    ;;
  *)
    fail "unknown case"
    ;;
  esac
  exit 0
fi

build=${ORV_BUILD_DIR:-$root/build/ci}
bin=$build/bin/orvane
[[ -x $bin ]] || { echo "55-gui-page: $bin is not built" >&2; exit 1; }
art=$build/artifacts
mkdir -p "$art"
display=$root/tests/host/with_display.sh

# A fixture whose tree shows as a few tiles.
fixture=$(mktemp -d /tmp/orv-page-fixture-XXXXXX)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/photos/2024" "$fixture/music" "$fixture/cache" "$fixture/docs"
head -c 400000 /dev/zero >"$fixture/photos/2024/a.jpg"
head -c 250000 /dev/zero >"$fixture/photos/b.jpg"
head -c 300000 /dev/zero >"$fixture/music/song.ogg"
head -c 150000 /dev/zero >"$fixture/cache/blob"
head -c 90000 /dev/zero >"$fixture/docs/notes.txt"
head -c 120000 /dev/zero >"$fixture/big.iso"

passed=0 failed=0
for name in autoscan smoke typed web-killed no-context-menu dark-start resize-edge; do
  opts=()
  [[ $name == smoke ]] && opts=(--no-wm)
  # The dark look: the system's dark preference, which the page's "system" theme follows.
  [[ $name == dark-start ]] && opts=(--dark)
  # Room to grow the window.
  [[ $name == resize-edge ]] && opts=(--screen 1920x1080x24)
  if "$display" "${opts[@]}" -- bash "${BASH_SOURCE[0]}" --case "$name" "$bin" "$fixture" "$art"; then
    echo "ok   page-$name"; passed=$((passed + 1))
  else
    echo "FAIL page-$name"; failed=$((failed + 1))
  fi
done

echo "55-gui-page: $passed passed, $failed failed"
((failed == 0))
