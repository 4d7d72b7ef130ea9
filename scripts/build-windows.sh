#!/usr/bin/env bash
# Cross-builds the Windows deliverables with MinGW-w64 into build-windows/ (WINDOWS_BUILD_DIR):
#   Dazive.exe    build-windows/plugin/Dazive_artefacts/Release/Standalone/Dazive.exe
#   Dazive.vst3   build-windows/plugin/Dazive_artefacts/Release/VST3/Dazive.vst3 (a bundle folder)
#   dazive-render.exe, and the programs that the Wine tests run (tests/wine/).
# Installs what it needs through scripts/setup.sh; libpng and libjpeg are cross-built once and
# kept in build-windows/deps (scripts/windows-libs.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WINDOWS_BUILD_DIR="${WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
"$ROOT/scripts/setup.sh"

export DAZIVE_WINDOWS_DEPS="$WINDOWS_BUILD_DIR/deps/prefix"
"$ROOT/scripts/windows-libs.sh" "$WINDOWS_BUILD_DIR/deps"

if [ ! -f "$WINDOWS_BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$WINDOWS_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
    -DDAZIVE_LINUX_BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
fi
# two jobs at most: each of JUCE's module sources takes over a gigabyte under MinGW's compiler
cmake --build "$WINDOWS_BUILD_DIR" --parallel 2
