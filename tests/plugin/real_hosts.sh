#!/usr/bin/env bash
# Loads the built deliverables in third-party software from Debian's packages.
#   real_hosts.sh vst3 BUNDLE        Ardour's VST3 scanner lists Dazive by Tallowick, an instrument
#                                    with one MIDI input and a stereo output
#   real_hosts.sh lv2 BUNDLE         lilv describes the plug-in; jalv plays it on a dummy JACK
#                                    server, driven by jack_midiseq and recorded with jack_rec
#   real_hosts.sh standalone PROGRAM the standalone program keeps running under Xvfb without an
#                                    audio device
set -euo pipefail
kind="$1"
target="$(realpath "$2")"
work="$(mktemp -d)"
source "$(dirname "${BASH_SOURCE[0]}")/../process-groups.sh"
cleanup() {
  end_groups
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { # text, pattern, what
  grep -Eq -- "$2" <<<"$1" || fail "$3 (no match for /$2/)"
}
need() { command -v "$1" >/dev/null 2>&1 || [ -x "$1" ] || fail "$1 is missing: run scripts/setup.sh"; }

case "$kind" in
vst3)
  scanner=/usr/lib/ardour7/ardour-vst3-scanner
  need "$scanner"
  out="$(HOME="$work" LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -v "$target" 2>&1)" ||
    fail "the scanner could not load $target: $out"
  echo "$out"
  info="$(grep '<VST3Info ' <<<"$out")" || fail "the scanner found no plug-in"
  expect "$info" ' name="Dazive"' "name"
  expect "$info" ' vendor="Tallowick"' "vendor"
  expect "$info" ' category="Instrument\|Drum"' "category"
  expect "$info" ' version="1.0.0"' "version"
  expect "$info" ' n_inputs="0"' "no audio input"
  expect "$info" ' n_outputs="2"' "a stereo output"
  expect "$info" ' n_midi_inputs="1"' "one MIDI input"
  expect "$info" ' n_midi_outputs="0"' "no MIDI output"
  ;;
lv2)
  need lv2info
  need jalv
  need jackd
  uri="urn:tallowick:dazive"
  export LV2_PATH="$(dirname "$target")"
  list="$(lv2ls)"
  expect "$list" "^$uri\$" "lv2ls lists the plug-in"
  info="$(lv2info "$uri")"
  echo "$info"
  expect "$info" 'Name: *Dazive' "name"
  expect "$info" 'Author: *Tallowick' "author"
  [ "$(grep -c 'lv2core#AudioPort' <<<"$info")" -eq 2 ] || fail "two audio ports"
  [ "$(grep -A1 'lv2core#AudioPort' <<<"$info" | grep -c 'lv2core#OutputPort')" -eq 2 ] || fail "both audio ports are outputs"
  expect "$info" 'atom#AtomPort' "an event port"
  # lv2info shows the base class only; the bundle's description says instrument and MIDI
  expect "$(cat "$target/dsp.ttl")" 'a lv2:InstrumentPlugin' "instrument class"
  expect "$(cat "$target/dsp.ttl")" 'midi:MidiEvent' "MIDI input"

  # Play it for real: a dummy JACK server, jalv hosting the plug-in, a looping MIDI sequence.
  # One fixed name: a server that was killed before unregistering leaves an entry that only a
  # server of the same name reclaims, and JACK allows few entries.
  server="dazive-test"
  export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
  setsid jackd -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  jack_lsp >/dev/null 2>&1 || fail "the dummy JACK server did not start: $(cat "$work/jackd.log")"
  setsid bash -c "sleep 30 | HOME='$work' jalv -n dazive '$uri'" >"$work/jalv.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^dazive:' && break; sleep 0.1; done
  ports="$(jack_lsp 2>/dev/null | grep '^dazive:' || true)"
  [ -n "$ports" ] || fail "jalv did not start the plug-in: $(cat "$work/jalv.log")"
  echo "$ports"
  midi_in="$(jack_lsp -t 2>/dev/null | grep -A1 '^dazive:' | paste - - | grep 'midi' | head -1 | cut -f1 || true)"
  [ -n "$midi_in" ] || midi_in="$(grep -iE 'midi|event|control' <<<"$ports" | head -1)"
  mapfile -t audio_out < <(grep -viE 'midi|event|control' <<<"$ports" | head -2)
  [ "${#audio_out[@]}" -eq 2 ] || fail "two audio outputs in JACK: $ports"
  # an alternating stroke (note 60) every quarter second at full velocity
  setsid jack_midiseq seq 12000 0 60 3000 >"$work/midiseq.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^seq:' && break; sleep 0.1; done
  jack_connect seq:out "$midi_in" || fail "cannot connect the sequencer to $midi_in"
  sleep 2 # past the beads' silent settling
  jack_rec -f "$work/take.wav" -d 2 -b 16 "${audio_out[0]}" "${audio_out[1]}" >"$work/rec.log" 2>&1 ||
    fail "jack_rec failed: $(cat "$work/rec.log")"
  python3 - "$work/take.wav" <<'PY'
import struct, sys, wave
with wave.open(sys.argv[1]) as w:
    # jack_rec leaves stale buffer contents in the last fraction of a second
    frames = w.readframes(min(w.getnframes(), int(1.5 * w.getframerate())))
    n = len(frames) // 2
    samples = struct.unpack("<%dh" % n, frames[: 2 * n])
peak = max((abs(s) for s in samples), default=0) / 32768
print("jalv take: %d samples, peak %.4f" % (n, peak))
# The level itself is not judged here: under load jack_rec can also write stale buffers mid-take
# (isolated full-scale values among zeros); the output ceiling is covered by the unit tests.
if n == 0 or peak < 1e-3:
    sys.exit("FAIL: the plug-in played nothing in jalv")
PY
  ;;
standalone)
  need xvfb-run
  [ -x "$target" ] || fail "no program at $target"
  HOME="$work" setsid xvfb-run -a -s '-screen 0 1280x800x24' "$target" >"$work/standalone.log" 2>&1 &
  pid=$!
  pids+=($pid)
  sleep 5
  kill -0 "$pid" 2>/dev/null || fail "the standalone program ended early: $(cat "$work/standalone.log")"
  pgrep -g "$pid" -f "$(basename "$target")" >/dev/null || fail "the standalone program is not running"
  echo "the standalone program ran for 5 s"
  ;;
*)
  fail "unknown kind $kind"
  ;;
esac
echo "PASS: $kind"
