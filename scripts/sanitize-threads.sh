#!/usr/bin/env bash
# The processor's tests under ThreadSanitizer: builds the plug-in and editor tests in build-tsan
# with Debian's clang and -fsanitize=thread (JUCE's modules included, since they compile inside
# our targets), then runs them. Among them Threads.* runs the audio thread, the page's messages,
# batches, state loads and the calibration thread all at once. Any report fails the run.
# Extra arguments go to both test programs (for instance --gtest_filter=Threads.*).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TSAN_DIR="${TSAN_BUILD_DIR:-$ROOT/build-tsan}"

"$ROOT/scripts/setup.sh"
command -v clang >/dev/null 2>&1 || apt-get install -y --no-install-recommends clang
if [ ! -f "$TSAN_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" \
    "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
fi
nice -n 10 cmake --build "$TSAN_DIR" --target plugin_tests editor_tests

# halt_on_error: the first report ends the program with a failure.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
nice -n 10 "$TSAN_DIR/tests/plugin/plugin_tests" "$@"
nice -n 10 "$TSAN_DIR/tests/editor/editor_tests" "$@"
echo "ThreadSanitizer: no report"
