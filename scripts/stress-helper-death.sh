#!/usr/bin/env bash
# Kills the editor's web view helper at random moments, in hosts that must live through it:
#   - webview_host_test's stress case: the editor's WebViewHost in a host with no X error handler of
#     its own (Xlib's default ends the process on any X error), its window opened, resized, closed
#     and reopened at random;
#   - jalv.gtk3 showing the LV2 editor (a GTK host), closed with SIGINT at a random moment.
# tests/webview/dying-helper.c stands in for the helper: it runs the real one and kills it while it
# starts, before its window id reaches the host, as the host embeds it, or later (while the page
# shows, the window is resized, closed or opened again).
#
#   scripts/stress-helper-death.sh [TRIES]     at least TRIES helpers killed (default 200)
#
# A try is one helper killed; it survived when its host went on and ended normally (status 0, and
# for the test host every fallback check passed). Prints "survived S/T" and fails unless S = T and
# nothing the hosts started is left running. Meant to run beside other work (a ctest run, say): it
# is a stress script, not a test, and times nothing.
set -Eeuo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
tries="${1:-200}"

if [ -z "${DAZIVE_STRESS_XVFB:-}" ]; then
  exec xvfb-run -a -s '-screen 0 1600x1000x24 -nolisten tcp' env DAZIVE_STRESS_XVFB=1 bash "$0" "$@"
fi

host_test="$BUILD_DIR/tests/webview/webview_host_test"
dying="$BUILD_DIR/tests/webview/dying-helper"
helper="$BUILD_DIR/webview/dazive-webview"
lv2="$(dirname "$(find "$BUILD_DIR/plugin" -name Dazive.lv2 -type d | head -1)")"
for f in "$host_test" "$dying" "$helper"; do
  [ -x "$f" ] || { echo "FAIL: $f is missing: build the project first" >&2; exit 1; }
done

work="$(mktemp -d)"
mark="DAZIVE_STRESS_RUN=$$-$RANDOM$RANDOM"
export "${mark?}"
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
export DAZIVE_WEBVIEW="$dying" DAZIVE_DYING_HELPER="$helper" DAZIVE_DYING_MODE=random
source "$ROOT/tests/process-groups.sh"
cleanup() {
  end_groups
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM

tried=0
survived=0
failures=0
declare -A by_mode=()
count_kills() { # log file: adds its kills to `by_mode`, prints their number
  local n=0 mode
  [ -f "$1" ] || { echo 0; return; }
  while read -r mode what; do
    [ "$what" = killed ] || continue
    n=$((n + 1))
  done <"$1"
  echo "$n"
}
tally_modes() {
  local mode what
  [ -f "$1" ] || return 0
  while read -r mode what; do
    [ "$what" = killed ] || continue
    mode="${mode%%:*}"
    by_mode[$mode]=$((${by_mode[$mode]:-0} + 1))
  done <"$1"
}

# Waits for a host to end; one still running after `hang_sec` (120) is taken for hung: its threads'
# stacks go to $BUILD_DIR/artifacts/stress/ and it is killed. Returns the host's status.
# With a third argument, SIGINT goes again every 5 s: jalv now and then misses one (its stacks then
# show the main loop idle in gtk_main, nothing of ours busy; most likely a signal that came while it
# was still starting up), and a host that truly hangs still shows after `hang_sec`.
hang_sec="${HANG_SEC:-120}"
await_end() { # pid, name[, resend SIGINT]
  local t=0 status=0
  while kill -0 "$1" 2>/dev/null && [ "$t" -lt $((hang_sec * 10)) ]; do
    sleep 0.1
    t=$((t + 1))
    if [ -n "${3:-}" ] && [ $((t % 50)) -eq 0 ]; then
      kill -INT "$1" 2>/dev/null || true
      resent=$((resent + 1))
    fi
  done
  if kill -0 "$1" 2>/dev/null; then
    mkdir -p "$BUILD_DIR/artifacts/stress"
    local stacks="$BUILD_DIR/artifacts/stress/hung-$2-round$round.txt"
    command -v gdb >/dev/null 2>&1 && gdb -p "$1" -batch -ex 'thread apply all bt' >"$stacks" 2>&1 || true
    echo "$2 did not end within $hang_sec s; its stacks: $stacks"
    kill -KILL -- "-$1" 2>/dev/null || true
  fi
  wait "$1" || status=$?
  return "$status"
}

round=0
juce_round() {
  local log="$work/juce-$round.log" out="$work/juce-$round.out" status=0 kills
  DAZIVE_DYING_LOG="$log" DAZIVE_WEBVIEW_DATA_DIR="$work/data-juce" \
    setsid "$host_test" "stress 10" >"$out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  await_end "$pid" test-host || status=$?
  kills="$(count_kills "$log")"
  tally_modes "$log"
  tried=$((tried + kills))
  if [ "$status" -eq 0 ]; then
    survived=$((survived + kills))
    echo "round $round, test host: $kills killed; $(grep '^stress:' "$out" || true)"
  else
    failures=$((failures + 1))
    echo "round $round, test host: ENDED WITH STATUS $status after $kills kills: $(grep -v '^ok' "$out" | tail -5)"
  fi
}

# The dummy JACK server jalv plays on. On a machine where other JACK servers come and go (test runs
# beside this one), its socket can vanish; it is then started again, and a jalv that could not
# reach it (it never loaded the plug-in) is skipped, not counted.
jack_pid=""
ensure_jack() {
  export JACK_DEFAULT_SERVER=dazive-stress JACK_NO_AUDIO_RESERVATION=1
  jack_lsp >/dev/null 2>&1 && return 0
  [ -z "$jack_pid" ] || kill -TERM -- "-$jack_pid" 2>/dev/null || true
  env -u DAZIVE_STRESS_RUN setsid jackd -n dazive-stress -d dummy -r 48000 -p 256 >>"$work/jackd.log" 2>&1 &
  jack_pid=$!
  pids=("$jack_pid" "${pids[@]}")
  for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "FAIL: the dummy JACK server did not start" >&2
  exit 1
}

skipped=0
resent=0
jalv_run=0
jalv_round() {
  ensure_jack
  jalv_run=$((jalv_run + 1))
  local log="$work/jalv-$jalv_run.log" out="$work/jalv-$jalv_run.out" status=0 kills alive=1
  LV2_PATH="$lv2" DAZIVE_DYING_LOG="$log" DAZIVE_WEBVIEW_DATA_DIR="$work/data-jalv" \
    setsid jalv.gtk3 -n dazive-stress-host "urn:tallowick:dazive" >"$out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  # closed at a random moment between 0.3 and 6 s after it started
  sleep "$((RANDOM % 6)).$((RANDOM % 10))"
  sleep 0.3
  kill -0 "$pid" 2>/dev/null || alive=0
  kill -INT "$pid" 2>/dev/null || true
  await_end "$pid" jalv resend || status=$?
  kills="$(count_kills "$log")"
  if [ "$kills" -eq 0 ] && grep -q 'Failed to connect to audio system' "$out"; then
    skipped=$((skipped + 1))
    echo "round $round, jalv.gtk3: skipped, it could not reach the JACK server"
    return 0
  fi
  tally_modes "$log"
  tried=$((tried + kills))
  if [ "$alive" -eq 1 ] && [ "$status" -eq 0 ]; then
    survived=$((survived + kills))
    echo "round $round, jalv.gtk3: $kills killed, host ran on and ended normally"
  else
    failures=$((failures + 1))
    echo "round $round, jalv.gtk3: HOST DIED OR FAILED (running: $alive, status $status) after $kills kills: $(tail -5 "$out")"
  fi
}

while [ "$tried" -lt "$tries" ]; do
  round=$((round + 1))
  juce_round
  for _ in 1 2 3; do
    [ -d "$lv2" ] && command -v jalv.gtk3 >/dev/null 2>&1 && jalv_round
  done
done

end_groups
pids=()
# The WebKit processes of a killed helper end by themselves once their helper is gone.
left=""
for _ in $(seq 100); do
  left="$(marked)"
  [ -z "$left" ] && break
  sleep 0.1
done
[ -z "$left" ] || { echo "FAIL: left running: $(ps -o pid=,args= -p "$(paste -sd, <<<"$left")")"; failures=$((failures + 1)); }

modes=""
for m in "${!by_mode[@]}"; do modes="$modes $m=${by_mode[$m]}"; done
echo "kills by moment:$modes"
echo "SIGINTs sent again to a jalv.gtk3 that had not quit after 5 s: $resent"
echo "jalv.gtk3 rounds skipped (no JACK server to be reached): $skipped"
echo "survived $survived/$tried"
[ "$failures" -eq 0 ] && [ "$survived" -eq "$tried" ]
