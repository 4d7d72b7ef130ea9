#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer: builds everything in
# build-asan with Debian's clang and runs CTest there, the page's node tests included (the
# end-to-end link test runs the sanitized dazive-linkhost). Any report fails the run.
# Extra arguments go to ctest (for instance -R plugin to run a part).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/sanitize-env.sh"

"$ROOT/scripts/setup.sh"
configure_asan
nice -n 10 cmake --build "$ASAN_DIR"

# The tests that load the plug-in into third-party hosts (Ardour's scanner, jalv) run in the normal
# build only: those hosts are not instrumented, and an instrumented plug-in cannot load into them.
excluded='^(real_host\.(vst3|lv2)_|windows\.lv2_)'
nice -n 10 ctest --test-dir "$ASAN_DIR" --output-on-failure --parallel "$(nproc)" -E "$excluded" "$@"
