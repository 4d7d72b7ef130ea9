#!/usr/bin/env bash
# Cross-builds the image libraries that JUCE's graphics code needs on Windows (Debian's JUCE has
# its bundled copies removed, and Debian packages neither for MinGW): libpng and libjpeg-turbo,
# static, from Debian's own source packages. The sources come through a private apt configuration
# that leaves the system's sources alone; apt checks them against Debian's signed release files.
# Installs into DEPS/prefix (DEPS defaults to build-windows/deps); a stamp keeps a finished build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="${1:-$ROOT/build-windows/deps}"
PREFIX="$DEPS/prefix"
STAMP="$PREFIX/.dazive-libs-1"
[ -f "$STAMP" ] && exit 0

TOOLCHAIN="$ROOT/cmake/mingw-w64.cmake"
APT="$DEPS/apt"
rm -rf "$DEPS/src" "$PREFIX"
mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial" "$DEPS/src" "$PREFIX"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$APT/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
LIST
apt_private=(-o "Dir::Etc::SourceList=$APT/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache" -o APT::Sandbox::User=root)
apt-get "${apt_private[@]}" -qq update
(cd "$DEPS/src" && apt-get "${apt_private[@]}" -qq source --only-source libpng1.6 libjpeg-turbo >/dev/null)

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -Wno-dev)

png_src="$(find "$DEPS/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n1)"
cmake -S "$png_src" -B "$DEPS/build-png" "${cmake_cross[@]}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a >/dev/null
cmake --build "$DEPS/build-png" --parallel 2 >/dev/null
cmake --install "$DEPS/build-png" >/dev/null

jpeg_src="$(find "$DEPS/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)"
cmake -S "$jpeg_src" -B "$DEPS/build-jpeg" "${cmake_cross[@]}" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF >/dev/null
cmake --build "$DEPS/build-jpeg" --parallel 2 >/dev/null
cmake --install "$DEPS/build-jpeg" >/dev/null

# JUCE reads jpeglib.h with JPEG_INTERNALS defined, which wants jpegint.h beside it.
cp "$jpeg_src/jpegint.h" "$PREFIX/include/"
# JUCE reads jpeglib.h inside a namespace of its own, after the Windows headers, and names
# `boolean` from that namespace. The Windows jconfig.h leaves its typedef out once rpcndr.h has
# been read (rpcndr.h declares it globally, as the same unsigned char): declare it always.
python3 - "$PREFIX/include/jconfig.h" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
guarded = "#ifndef __RPCNDR_H__            /* don't conflict if rpcndr.h already read */\ntypedef unsigned char boolean;\n#endif"
assert guarded in text, "jconfig.h no longer has the guarded boolean typedef"
open(path, "w").write(text.replace(guarded, "typedef unsigned char boolean;"))
PY
touch "$STAMP"
