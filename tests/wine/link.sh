#!/usr/bin/env bash
# Runs link.test.mjs with the Wine environment, and ends Wine's processes afterwards. Under Xvfb:
# JUCE's message loop on Windows runs on a hidden window, and Wine makes no window without a display.
#   link.sh WINDOWS_BUILD_DIR
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${DAZIVE_WINE_XVFB:-}" ]; then
  exec xvfb-run -a -s '-screen 0 1600x1000x24 -nolisten tcp' env DAZIVE_WINE_XVFB=1 bash "$0" "$@"
fi
WINDOWS_BUILD_DIR="$(realpath "$1")"
source "$HERE/wine-env.sh"
trap 'wine_end' EXIT
wine_prefix
export WINDOWS_BUILD_DIR WINE
node --test "$HERE/link.test.mjs"
