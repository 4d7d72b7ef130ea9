#!/usr/bin/env bash
# Sets up and builds the deliverables (the standalone program, the plug-in bundles with their web
# view helper, the page and the renderer; no tests). With a display it starts the standalone
# program; without one it renders the demo groove to out/dazive-demo.wav. Either way it says where
# the plug-in bundles are (scripts/install-plugins.sh puts them into ~/.vst3 and ~/.lv2).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh" --play
# ccache (when installed) in its depend mode: on a miss, and every compile of a first build is one, it
# takes the compiler's own list of headers instead of running the preprocessor once more. Later builds
# in its default mode hit the entries it stores.
CCACHE_DEPEND=true cmake --build "$BUILD_DIR" --parallel "$(nproc)" \
  --target Dazive_Standalone Dazive_VST3 Dazive_LV2 dazive-render
node "$ROOT/page/build.mjs" # page/dist/index.html, the page on its own for a browser
ART="$BUILD_DIR/plugin/Dazive_artefacts/Release"

echo "VST3 plug-in: $ART/VST3/Dazive.vst3"
echo "LV2 plug-in:  $ART/LV2/Dazive.lv2"
echo "(scripts/install-plugins.sh copies both to ~/.vst3 and ~/.lv2)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "starting $ART/Standalone/Dazive"
  exec "$ART/Standalone/Dazive"
fi
mkdir -p "$ROOT/out"
echo "no display: rendering the demo groove"
"$BUILD_DIR/tools/render/dazive-render" --out "$ROOT/out/dazive-demo.wav"
