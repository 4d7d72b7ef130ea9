#!/usr/bin/env bash
# dazive-render from the outside: a good render writes a WAV and replaces an existing file; bad
# input gives one line on stderr, a non-zero exit, and leaves an existing output file untouched.
set -euo pipefail
render="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# fixtures
printf 'not a midi file' >garbage.mid
printf '{"cfg": {"shape": "tube",' >broken.json
printf '{"cfg":{"shape":"tube","fills":[{"type":"rice","amount":25}]},"maxParticles":120,"params":{"room":0.4}}' >tube.json
printf 'OV2\0{}\0\0' >foreign.state
python3 - <<'PY'
# one alternating stroke (note 60) at the start, released a beat later; format 0, 480 ticks per quarter at 120 bpm
track = bytes([0x00, 0x90, 60, 110, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00])
data = b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big") + (480).to_bytes(2, "big")
data += b"MTrk" + len(track).to_bytes(4, "big") + track
open("stroke.mid", "wb").write(data)
PY

# bad input: args | what stderr must mention
cases=(
  "--midi missing.mid --out a.wav|cannot read"
  "--midi garbage.mid --out a.wav|not a readable MIDI file"
  "--settings broken.json --out a.wav|not JSON"
  "--settings missing.json --out a.wav|cannot read"
  "--state foreign.state --out a.wav|not a Dazive state file"
  "--state tube.json --settings tube.json --out a.wav|either --state or --settings"
  "--rate 1000 --out a.wav|--rate"
  "--block 0 --out a.wav|--block"
  "--block 64x --out a.wav|--block"
  "--out no/such/dir/a.wav|cannot write"
  "--bogus 1 --out a.wav|usage"
  "--midi stroke.mid|usage"
)
echo keep >a.wav
for c in "${cases[@]}"; do
  args="${c%%|*}"
  want="${c#*|}"
  set +e
  # shellcheck disable=SC2086
  "$render" $args >out.txt 2>err.txt
  code=$?
  set -e
  [ "$code" -ne 0 ] || fail "'$args' succeeded"
  [ "$code" -lt 128 ] || fail "'$args' crashed with code $code"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "'$args' wrote $(wc -l <err.txt) lines to stderr: $(cat err.txt)"
  grep -q -- "$want" err.txt || fail "'$args' said '$(cat err.txt)', not '$want'"
  [ "$(cat a.wav)" = keep ] || fail "'$args' touched the existing output"
  echo "ok: $args -> $(cat err.txt)"
done
[ ! -e a.wav.part ] || fail "a partial file was left behind"

# good renders: a MIDI file with settings replaces the existing file with a WAV
"$render" --midi stroke.mid --settings tube.json --rate 44100 --block 100 --out a.wav >out.txt
head -c 4 a.wav | grep -q RIFF || fail "a.wav is no WAV file"
grep -q "peak" out.txt || fail "no levels printed: $(cat out.txt)"
python3 - a.wav <<'PY'
import sys, wave
with wave.open(sys.argv[1]) as w:
    assert w.getframerate() == 44100 and w.getnchannels() == 2 and w.getsampwidth() == 3, w.getparams()
    assert w.getnframes() >= int(4.1 * 44100), w.getnframes()
PY
echo "ok: MIDI file with settings"
"$render" --block 256 --out demo.wav >out.txt
grep -q "demo.wav" out.txt || fail "the output path is not printed"
echo "PASS"
