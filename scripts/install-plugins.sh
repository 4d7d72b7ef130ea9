#!/usr/bin/env bash
# Builds the plug-in bundles and copies them where Linux hosts look for them: Dazive.vst3 into
# ~/.vst3 and Dazive.lv2 into ~/.lv2, each with the web view helper beside the plug-in's binary.
# An installed older copy is replaced.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh" --play
cmake --build "$BUILD_DIR" --target Dazive_VST3 Dazive_LV2 --parallel "$(nproc)"
ART="$BUILD_DIR/plugin/Dazive_artefacts/Release"
HELPER="$BUILD_DIR/webview/dazive-webview"

install_bundle() { # bundle, destination folder, folder of the binary inside the bundle
  local name
  name="$(basename "$1")"
  mkdir -p "$2"
  rm -rf "$2/$name.new"
  cp -R "$1" "$2/$name.new"
  cp "$HELPER" "$2/$name.new/$3/"
  rm -rf "$2/$name"
  mv "$2/$name.new" "$2/$name"
  echo "installed $2/$name"
}
install_bundle "$ART/VST3/Dazive.vst3" "$HOME/.vst3" Contents/x86_64-linux
install_bundle "$ART/LV2/Dazive.lv2" "$HOME/.lv2" .
