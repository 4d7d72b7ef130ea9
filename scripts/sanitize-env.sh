# Sourced by scripts/sanitize.sh and scripts/fuzz.sh: the sanitized build's folder, its
# configuration and the sanitizers' run-time options.
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
ASAN_DIR="${ASAN_BUILD_DIR:-$ROOT/build-asan}"

# Leak checks on; the first report ends the program so that a test or a fuzz run fails on it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Debian's clang 14 with ASan, UBSan and libFuzzer; -O1 with line tables keeps the build and the
# runs quick and the reports readable.
configure_asan() {
  if [ ! -f "$ASAN_DIR/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ASAN_DIR" -G Ninja -DDAZIVE_SANITIZE=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
  fi
}
