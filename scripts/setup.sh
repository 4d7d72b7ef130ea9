#!/usr/bin/env bash
# Installs the Debian and npm packages that Dazive needs and configures the build.
#
#   scripts/setup.sh          everything: to build and play, and to run every test
#   scripts/setup.sh --play   only what building and playing the deliverables needs (scripts/run.sh);
#                             a build folder configured here leaves the tests out (DAZIVE_TESTS=OFF)
#
# Idempotent: apt runs only when a package is missing, npm only when the lock changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
MODE="test"
if [ "${1:-}" = "--play" ]; then MODE=play; fi

# To build the standalone program, the plug-ins, their web view helper and the page.
APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  juce-modules-source libboost-dev
  libfftw3-dev  # FFTW, linked statically under the room's convolution (falls back to JUCE's FFT without it)
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  nodejs
)
if [ "$MODE" = test ]; then
  APT_PACKAGES+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-format  # format.check: the C and C++ sources against .clang-format
    clang libclang-rt-14-dev llvm  # scripts/fuzz.sh: clang, its ASan/UBSan/libFuzzer runtimes, llvm-symbolizer
    chromium
    ardour lilv-utils jalv jackd2 xvfb xauth imagemagick x11-utils
    # the Windows build (scripts/build-windows.sh): MinGW-w64 with posix threads, Wine for its tests,
    # and dpkg-dev for the image libraries' Debian sources
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev
  )
  # npm comes with NodeSource's nodejs; Debian's own nodejs needs its npm package
  command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(npm)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  # jackd2 (real-host tests) asks about realtime limits unless answered beforehand
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
  # Most of a first install is dpkg unpacking about 480 packages one after another, and by default it
  # syncs every file to disk as it goes. --force-unsafe-io leaves that to the kernel for this install
  # only (a power cut in the middle could leave a half-written package to reinstall); nothing outlives
  # this command.
  # (through env: sudo drops the caller's environment, and with it the frontend)
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
fi

# npm packages for the page tests (playwright-core drives Debian's chromium; it downloads no browser)
if [ "$MODE" = test ] && [ -f "$ROOT/package.json" ]; then
  stamp="$ROOT/node_modules/.dazive-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$ROOT/package-lock.json" "$stamp"; then
    (cd "$ROOT" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$ROOT/package-lock.json" "$stamp"
  fi
fi

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  tests=ON
  if [ "$MODE" = play ]; then tests=OFF; fi
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDAZIVE_TESTS=$tests
elif [ "$MODE" = test ] && grep -q '^DAZIVE_TESTS:BOOL=OFF$' "$BUILD_DIR/CMakeCache.txt"; then
  # a folder that scripts/run.sh configured: add the tests (what is built already stays)
  cmake -S "$ROOT" -B "$BUILD_DIR" -DDAZIVE_TESTS=ON
fi
