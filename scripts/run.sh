#!/usr/bin/env bash
# Sets up, builds, and plays the instrument's main job: renders the demo groove to a WAV file.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
mkdir -p "$ROOT/out"
"$BUILD_DIR/tools/render/dazive-render" --out "$ROOT/out/dazive-demo.wav"
