#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built, then installs, runs and removes it as
# a user would: lintian with no error and no warning, the desktop entry and the AppStream
# metainfo validated; `apt-get install` of the package; qlflash --version and --simulate and
# quelolink-demo under Xvfb, started from the PATH in the home folder; `apt-get remove --purge`,
# after which nothing of the package may be left. Installing needs root (sudo when not root).
#   scripts/test-package.sh [PACKAGE.deb]     default: the one in build/package
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh packaging

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo; echo "== $* =="; }

if [[ $# -gt 0 ]]; then
  deb=$(realpath "$1")
else
  debs=(build/package/quelolink_*.deb)
  [[ -f ${debs[0]} ]] || fail "no package in build/package: run scripts/package.sh first"
  [[ ${#debs[@]} -eq 1 ]] || fail "more than one package in build/package: ${debs[*]}"
  deb=$root/${debs[0]}
fi
dpkg-query -W -f='${Status}' quelolink 2>/dev/null | grep -q 'install ok installed' &&
  fail "quelolink is installed already: remove it first (apt-get remove --purge quelolink)"

work=$(mktemp -d)
artifacts=$root/build/package/test-artifacts
mkdir -p "$artifacts"
shot_prefix=installed-
# The window test's helpers: the display, the window's pixels (they stop their processes on exit).
source tests/gui/window_drive.sh
installed=0
finish() {
  cleanup
  if (( installed )); then "${sudo[@]}" apt-get remove --purge -y -qq quelolink >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap finish EXIT

step "package $(basename "$deb")"
dpkg-deb --field "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == quelolink ]] || fail "package name $(field Package)"
[[ $(field Section) == electronics ]] || fail "section $(field Section)"
depends=$(field Depends)
for dependency in libc6 libsdl2-2.0-0 libsdl2-ttf-2.0-0 libhidapi-hidraw0 fonts-liberation; do
  [[ $depends == *"$dependency"* ]] || fail "Depends has no $dependency: $depends"
done

step "lintian"
lintian --fail-on error,warning --display-info --pedantic --show-overrides "$deb" 2>&1 || fail "lintian"
echo "lintian: no error, no warning"

step "desktop-file-validate"
dpkg-deb --extract "$deb" "$work/root"
desktop=$work/root/usr/share/applications/quelolink.desktop
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[[ -z $report ]] || fail "desktop-file-validate: $report"
echo "desktop-file-validate $(basename "$desktop"): clean"
grep -qx 'Exec=quelolink' "$desktop" || fail "the desktop entry does not start quelolink from the PATH"
[[ -x $work/root/usr/bin/quelolink ]] || fail "the desktop entry's command is not in the package"

step "appstreamcli validate --no-net"
metainfo=("$work"/root/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "${metainfo[@]}" 2>&1 | tee "$work/appstream.txt" || fail "appstreamcli validate"
! grep -qE '^(E|W):' "$work/appstream.txt" || fail "appstreamcli reports errors or warnings"

step "apt-get install"
installed=1
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" 2>&1 | grep -v 'Reading\|^Building' || true
dpkg-query -W -f='${Status}' quelolink 2>/dev/null | grep -q 'install ok installed' || fail "quelolink was not installed"
mapfile -t package_files < <(dpkg -L quelolink)
echo "${#package_files[@]} paths installed"

# As a user would: from the home folder, with the commands found on the PATH.
cd "$HOME"
step "qlflash --version"
[[ $(command -v qlflash) == /usr/bin/qlflash ]] || fail "qlflash on the PATH is $(command -v qlflash)"
version=$(qlflash --version) || fail "qlflash --version exits with $?"
echo "$version"
[[ $(head -1 <<<"$version") == "qlflash 1.1.0" ]] || fail "qlflash --version: $version"

step "qlflash --simulate"
qlflash --simulate || fail "qlflash --simulate exits with $?"

step "quelolink-demo under Xvfb, from $PWD"
[[ $(command -v quelolink-demo) == /usr/bin/quelolink-demo ]] || fail "quelolink-demo on the PATH is $(command -v quelolink-demo)"
start_display 120
SDL_RENDER_DRIVER=software quelolink-demo >"$work/demo.log" 2>&1 &
app=$!
pids+=("$app")
window=$(timeout 30 xdotool search --sync --onlyvisible --name "Quelo Link for KORVA PCU" | head -1) ||
  fail "the window did not appear: $(cat "$work/demo.log")"
echo "window $window: $(xdotool getwindowname "$window")"
# The launcher started the program in its folder, where Arial.ttf is: the status text is drawn
# once the emulated device is on line (the lamp turns green).
echo "working folder: $(readlink "/proc/$app/cwd")"
[[ $(readlink "/proc/$app/cwd") == /usr/libexec/quelolink ]] || fail "the program does not run in its folder"
wait_for 30 lamp_is "$lamp_on" || fail "the device did not connect: lamp $(pixel 42 308)"
wait_for 10 has_white 54 300 300 20 || fail "no status text: the window did not find its font"
save connected
echo "connected, status text drawn: $artifacts/${shot_prefix}connected.png"
# Closed with the window's own close button, as a user would; the program ends with 0.
origin
xdotool mousemove $((wx + 508)) $((wy + 20)) click 1
exited() { ! kill -0 "$app" 2>/dev/null; }
wait_for 20 exited || fail "the window did not close"
status=0
wait "$app" || status=$?
forget_current_shot
(( status == 0 )) || fail "quelolink-demo exited with $status: $(cat "$work/demo.log")"
echo "closed; quelolink-demo exited with 0"
cd "$root"

step "apt-get remove --purge"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y quelolink 2>&1 | grep -v 'Reading\|^Building' || true
installed=0
if listing=$(dpkg -L quelolink 2>/dev/null) && [[ -n $listing ]]; then fail "dpkg still lists: $listing"; fi
! dpkg-query -W -f='${Status}' quelolink 2>/dev/null | grep -q 'installed' || fail "quelolink is still known to dpkg"
left=()
for path in "${package_files[@]}"; do
  [[ $path == /. ]] && continue
  if [[ -d $path && ! -L $path ]]; then
    # A folder stays when something else is in it or another package has it too.
    [[ -n $(ls -A "$path") ]] || dpkg -S "$path" >/dev/null 2>&1 || left+=("$path")
  elif [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done
for path in /usr/libexec/quelolink /usr/share/doc/quelolink /usr/lib/udev/rules.d/70-quelolink* \
    /lib/udev/rules.d/70-quelolink*; do
  [[ -e $path || -L $path ]] && left+=("$path")
done
[[ ${#left[@]} -eq 0 ]] || fail "left after the purge: ${left[*]}"
echo "nothing of the package is left (${#package_files[@]} paths checked)"

echo
echo "Package checks passed."
