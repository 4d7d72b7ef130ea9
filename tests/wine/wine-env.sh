# Sourced by the Wine tests. Points Wine at the prefix in the Windows build folder (booted once by
# prefix.sh; the tests take turns with it, CTest's resource lock "wine"), keeps Wine quiet, and
# gives `wine_end` for the test's trap, which ends every Wine process of that prefix.
#   WINDOWS_BUILD_DIR  the Windows build folder (default build-windows/ of the checkout)
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=-all WINEARCH=win64
# no Mono or Gecko: nothing here needs .NET or Internet Explorer's engine, and asking for them
# opens a dialog
export WINEDLLOVERRIDES="mscoree=;mshtml="

wine_boot_template() {
  local template="$1"
  [ -f "$template/.dazive-booted" ] && return 0
  rm -rf "$template"
  mkdir -p "$template"
  WINEPREFIX="$template" "$WINE" wineboot --init >/dev/null 2>&1
  WINEPREFIX="$template" "$WINESERVER" -w
  touch "$template/.dazive-booted"
}

# Also ends what an earlier run left in the prefix: its desktop process would keep that run's
# display, and windows on a display that is gone are never made.
wine_prefix() {
  export WINEPREFIX="$WINDOWS_BUILD_DIR/wine-prefix"
  [ -f "$WINEPREFIX/.dazive-booted" ] || { echo "no booted Wine prefix at $WINEPREFIX" >&2; return 1; }
  "$WINESERVER" -k 2>/dev/null || true
}

# A test ended by a signal (CTest's timeout) still runs its EXIT trap.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

wine_end() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k 2>/dev/null || true
}
