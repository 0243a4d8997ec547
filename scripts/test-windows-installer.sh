#!/usr/bin/env bash
# The Windows installer under Wine, as a user meets it: a silent install into Program Files,
# qlflash.exe --version and --simulate in the installed folder, the demo window started as its
# Start menu entry starts it (the shortcut's program in the shortcut's working folder) and seen
# on Xvfb, the version resources and manifests of the installed programs, the registration in
# Add/Remove Programs, then a silent uninstall that must leave the prefix's files and registry as
# they were before the install. Prints what it sees, for quoting.
#   scripts/test-windows-installer.sh <Windows build folder>   (after `cpack` made the packages there)
# Wine comes from the environment as in scripts/test-windows.sh (WINEPREFIX, default
# /tmp/quelolink-wine, made here when missing).
set -euo pipefail
build=$(cd "${1:?usage: test-windows-installer.sh <Windows build folder>}" && pwd)
cd "$(dirname "$0")/.."
source tests/support/wait.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup=$build/QueloLink-$version-setup.exe
zip=$build/QueloLink-$version-win64.zip
for package in "$setup" "$zip"; do
  [[ -f $package ]] || { echo "no $package: run cpack in $build first" >&2; exit 1; }
done

export WINEPREFIX=${WINEPREFIX:-/tmp/quelolink-wine}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine's menu builder would copy the Start menu entries into this machine's own desktop menus.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winemenubuilder.exe=d"

# Every Wine program of this test shows its windows on a display of its own.
pids=()
cleanup() {
  local i
  for (( i = ${#pids[@]} - 1; i >= 0; i-- )); do kill "${pids[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
display=120
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=("$!")
wait_for 20 xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; exit 1; }

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== Wine prefix $WINEPREFIX =="
  timeout 300 wine wineboot --init
  timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
fi
# A desktop process of the prefix shows the windows of all its programs on its own display: one
# left by an earlier test ends before this test's programs start (see tests/gui).
# prefix_desktop here|elsewhere: whether the prefix has a desktop process on this display, or on
# another one (or on none).
prefix_desktop() {
  local p env
  for p in $(pgrep -f 'explorer.exe /desktop' || true); do
    env=$(tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null) || continue
    grep -qx "WINEPREFIX=$WINEPREFIX" <<<"$env" || continue
    if grep -qx "DISPLAY=$DISPLAY" <<<"$env"; then [[ $1 == here ]] && return 0; else [[ $1 == elsewhere ]] && return 0; fi
  done
  return 1
}
wait_for 60 eval '! prefix_desktop elsewhere' || { echo "the Wine prefix's desktop did not end" >&2; exit 1; }
timeout 300 wine cmd /c exit >/dev/null 2>&1 || true

drive_c=$WINEPREFIX/drive_c
program_files_win='C:\Program Files\QueloLink'
program_files=$drive_c/Program\ Files/QueloLink
start_menu=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QueloLink'

installed() { [[ -e $program_files ]] || wine reg query "$uninstall_key" >/dev/null 2>&1; }
# The uninstaller copies itself to the temporary folder and runs the copy, which ends later than
# the command: waits until what it removes is gone and the copy has ended.
uninstall_finished() {
  ! installed && [[ ! -e $start_menu/QueloLink.lnk && ! -e "$start_menu/QueloLink Demo.lnk" ]] &&
    ! pgrep -f "Un\.exe /S _\?=C:.Program Files.QueloLink" >/dev/null
}
wait_uninstalled() { wait_for 120 uninstall_finished; }
if installed; then
  echo "note: removing the QueloLink installed in $WINEPREFIX before this test"
  [[ -f $program_files/Uninstall.exe ]] && wine "$program_files_win\\Uninstall.exe" /S
  wait_uninstalled || { echo "an earlier QueloLink is in $program_files: remove it first" >&2; exit 1; }
fi

# What the prefix holds before: the uninstall must bring it back to this.
state=$(mktemp -d)
trap 'cleanup; rm -rf "$state"' EXIT
snapshot() {
  (cd "$drive_c" && find . | LC_ALL=C sort) >"$state/files-$1"
  local hive
  for hive in HKLM HKCU; do
    wine reg export "$hive\\Software" "Z:$state/$hive-$1.reg" /y >/dev/null
    # Less Wine's own keys, which its programs change as they run.
    iconv -f UTF-16LE -t UTF-8 "$state/$hive-$1.reg" | tr -d '\r' |
      awk '/^\[/ { wine = $0 ~ /^\[[^\\]*\\Software\\Wine[\\\]]/ } !wine' >"$state/$hive-$1.txt"
  done
}
snapshot before

echo "== silent install: $(basename "$setup") /S =="
timeout 180 wine "$setup" /S
echo "installer exit status 0; $program_files_win:"
find "$program_files" -mindepth 1 -printf '%M %10s %f\n' | LC_ALL=C sort -k3
echo "Start menu ($start_menu):"
find "$start_menu" -maxdepth 1 -iname '*quelo*' -printf '%f\n'
# The installer's own version resource.
setup_info=$(x86_64-w64-mingw32-windres -J coff -O rc -i "$setup" | sed -n '/VERSIONINFO/,/^END/p')
for expected in 'VALUE "CompanyName", "Quelo Systems"' "VALUE \"ProductVersion\", \"$version\""; do
  grep -qF "$expected" <<<"$setup_info" || { echo "$(basename "$setup"): its version resource lacks $expected" >&2; exit 1; }
done
echo "$(basename "$setup"): $(sed -n 's/^ *VALUE "FileDescription", //p' <<<"$setup_info"), by Quelo Systems"
echo "$uninstall_key:"
registration=$(wine reg query "$uninstall_key" | tr -d '\r')
echo "$registration"
for value in "DisplayName    REG_SZ    QueloLink" "DisplayVersion    REG_SZ    $version" \
             "Publisher    REG_SZ    Quelo Systems" \
             "UninstallString    REG_SZ    \"$program_files_win\\Uninstall.exe\"" \
             "QuietUninstallString    REG_SZ    \"$program_files_win\\Uninstall.exe\" /S"; do
  grep -qxF "    $value" <<<"$registration" || { echo "the registration lacks: $value" >&2; exit 1; }
done

# The portable zip is the same folder, less the uninstaller.
diff <(find "$program_files" -mindepth 1 ! -name Uninstall.exe -printf '%P\n' | LC_ALL=C sort) \
     <(cmake -E tar tf "$zip" | sed -n 's|^QueloLink-[^/]*/\(.\)|\1|p' | LC_ALL=C sort) ||
  { echo "the zip and the installed folder differ (above)" >&2; exit 1; }
echo "$(basename "$zip") holds the same files"

echo "== qlflash.exe in the installed folder =="
cd "$program_files"
qlflash_version=$(timeout 60 wine ./qlflash.exe --version | tr -d '\r')
echo "\$ qlflash.exe --version"
echo "$qlflash_version"
[[ $qlflash_version == "qlflash $version" ]] || { echo "qlflash --version printed \"$qlflash_version\"" >&2; exit 1; }
echo "\$ qlflash.exe --simulate"
status=0
timeout 180 wine ./qlflash.exe --simulate >"$state/simulate" 2>&1 || status=$?
tr -d '\r' <"$state/simulate"
echo "(exit status $status)"
(( status == 0 )) || { echo "qlflash --simulate ended with $status" >&2; exit 1; }
cd - >/dev/null

echo "== version resources and manifests =="
# windres reads a program's resources back as .rc text: the VERSIONINFO block and RT_MANIFEST 1.
for exe in qlflash.exe quelolink.exe quelolink-demo.exe; do
  x86_64-w64-mingw32-windres -J coff -O rc -i "$program_files/$exe" >"$state/$exe.rc"
  info=$(sed -n '/^1 VERSIONINFO/,/^END/p' "$state/$exe.rc")
  manifest=$(sed -n '/^1 24 /,/^END/p' "$state/$exe.rc")
  echo "$exe:"
  sed -n 's/^ *\(FILEVERSION\|VALUE "[A-Za-z]*"\)/  \1/p' <<<"$info"
  for expected in 'FILEVERSION '"${version//./, }"', 0' 'VALUE "CompanyName", "Quelo Systems"' \
                  'VALUE "ProductName", "QueloLink"' "VALUE \"FileVersion\", \"$version\"" \
                  "VALUE \"ProductVersion\", \"$version\"" "VALUE \"OriginalFilename\", \"$exe\"" \
                  'VALUE "LegalCopyright", "Copyright'; do
    grep -qF "$expected" <<<"$info" || { echo "$exe: the version resource lacks $expected" >&2; exit 1; }
  done
  grep -q 'VALUE "FileDescription", "[^"]' <<<"$info" || { echo "$exe: no file description" >&2; exit 1; }
  for expected in 'Microsoft.Windows.Common-Controls"" version=""6.0.0.0' 'requestedExecutionLevel level=""asInvoker' \
                  '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
                  '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
    grep -qF "$expected" <<<"$manifest" || { echo "$exe: the manifest (RT_MANIFEST 1) lacks $expected" >&2; exit 1; }
  done
  echo "  manifest (RT_MANIFEST 1): common controls 6.0.0.0, asInvoker, Windows 7, 8, 8.1, 10/11"
  if x86_64-w64-mingw32-objdump -h "$program_files/$exe" | grep -q '\.debug_'; then
    echo "$exe is not stripped" >&2; exit 1
  fi
  echo "  stripped: $(stat -c %s "$program_files/$exe") bytes, no debug sections"
done

echo "== the demo window from its Start menu entry =="
# The shortcut's program, arguments and working folder, from the link file's header, its
# LinkInfo (the target's local path) and its StringData (Unicode strings when IsUnicode is set).
read_link() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
if struct.unpack_from('<I', data, 0)[0] != 0x4C:
    sys.exit('not a shell link: ' + sys.argv[1])
flags = struct.unpack_from('<I', data, 0x14)[0]
pos = 0x4C
if flags & 0x01:  # HasLinkTargetIDList
    pos += 2 + struct.unpack_from('<H', data, pos)[0]
target = ''
if flags & 0x02:  # HasLinkInfo
    size, header_size, info_flags, _, base = struct.unpack_from('<5I', data, pos)
    if info_flags & 0x01:  # VolumeIDAndLocalBasePath
        target = data[pos + base:data.index(b'\0', pos + base)].decode('latin-1')
    pos += size
fields = {}
for bit, name in ((0x04, 'name'), (0x08, 'relative'), (0x10, 'workdir'), (0x20, 'args'), (0x40, 'icon')):
    if flags & bit:
        count = struct.unpack_from('<H', data, pos)[0]
        unit = 2 if flags & 0x80 else 1
        fields[name] = data[pos + 2:pos + 2 + count * unit].decode('utf-16-le' if unit == 2 else 'latin-1').rstrip('\0')
        pos += 2 + count * unit
print(target)
print(fields.get('workdir', ''))
print(fields.get('args', ''))
EOF
}
{ read -r target; read -r workdir; read -r args; } < <(read_link "$start_menu/QueloLink Demo.lnk")
echo "QueloLink Demo.lnk: target \"$target\", working folder \"$workdir\", arguments \"$args\""
{ read -r main_target; read -r main_workdir; read -r _; } < <(read_link "$start_menu/QueloLink.lnk")
echo "QueloLink.lnk: target \"$main_target\", working folder \"$main_workdir\""
[[ $target == "$program_files_win\\quelolink-demo.exe" && $main_target == "$program_files_win\\quelolink.exe" ]] ||
  { echo "the Start menu entries do not start the installed programs" >&2; exit 1; }
[[ $workdir == "$program_files_win" && $main_workdir == "$program_files_win" ]] ||
  { echo "the Start menu entries do not start in $program_files_win, where Arial.ttf is" >&2; exit 1; }
[[ -f $(winepath -u "$workdir" 2>/dev/null)/Arial.ttf ]] || { echo "no Arial.ttf in $workdir" >&2; exit 1; }
# As the shell starts a shortcut: its program, in its working folder, with its arguments (a
# command line, split into words).
# shellcheck disable=SC2086
(cd "$(winepath -u "$workdir" 2>/dev/null)" && exec wine "$target" $args) &
demo=$!
pids+=("$demo")
window=$(timeout 120 xdotool search --sync --onlyvisible --name 'Quelo ?Link' | head -1) ||
  { echo "the demo window did not show within 120 s" >&2; exit 1; }
echo "window $window: \"$(xdotool getwindowname "$window")\", started from the Start menu entry"
kill "$demo"
wait "$demo" 2>/dev/null || true

echo "== silent uninstall =="
quiet=$(sed -n 's/^    QuietUninstallString    REG_SZ    //p' <<<"$registration")
echo "\$ $quiet    (QuietUninstallString)"
uninstaller=${quiet#\"}
uninstaller=${uninstaller%%\"*}
timeout 60 wine "$uninstaller" /S
wait_uninstalled || { echo "the uninstall did not finish within 120 s" >&2; exit 1; }
[[ ! -e $program_files ]] && echo "$program_files_win: gone"
echo "Start menu: $(find "$start_menu" -maxdepth 1 -iname '*quelo*' | wc -l) QueloLink entries"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then echo "$uninstall_key is still there" >&2; exit 1; fi
echo "$uninstall_key: gone"

snapshot after
# The uninstaller's copy of itself in the temporary folder is deleted by Windows at the next
# start, as the registry's list of pending deletions says: the one difference allowed.
pending=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null |
          tr -d '\r' || true)
left=$(comm -13 "$state/files-before" "$state/files-after")
while read -r path; do
  [[ -z $path ]] && continue
  win=$(winepath -w "$drive_c/${path#./}" 2>/dev/null)
  if [[ $path == ./users/*/Temp/* ]] && grep -qF "\\??\\$win\\0" <<<"$pending\\0"; then
    echo "note: $win is deleted at the next start of Windows (the uninstaller ran from it)"
  else
    echo "left behind: $win" >&2; exit 1
  fi
done <<<"$left"
gone=$(comm -23 "$state/files-before" "$state/files-after")
[[ -z $gone ]] || { echo "removed by the install and uninstall:"; echo "$gone"; exit 1; } >&2
for hive in HKLM HKCU; do
  diff "$state/$hive-before.txt" "$state/$hive-after.txt" >&2 ||
    { echo "$hive\\Software differs from before the install (above)" >&2; exit 1; }
done
echo "the prefix's files, HKLM\\Software and HKCU\\Software are as before the install"
# The display goes last: the desktop process ends soon after the prefix's last program.
wait_for 30 eval '! prefix_desktop here' || echo "note: the Wine desktop outlived the uninstaller" >&2
echo "Windows installer: installed, run and uninstalled."
