#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests through CTest, the page's node tests, the
# Windows build's tests under Wine, and a short fuzz run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}" # the page tests run the built harness
"$ROOT/scripts/setup.sh"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)"

cd "$ROOT"
node page/build.mjs
shopt -s nullglob
node_tests=(tests/page/*.test.mjs tests/e2e/*.test.mjs)
if [ "${#node_tests[@]}" -gt 0 ]; then
  node --test --test-concurrency=1 "${node_tests[@]}"
fi

# The Windows deliverables, cross-built with MinGW-w64 into build-windows, and their tests under
# Wine (the renderer's comparison with this build's renderer among them).
"$ROOT/scripts/build-windows.sh"
ctest --test-dir "${WINDOWS_BUILD_DIR:-$ROOT/build-windows}" --output-on-failure

# The fuzz targets, a few seconds each over their seed corpora, in the sanitized build (build-asan).
"$ROOT/scripts/fuzz.sh" --short
