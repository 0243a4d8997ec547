#!/usr/bin/env bash
# The COM port tests under Wine (ComPortOnPtyTest): a pair of linked pseudo-terminals from
# socat, one end registered with Wine as COM6, the other written by the tests through Wine's
# Z: drive. The Wine server is restarted to take the port, which is unregistered at the end.
#   com_port_test.sh <ql_windows_io_tests.exe>
# Wine's prefix comes from WINEPREFIX.
set -euo pipefail
tests=$1
port=COM6

work=$(mktemp -d)
socat_pid=""
cleanup() {
  [[ -n $socat_pid ]] && kill "$socat_pid" 2>/dev/null || true
  timeout 60 wine reg delete 'HKLM\Software\Wine\Ports' /v "$port" /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../support/wait.sh"

socat "pty,raw,echo=0,link=$work/port" "pty,raw,echo=0,link=$work/peer" &
socat_pid=$!
wait_for 20 test -e "$work/peer" || { echo "socat gave no terminals" >&2; exit 1; }
pty=$(readlink -f "$work/port")
echo "$pty as $port, written through $work/peer"

timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /d "$pty" /f >/dev/null
wineserver -k || true
wineserver -w || true
# The server, and the services the first program starts, with their output away from ours: one
# that held our output open would keep the test running after the script has ended.
wineserver -p </dev/null >/dev/null 2>&1 || true
timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1 || true

QL_COM_PORT=$port QL_COM_PEER="Z:${work//\//\\}\\peer" \
  timeout 240 wine "$tests" --gtest_filter='ComPortOnPtyTest.*'
