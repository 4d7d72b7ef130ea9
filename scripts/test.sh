#!/usr/bin/env bash
# Sets up, builds and runs every test: CTest runs the C++ tests, the real-host and window tests and
# the page's node tests (tests/page, tests/e2e); then the Windows build's tests under Wine, and a
# short fuzz run. The unit tests alone: ctest --test-dir build -L unit
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}" # the page tests run the built harness
"$ROOT/scripts/setup.sh"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
# page/dist/index.html: the page on its own, for a browser
node "$ROOT/page/build.mjs"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)"

# The Windows deliverables, cross-built with MinGW-w64 into build-windows, and their tests under
# Wine (the renderer's comparison with this build's renderer among them).
"$ROOT/scripts/build-windows.sh"
ctest --test-dir "${WINDOWS_BUILD_DIR:-$ROOT/build-windows}" --output-on-failure

# The fuzz targets, a few seconds each over their seed corpora, in the sanitized build (build-asan).
"$ROOT/scripts/fuzz.sh" --short
