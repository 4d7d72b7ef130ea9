#!/usr/bin/env bash
# Dazive.exe under Wine and Xvfb: the program starts, its window shows the editor (the message
# that the page opens in the browser, and the "Open in browser" button), it quits cleanly when its
# window is asked to close (exit status 0) and has then saved its settings with the processor's
# state. Keeps ARTIFACT_DIR/wine-standalone.png.
#   standalone.sh WINDOWS_BUILD_DIR ARTIFACT_DIR
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${DAZIVE_WINE_XVFB:-}" ]; then
  exec xvfb-run -a -s '-screen 0 1600x1000x24 -nolisten tcp' env DAZIVE_WINE_XVFB=1 bash "$0" "$@"
fi
WINDOWS_BUILD_DIR="$(realpath "$1")"
artifacts="$(realpath -m "$2")"
mkdir -p "$artifacts"
source "$HERE/wine-env.sh"
source "$HERE/../process-groups.sh"
work="$(mktemp -d)"
trap 'end_groups; wine_end; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wine_prefix

program="$WINDOWS_BUILD_DIR/plugin/Dazive_artefacts/Release/Standalone/Dazive.exe"
[ -f "$program" ] || fail "no program at $program"
settings="$(find "$WINEPREFIX/drive_c/users" -name Dazive.settings 2>/dev/null | head -n1)"
[ -z "$settings" ] || rm -f "$settings"

setsid "$WINE" "$program" >"$work/standalone.log" 2>&1 &
pid=$!
pids+=("$pid")

# The top-level window named Dazive, as "W H" once it is mapped with its editor's size.
window_size() {
  { xwininfo -root -tree 2>/dev/null || true; } |
    awk '/"Dazive": \(/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) { split($i, s, /[x+-]/); if (s[1] >= 900) { print s[1], s[2]; exit } } }'
}
deadline=$((SECONDS + 120))
size=""
while [ -z "$size" ]; do
  kill -0 "$pid" 2>/dev/null || fail "Dazive.exe ended early: $(cat "$work/standalone.log")"
  [ "$SECONDS" -lt "$deadline" ] || fail "no Dazive window after 120 s"
  size="$(window_size)"
  [ -n "$size" ] || sleep 0.2
done
echo "window: $size"

# The window is mapped; its first paint follows. The message is light text on the dark editor:
# wait until the screen holds both.
shot="$artifacts/wine-standalone.png"
until import -window root "$shot" 2>/dev/null &&
  [ "$(convert "$shot" -fill black -fuzz 20% +opaque 'rgb(236,228,214)' -format '%[fx:mean>0]' info:)" = 1 ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the editor's message never showed (see $shot)"
  sleep 0.2
done
echo "screenshot: $shot"

# Asked to close, as its close button would: JUCE's standalone quits and writes its settings.
"$WINE" taskkill /im Dazive.exe >/dev/null 2>&1 || true
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "Dazive.exe exited with status $status: $(cat "$work/standalone.log")"
settings="$(find "$WINEPREFIX/drive_c/users" -name Dazive.settings 2>/dev/null | head -n1)"
[ -n "$settings" ] || fail "no Dazive.settings was written on quitting"
grep -q "filterState\|<PROPERTIES" "$settings" || fail "Dazive.settings holds no properties: $(head -c 300 "$settings")"
echo "settings: ${settings#"$WINEPREFIX"/}"
echo PASS
