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

round=0
juce_round() {
  local log="$work/juce-$round.log" out="$work/juce-$round.out" status=0 kills
  DAZIVE_DYING_LOG="$log" DAZIVE_WEBVIEW_DATA_DIR="$work/data-juce" \
    setsid "$host_test" "stress 10" >"$out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait "$pid" || status=$?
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

jack_started=""
start_jack() {
  export JACK_DEFAULT_SERVER=dazive-stress JACK_NO_AUDIO_RESERVATION=1
  env -u DAZIVE_STRESS_RUN setsid jackd -n dazive-stress -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  jack_lsp >/dev/null 2>&1 || { echo "FAIL: the dummy JACK server did not start" >&2; exit 1; }
  jack_started=1
}

jalv_round() {
  [ -n "$jack_started" ] || start_jack
  local log="$work/jalv-$round.log" out="$work/jalv-$round.out" status=0 kills alive=1
  LV2_PATH="$lv2" DAZIVE_DYING_LOG="$log" DAZIVE_WEBVIEW_DATA_DIR="$work/data-jalv" \
    setsid jalv.gtk3 -n dazive-stress "urn:tallowick:dazive" >"$out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  # closed at a random moment between 0.3 and 6 s after it started
  sleep "$((RANDOM % 6)).$((RANDOM % 10))"
  sleep 0.3
  kill -0 "$pid" 2>/dev/null || alive=0
  [ "$alive" -eq 0 ] || jack_lsp 2>/dev/null | grep -q '^dazive-stress:' || alive=0
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill -KILL -- "-$pid" 2>/dev/null || true; status=124; }
  wait "$pid" || status=$?
  kills="$(count_kills "$log")"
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
echo "survived $survived/$tried"
[ "$failures" -eq 0 ] && [ "$survived" -eq "$tried" ]
