#!/usr/bin/env bash
# dazive-render.exe under Wine. The Linux renderer's outside test (tests/plugin/render_cli.sh)
# runs unchanged against it: bad input gives one line and a non-zero exit and leaves the output
# alone, a good render replaces it. Then the demo groove and a --settings sound are rendered by both
# renderers: the levels and the number of bead clicks must agree within what the C libraries'
# different maths explains (the simulation is chaotic, so the files are not bit for bit the same).
#   render.sh WINDOWS_BUILD_DIR LINUX_RENDERER
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WINDOWS_BUILD_DIR="$(realpath "$1")"
linux_render="$(realpath "$2")"
source "$HERE/wine-env.sh"
work="$(mktemp -d)"
trap 'wine_end; rm -rf "$work"' EXIT
wine_prefix

exe="$WINDOWS_BUILD_DIR/tools/render/dazive-render.exe"
cat >"$work/dazive-render" <<SH
#!/bin/sh
exec "$WINE" "$exe" "\$@"
SH
chmod +x "$work/dazive-render"
bash "$HERE/../plugin/render_cli.sh" "$work/dazive-render"

cd "$work"
printf '{"cfg":{"shape":"tube","fills":[{"type":"rice","amount":25}]},"maxParticles":120,"params":{"room":0.4}}' >tube.json
for r in linux windows; do
  run="$linux_render"
  [ "$r" = windows ] && run="$work/dazive-render"
  "$run" --out "demo-$r.wav" >"demo-$r.txt"
  "$run" --settings tube.json --out "tube-$r.wav" >"tube-$r.txt"
done
python3 - <<'PY'
import re, sys, wave

# Measured on Debian 12 with Wine 8: peak and RMS agree within 0.1 dB, the click counts within
# about 5 % (Windows' run more clicks in both sounds); these bounds leave room for that, not for a
# different sound.
MAX_LEVEL_DB = 0.5
MAX_CLICKS_PER_CENT = 10.0

def figures(name):
    text = open(name).read()
    peak = float(re.search(r"peak \S+ \((-?[\d.]+) dBFS\)", text).group(1))
    rms = float(re.search(r"rms \S+ \((-?[\d.]+) dBFS\)", text).group(1))
    clicks = int(re.search(r"clicks (\d+)", text).group(1))
    return peak, rms, clicks

failed = False
for sound in ("demo", "tube"):
    lp, lr, lc = figures(f"{sound}-linux.txt")
    wp, wr, wc = figures(f"{sound}-windows.txt")
    with wave.open(f"{sound}-linux.wav") as a, wave.open(f"{sound}-windows.wav") as b:
        same_shape = a.getparams() == b.getparams()
    clicks_off = 100.0 * abs(wc - lc) / max(lc, 1)
    print(f"{sound}: peak {lp:.1f} / {wp:.1f} dBFS, rms {lr:.1f} / {wr:.1f} dBFS, "
          f"clicks {lc} / {wc} ({clicks_off:.1f} % apart), files alike: {same_shape}")
    if not same_shape or lc == 0:
        failed = True
    if abs(wp - lp) > MAX_LEVEL_DB or abs(wr - lr) > MAX_LEVEL_DB or clicks_off > MAX_CLICKS_PER_CENT:
        failed = True
if failed:
    sys.exit("FAIL: the Windows renderer does not sound like the Linux one")
print("PASS")
PY
