#!/usr/bin/env bash
# Dazive.vst3 in a VST3 host under Wine (dazive-vst3check.exe, JUCE's VST3 hosting): the factory
# describes it as on Linux; a sound handed over as a saved project plays; the state the host saves
# from that instance brings the same sound back in a second instance; a fresh instance sounds
# different.
#   vst3.sh WINDOWS_BUILD_DIR
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WINDOWS_BUILD_DIR="$(realpath "$1")"
source "$HERE/wine-env.sh"
work="$(mktemp -d)"
trap 'wine_end; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wine_prefix

# JUCE 7's VST3 hosting on Windows loads the module inside the bundle, not the bundle folder.
module="$WINDOWS_BUILD_DIR/plugin/Dazive_artefacts/Release/VST3/Dazive.vst3/Contents/x86_64-win/Dazive.vst3"
[ -f "$module" ] || fail "no VST3 module at $module"
cd "$work"
# rice in a small wooden egg: far duller than the default sound of steel beads
printf '{"cfg":{"shape":"egg","shell":"wood","size":0.8,"fills":[{"type":"rice","amount":40}]},"maxParticles":150,"params":{"room":0.2}}' >sound.json
"$WINE" "$WINDOWS_BUILD_DIR/tools/vst3check/dazive-vst3check.exe" "$module" sound.json | tr -d '\r' | tee out.txt
python3 - <<'PY'
import re, sys
text = open("out.txt").read()
def need(ok, what):
    if not ok:
        sys.exit("FAIL: " + what)
need("plug-in Dazive by Tallowick, Instrument|Drum, instrument, 0 in 2 out" in text, "the factory's description")
sounds = {m[0]: (float(m[1]), float(m[2]), m[3]) for m in
          re.findall(r"^(\w+) rms (-?[\d.]+) dBFS, crossings ([\d.]+)/s, state (.+)$", text, re.M)}
need(set(sounds) == {"given", "restored", "default"}, "three instances played")
given, restored, default = sounds["given"], sounds["restored"], sounds["default"]
need(given[2] == restored[2] == "holds the settings", "the saved state holds the settings in both instances")
need(default[2] == "default", "a fresh instance starts from the default sound")
need(given[0] > -60 and restored[0] > -60, "the strokes are heard")
# The instances play in real time with the room and the calibration settling on threads of their
# own, so two plays of one sound differ a little (measured: identical when the machine is idle,
# 0.7 dB and 0.2 % of crossings apart while it builds); rice and steel beads differ by about 40 %.
need(abs(restored[0] - given[0]) < 2.0, "the restored instance plays at the given level")
need(abs(restored[1] - given[1]) < 0.15 * given[1], "the restored instance sounds like the given one")
need(abs(default[1] - given[1]) > 0.25 * given[1], "the default sound differs from the given one")
print("PASS")
PY
