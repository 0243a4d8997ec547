# Sourced by the window tests under Wine. Wine's desktop process shows the windows of every
# program of the prefix on the display of the program that started it; one started by a program
# without a display (a unit test) would show a test's windows nowhere. So a window test starts its
# program when the prefix has no desktop process left: ctest runs these tests alone, and a desktop
# ends soon after its last program.

# Whether a desktop process of this prefix (WINEPREFIX, else Wine's default) runs.
prefix_desktop_running() {
  local p env
  for p in $(pgrep -f 'explorer.exe /desktop' || true); do
    env=$(tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null) || continue
    if [[ -n ${WINEPREFIX:-} ]]; then
      grep -qx "WINEPREFIX=$WINEPREFIX" <<<"$env" && return 0
    else
      grep -q "^WINEPREFIX=" <<<"$env" || return 0
    fi
  done
  return 1
}
