#!/usr/bin/env bash
# Opens a deliverable's editor in a real window under Xvfb, keeps a screenshot and closes it again.
#   windows.sh standalone PROGRAM ARTIFACT_DIR      the standalone program; closed with SIGINT
#   windows.sh lv2 BUNDLE ARTIFACT_DIR              jalv.gtk3 on a dummy JACK server; the host must
#                                                   keep playing while the editor shows, and SIGINT
#                                                   must end it cleanly
#   windows.sh vst3 BUNDLE ARTIFACT_DIR VST3HOST    dazive-vst3host; closed with SIGINT
#   windows.sh fallback PROGRAM ARTIFACT_DIR        the standalone program copied without its web
#                                                   view helper: its fallback message must not pass
#                                                   for the page
#   windows.sh reopen BUNDLE ARTIFACT_DIR VST3HOST  dazive-vst3host opens and closes the VST3 editor
#                                                   three times: one helper per opening, never two
#                                                   at once
#   windows.sh killed PROGRAM ARTIFACT_DIR          the standalone program killed with SIGKILL while
#                                                   the page shows: its helper must go too
#   windows.sh lv2_helper_dies BUNDLE ARTIFACT_DIR DYING_HELPER
#                                                   jalv.gtk3 whose web view helper is killed while
#                                                   the page shows (tests/webview/dying-helper.c):
#                                                   the host plays on, the editor shows its fallback
# Waits up to PAGE_WAIT_SEC (60) seconds for the instrument page to show, saves ARTIFACT_DIR/KIND.png
# (the host's window) and, after the program ended, checks that nothing it started is left: not its
# process group, not a process descending from it, not a process carrying this run's mark in its
# environment (the web view helper and WebKit's processes inherit it).
#
# EXPECT=page (the default) passes only when the page itself shows: a dazive-webview window is
# embedded, and its area is dark with at least PAGE_MIN_COLOURS (2000) distinct colours. The page
# has about 11000; a blank view has a handful, and the editor's fallback message (text and a button)
# about 500. EXPECT=window accepts any window that is not a single colour, for work on the hosts
# without the page.
set -Eeuo pipefail
trap 'echo "FAIL: windows.sh line $LINENO: $BASH_COMMAND exited with status $?" >&2' ERR
kind="$1"
target="$(realpath "$2")"
artifacts="$3"
expect="${EXPECT:-page}"
min_colours="${PAGE_MIN_COLOURS:-2000}"
wait_sec="${PAGE_WAIT_SEC:-60}"

# One X server per run, with a screen large enough for the 1400 x 900 editor and a host's frame.
if [ -z "${DAZIVE_WINDOWS_XVFB:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "FAIL: xvfb-run is missing: run scripts/setup.sh" >&2; exit 1; }
  exec xvfb-run -a -s '-screen 0 1600x1000x24 -nolisten tcp' env DAZIVE_WINDOWS_XVFB=1 bash "$0" "$@"
fi

work="$(mktemp -d)"
mark="DAZIVE_WINDOWS_RUN=$$-$RANDOM$RANDOM"
export "${mark?}"
# No session bus: GLib would otherwise autolaunch one that outlives the program.
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
source "$(dirname "${BASH_SOURCE[0]}")/../process-groups.sh"
cleanup() {
  end_groups
  for p in $(marked); do kill -KILL "$p" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || [ -x "$1" ] || fail "$1 is missing: run scripts/setup.sh"; }

# pids of all descendants of $1
descendants() {
  local c
  for c in $(pgrep -P "$1" || true); do
    echo "$c"
    descendants "$c"
  done
}

# The dazive-webview window, the largest of the helper's windows: "X Y W H" from the window tree.
# xwininfo fails when a window goes while it walks the tree (a host's or WebKit's short-lived
# windows); what it printed until then still counts, and the next look walks it again.
webview_window() {
  { xwininfo -root -tree 2>/dev/null || true; } |
    awk '/\("dazive-webview" / {
           g = ""; a = ""
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^[0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+$/) g = $i
             if ($i ~ /^[+-][0-9]+[+-][0-9]+$/) a = $i
           }
           if (g == "" || a == "") next
           split(g, s, /[x+-]/)
           if (s[1] * s[2] <= best) next
           best = s[1] * s[2]
           gsub(/\+/, " +", a); gsub(/-/, " -", a); split(a, o, " ")
           found = (o[1] + 0) " " (o[2] + 0) " " s[1] " " s[2]
         }
         END { if (found != "") print found }'
}

# distinct colours of an image, and the luminance (0-255) of its commonest colour
colours() { convert "$1" -format %k info:; }
commonest_luma() {
  convert "$1" -format %c histogram:info:- |
    awk -F'[:(,)]' '$1 + 0 > best { best = $1 + 0; luma = 0.2126 * $3 + 0.7152 * $4 + 0.0722 * $5 }
                    END { printf "%d\n", luma }'
}

# Takes a screenshot; sets `verdict` to empty when it shows what is expected, else to the reason.
shot="$work/shot.png"
region="$work/region.png"
look() {
  import -window root "$shot" 2>/dev/null || { verdict="no screenshot"; return; }
  # the host's window: the screen is black around it
  convert "$shot" -bordercolor black -border 1 -trim +repage "$work/window.png" 2>/dev/null
  if [ "$expect" = window ]; then
    local n
    n="$(colours "$work/window.png")"
    [ "$n" -gt 1 ] && verdict="" || verdict="the window is a single colour"
    return
  fi
  local geometry
  geometry="$(webview_window)"
  [ -n "$geometry" ] || { verdict="no dazive-webview window is embedded"; return; }
  read -r x y w h <<<"$geometry"
  [ "$w" -ge 200 ] && [ "$h" -ge 200 ] || { verdict="the web view is only ${w}x${h}"; return; }
  convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage "$region"
  local n luma
  n="$(colours "$region")"
  luma="$(commonest_luma "$region")"
  if [ "$n" -lt "$min_colours" ]; then
    verdict="the web view at ${w}x${h}+${x}+${y} shows $n colours (the page has at least $min_colours)"
  elif [ "$luma" -gt 60 ]; then
    verdict="the web view's commonest colour is light (luminance $luma): not the dark page"
  else
    verdict=""
    summary="web view ${w}x${h}+${x}+${y}: $n colours, commonest colour's luminance $luma"
  fi
}

keep_shot() {
  mkdir -p "$artifacts"
  cp "$work/window.png" "$artifacts/$kind.png" 2>/dev/null || true
}

# Starts the program in its own process group and looks until the page shows or `wait_sec` ran
# out, leaving the last reason in `verdict`; fails if the program ends meanwhile.
program_pid=""
log=""
ours=""
start_program() { # log, command...
  log="$1"
  shift
  HOME="$work" setsid "$@" >"$log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
}
open_and_wait() { # log, command...
  start_program "$@"
  local started
  started="$(date +%s%N)"
  local deadline=$((SECONDS + wait_sec))
  verdict="not looked yet"
  while [ "$SECONDS" -le "$deadline" ]; do
    sleep 0.5
    kill -0 "$program_pid" 2>/dev/null || fail "$kind ended before the page showed: $(tail -20 "$log")"
    look
    [ -z "$verdict" ] && break
  done
  shown_after="$((($(date +%s%N) - started) / 100000000))"
  shown_after="$((shown_after / 10)).$((shown_after % 10)) s"
  return 0
}

# The page must show, from a helper of this program, and still show a few seconds later.
open_and_look() { # log, command...
  open_and_wait "$@"
  [ -z "$verdict" ] || {
    keep_shot
    fail "$verdict after ${wait_sec} s (screenshot: $artifacts/$kind.png)
processes: $(ps -o pid=,stat=,etime=,time=,args= -p "$(descendants "$program_pid" | paste -sd,)" 2>/dev/null | cut -c1-160 || true)
log: $(tail -20 "$log")"
  }
  if [ "$expect" = page ]; then
    local helper="" p
    for p in $(pgrep -x dazive-webview || true); do
      grep -qzxF "$mark" "/proc/$p/environ" 2>/dev/null && helper="$p"
    done
    [ -n "$helper" ] || fail "the page shows, but not from a dazive-webview started by $kind: $(ps -o pid,ppid,pgid,args -g "$program_pid" || true)"
  fi
  # The page first shows while it connects; the screenshot is taken once it has been up a while,
  # and it must still be there.
  sleep 3
  look
  keep_shot
  [ -z "$verdict" ] || fail "the page went away: $verdict (screenshot: $artifacts/$kind.png)"
  echo "the page showed after $shown_after (${summary:-any window}); screenshot: $artifacts/$kind.png ($(identify -format '%wx%h' "$artifacts/$kind.png"))"
  ours="$(descendants "$program_pid" | tr '\n' ' ')"
}

# Ends the program with SIGINT, on which JUCE's message loop and jalv quit normally.
interrupt() {
  kill -INT "$program_pid"
  wait_end "$program_pid" 10
  [ "$status" -eq 0 ] || fail "$kind ended with status $status: $(tail -20 "$log")"
}

# Waits up to $2 seconds for the program to end; sets `status`.
wait_end() { # pid, seconds
  local _
  for _ in $(seq $(($2 * 10))); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && fail "$kind did not end within $2 s"
  status=0
  wait "$1" || status=$?
}

# Nothing of the program may be left a few seconds after it ended.
check_nothing_left() {
  local left="" tenths=0
  while [ "$tenths" -lt 50 ]; do
    left="$(
      pgrep -g "$program_pid" || true
      for p in $ours; do kill -0 "$p" 2>/dev/null && echo "$p"; done
      marked
    )"
    [ -z "$left" ] && break
    sleep 0.1
    tenths=$((tenths + 1))
  done
  [ -z "$left" ] || fail "left behind by $kind: $(ps -o pid=,pgid=,args= -p "$(sort -u <<<"$left" | paste -sd,)")"
  echo "nothing of $kind is left, $((tenths / 10)).$((tenths % 10)) s after it ended"
}

need import
need convert
need xwininfo
case "$kind" in
standalone)
  [ -x "$target" ] || fail "no program at $target"
  open_and_look "$work/standalone.log" "$target"
  interrupt
  check_nothing_left
  ;;
reopen)
  host="$(realpath "$4")"
  [ -x "$host" ] || fail "no VST3 host at $host"
  openings=3
  start_program "$work/vst3host.log" "$host" "$target" 8 "$openings"
  declare -A seen=()
  most=0
  deadline=$((SECONDS + openings * 40))
  while kill -0 "$program_pid" 2>/dev/null && [ "$SECONDS" -le "$deadline" ]; do
    helpers=0
    for p in $(pgrep -x dazive-webview || true); do
      grep -qzxF "$mark" "/proc/$p/environ" 2>/dev/null || continue
      seen[$p]=1
      helpers=$((helpers + 1))
    done
    [ "$helpers" -gt "$most" ] && most=$helpers
    ours="$ours $(descendants "$program_pid" | tr '\n' ' ')"
    sleep 0.3
  done
  wait_end "$program_pid" 10
  [ "$status" -eq 0 ] || fail "dazive-vst3host ended with status $status: $(tail -20 "$log")"
  [ "$(grep -c '^editor ' "$log")" -eq "$openings" ] || fail "dazive-vst3host did not open the editor $openings times: $(cat "$log")"
  grep -qx 'closed' "$log" || fail "dazive-vst3host did not close the plug-in"
  echo "$openings openings, ${#seen[@]} web view helpers in all, at most $most at once"
  [ "${#seen[@]}" -eq "$openings" ] || fail "expected one web view helper per opening"
  [ "$most" -eq 1 ] || fail "$most web view helpers at once"
  check_nothing_left
  ;;
killed)
  # No destructor runs: the helper has to notice that its parent is gone and take WebKit's
  # processes with it.
  [ -x "$target" ] || fail "no program at $target"
  open_and_look "$work/killed.log" "$target"
  kill -KILL "$program_pid"
  wait_end "$program_pid" 5 2>/dev/null
  check_nothing_left
  ;;
fallback)
  # The standalone program without the helper beside it: the editor paints its message and a
  # button instead of the page, which the page check must not take for the page.
  [ -x "$target" ] || fail "no program at $target"
  # without a helper the message comes at once; no need to wait as long as for the page
  wait_sec="${PAGE_WAIT_SEC:-20}"
  mkdir "$work/bin"
  cp "$target" "$work/bin/"
  open_and_wait "$work/fallback.log" "$work/bin/$(basename "$target")"
  keep_shot
  [ -n "$verdict" ] || fail "the fallback message passed for the page ($summary; screenshot: $artifacts/$kind.png)"
  n="$(colours "$work/window.png")"
  luma="$(commonest_luma "$work/window.png")"
  echo "not the page: $verdict; the whole window has $n colours, commonest colour's luminance $luma"
  [ "$n" -gt 100 ] && [ "$luma" -le 60 ] || fail "no fallback message in the window (screenshot: $artifacts/$kind.png)"
  [ "$n" -lt "$min_colours" ] || fail "the fallback window alone reaches $n colours, as many as the page"
  ours="$(descendants "$program_pid" | tr '\n' ' ')"
  interrupt
  check_nothing_left
  ;;
lv2 | lv2_helper_dies)
  need jalv.gtk3
  need jackd
  uri="urn:tallowick:dazive"
  export LV2_PATH="$(dirname "$target")"
  # One fixed name: a server that was killed before unregistering leaves an entry that only a
  # server of the same name reclaims.
  server="dazive-windows"
  export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
  env -u DAZIVE_WINDOWS_RUN setsid jackd -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  jack_lsp >/dev/null 2>&1 || fail "the dummy JACK server did not start: $(cat "$work/jackd.log")"
  if [ "$kind" = lv2_helper_dies ]; then
    # The helper is killed while its page shows (dying-helper, after the id plus half a second):
    # the GTK host plays on and the editor shows its fallback message instead of the page.
    dying="$(realpath "$4")"
    export DAZIVE_WEBVIEW="$dying" DAZIVE_DYING_HELPER="$target/dazive-webview" \
      DAZIVE_DYING_MODE=later:500 DAZIVE_DYING_LOG="$work/dying.log"
    start_program "$work/jalv.log" jalv.gtk3 -n dazive-win "$uri"
    deadline=$((SECONDS + wait_sec))
    until grep -q killed "$work/dying.log" 2>/dev/null; do
      kill -0 "$program_pid" 2>/dev/null || fail "jalv.gtk3 ended before its helper was killed: $(tail -20 "$work/jalv.log")"
      [ "$SECONDS" -le "$deadline" ] || fail "the helper was not killed within $wait_sec s: $(cat "$work/dying.log" 2>/dev/null)"
      sleep 0.2
    done
    # the fallback: no helper window left, the editor's message on the dark background. The helper's
    # window goes with its process at once, but the editor notices the death on its next poll and
    # repaints after that: until then the host's window still holds the page's last pixels.
    n=0
    luma=255
    while :; do
      kill -0 "$program_pid" 2>/dev/null || fail "jalv.gtk3 died with its helper: $(tail -20 "$work/jalv.log")"
      if import -window root "$shot" 2>/dev/null &&
        convert "$shot" -bordercolor black -border 1 -trim +repage "$work/window.png" 2>/dev/null &&
        [ -z "$(webview_window)" ]; then
        n="$(colours "$work/window.png")"
        luma="$(commonest_luma "$work/window.png")"
        [ "$n" -gt 100 ] && [ "$n" -lt "$min_colours" ] && [ "$luma" -le 60 ] && break
      fi
      [ "$SECONDS" -le "$deadline" ] || { keep_shot; fail "no fallback message after the helper died: last look $n colours, luminance $luma (screenshot: $artifacts/$kind.png)"; }
      sleep 0.2
    done
    keep_shot
    echo "the helper died and the editor shows its fallback message ($n colours); screenshot: $artifacts/$kind.png"
    ours="$(descendants "$program_pid" | tr '\n' ' ')"
  else
    open_and_look "$work/jalv.log" jalv.gtk3 -n dazive-win "$uri"
  fi
  # the host keeps running with the editor open: still alive and still a JACK client after 3 s
  sleep 3
  kill -0 "$program_pid" 2>/dev/null || fail "jalv.gtk3 died with the editor open: $(tail -20 "$work/jalv.log")"
  jack_lsp 2>/dev/null | grep -q '^dazive-win:' || fail "jalv.gtk3 left JACK with the editor open"
  echo "jalv.gtk3 kept running with the editor open"
  interrupt
  check_nothing_left
  ;;
vst3)
  host="$(realpath "$4")"
  [ -x "$host" ] || fail "no VST3 host at $host"
  # its own time limit is only a safety net: SIGINT ends it once the page has been seen
  open_and_look "$work/vst3host.log" "$host" "$target" 600
  interrupt
  grep -Eq '^editor [0-9]+x[0-9]+$' "$log" || fail "dazive-vst3host did not report the editor"
  grep -qx 'closed' "$log" || fail "dazive-vst3host did not close the plug-in"
  grep -E '^editor ' "$log"
  check_nothing_left
  ;;
*)
  fail "unknown kind $kind"
  ;;
esac
echo "PASS: $kind"
