#!/usr/bin/env bash
# Installs the Debian packages that building and testing QueloLink need; the one place that
# installs packages (the other scripts call it).
#   scripts/install-deps.sh            the Linux build and its tests
#   scripts/install-deps.sh windows    also the Windows cross build and Wine
#   scripts/install-deps.sh packaging  also what builds and checks the Debian package
# Idempotent: quiet, and touches nothing, when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config   # the build
  clang                                          # the thread-safety analysis of the engine; the fuzzers
  googletest libgtest-dev libgmock-dev           # the tests
  nlohmann-json3-dev                             # qlflash's --json lines, read back in its tests
  libhidapi-dev                                  # HID link adapters (hidraw)
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev  # the window
  libx11-dev                                     # the window manager's moves of the window on X11
  libfontconfig-dev fonts-liberation             # fonts by name; the Arial.ttf copy
  xvfb xauth xdotool openbox x11-utils           # the window test under a virtual display
  imagemagick                                    # screenshots and pixels in that test
  groff-base bash-completion                     # the manual pages' and the completion's tests
  clang-format                                   # the sources' layout (scripts/check-format.sh)
)

for group in "$@"; do
  case $group in
    windows)
      packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64 fonts-wine socat nsis python3)
      ;;
    packaging)
      # cpack's dependencies (dpkg-shlibdeps, file), lintian and the validators of the desktop
      # entry and the metainfo; the installed window runs under Xvfb.
      packages+=(dpkg-dev fakeroot file lintian desktop-file-utils appstream xvfb xauth xdotool imagemagick)
      ;;
    *) echo "install-deps.sh: unknown package group $group (known: windows, packaging)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
