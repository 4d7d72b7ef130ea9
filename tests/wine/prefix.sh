#!/usr/bin/env bash
# Boots the Wine prefix that every Wine test copies (once per build folder).
set -euo pipefail
WINDOWS_BUILD_DIR="$1"
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
wine_boot_template "$WINDOWS_BUILD_DIR/wine-prefix"
echo "prefix ready: $WINDOWS_BUILD_DIR/wine-prefix"
