#!/usr/bin/env bash
# The Win32 host's owner-drawn buttons' mouse tracking on a real window: the tests of
# child_window_tracking_test.cpp under Wine on a display of their own (Xvfb), with the mouse and
# the button presses of the tests' own input.
#   child_window_tracking_test.sh <ql_win32_child_window_tests.exe> [<gtest options>...]
# Wine comes from the environment (WINEPREFIX, WINEDEBUG, ...); no window manager is needed.
set -euo pipefail
tests=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

artifacts=""
shot_prefix=""
source "$(dirname "$0")/../gui/window_drive.sh"
source "$(dirname "$0")/wine_desktop.sh"

start_display 140
wait_for 60 eval '! prefix_desktop_running' || { echo "the Wine prefix's desktop did not end" >&2; exit 1; }

status=0
timeout 240 wine "$tests" "$@" || status=$?
wait_for 30 eval '! prefix_desktop_running' || echo "note: the Wine desktop outlived the tests" >&2
exit $status
