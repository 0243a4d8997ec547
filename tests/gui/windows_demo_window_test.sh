#!/usr/bin/env bash
# The whole Windows program under Wine on Xvfb, driven with the mouse: quelolink-demo.exe
# shows the program's icon, connects to its emulated PCU (the lamp turns green), dragging the
# panel moves the window while pressing on the Update button does not, a press on Update let go
# away from it leaves the button's hover face working, Enter and Escape do not close it, the About
# box closes with its OK button (and with Enter and Escape) but not with a click beside it,
# Update writes the image (the bar fills, "Update Success !!"), the same button, now "Exit",
# closes the window and the process ends with 0.
# The lamp and the progress bar must show the colours the Linux build draws: fixed colours with
# a tolerance, and, when a Linux screenshot of the window after its update is given, its pixels
# at the same window points. Screenshots of the four states (disconnected, connected, updating,
# success), of the About box and the window's icon go to the artefact folder.
#   windows_demo_window_test.sh <quelolink-demo.exe> <artefact folder> [<Linux success.png>]
# QL_WINDOW_COMMAND names ql_window_command.exe, which opens the About box as the window menu
# would. Wine comes from the environment (WINEPREFIX, WINEDEBUG, ...); no window manager is needed.
set -euo pipefail
demo=$1
artifacts=$2
linux_shot=${3:-}
mkdir -p "$artifacts"
program_dir=$(cd "$(dirname "$demo")" && pwd)
[[ -f $program_dir/Arial.ttf ]] || { echo "no Arial.ttf beside $demo" >&2; exit 1; }
[[ -z $linux_shot || -f $linux_shot ]] || { echo "no Linux screenshot $linux_shot" >&2; exit 1; }
window_command=${QL_WINDOW_COMMAND:-}
[[ -f $window_command ]] || { echo "QL_WINDOW_COMMAND does not name ql_window_command.exe: '$window_command'" >&2; exit 1; }
window_command=$(cd "$(dirname "$window_command")" && pwd)/$(basename "$window_command")
skin=$(cd "$(dirname "$0")/../../res/skin" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

shot_prefix="windows-"
source "$(dirname "$0")/window_drive.sh"
source "$(dirname "$0")/../windows/wine_desktop.sh"
compare=$(command -v compare-im6.q16 || command -v compare)

# The program's icon: the 32 x 32 image of the window's _NET_WM_ICON, which Wine's X driver makes
# from the icon the window was given (without one, Wine's own stands in), kept as an image and
# compared with the program's icon 131 on a plain ground (the transparent pixels' colours count for
# nothing). The property is a list of width, height and that many ARGB values, one list per image.
window_has_program_icon() {
  local property numbers offset=0 width height i value
  property=$(xprop -id "$window" -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null) || return 1
  [[ $property == *=* ]] || return 1
  read -r -a numbers <<<"${property#*=}"
  numbers=("${numbers[@]%,}")
  while (( offset + 2 <= ${#numbers[@]} )); do
    width=${numbers[offset]}; height=${numbers[offset + 1]}
    (( width == 32 && height == 32 && offset + 2 + 1024 <= ${#numbers[@]} )) && break
    offset=$((offset + 2 + width * height))
  done
  (( offset + 2 + 1024 <= ${#numbers[@]} )) || return 1
  {
    echo "# ImageMagick pixel enumeration: 32,32,255,srgba"
    for (( i = 0; i < 1024; i++ )); do
      value=${numbers[offset + 2 + i]}
      echo "$((i % 32)),$((i / 32)): ($(((value >> 16) & 255)),$(((value >> 8) & 255)),$((value & 255)),$(((value >> 24) & 255)))"
    done
  } >"$artifacts/windows-icon.txt"
  "$convert" "txt:$artifacts/windows-icon.txt" "$artifacts/windows-icon.png"
  # Wine keeps the colours premultiplied by alpha: the soft edge's pixels differ a little.
  "$convert" "$artifacts/windows-icon.png" -background magenta -flatten "$artifacts/windows-icon-flat.png"
  "$convert" "$skin/131_icon_32.png" -background magenta -flatten "$artifacts/program-icon-flat.png"
  local differing
  differing=$("$compare" -metric AE -fuzz 6% "$artifacts/windows-icon-flat.png" "$artifacts/program-icon-flat.png" \
    null: 2>&1) || true
  rm -f "$artifacts/windows-icon.txt" "$artifacts/windows-icon-flat.png" "$artifacts/program-icon-flat.png"
  [[ $differing =~ ^[0-9]+$ ]] && (( differing == 0 ))
}

# A press on Update let go away from it is no click, and the button forgets it: once the mouse
# is away its face is the normal one (image 152), and back on it, the hover face (image 153).
# The press is far from the other presses on the button (see press_on_update_does_not_move_window).
face_is() { near "$(pixel 402 300)" "$1" $tolerance; }
press_let_go_away_then_hover() {
  local normal_face hover_face
  normal_face=$(pixel_of "$skin/152_update_normal.png" 6 4)
  hover_face=$(pixel_of "$skin/153_update_hover.png" 6 4)
  origin
  xdotool mousemove $((wx + 435)) $((wy + 320)) mousedown 1
  xdotool mousemove $((wx + 440)) $((wy + 250))
  xdotool mousemove $((wx + 300)) $((wy + 180)) mouseup 1
  wait_for 20 face_is "$normal_face" ||
    { echo "pressed and let go away from it, Update shows $(pixel 402 300), not its normal face" >&2; exit 1; }
  xdotool mousemove $((wx + 450)) $((wy + 312))
  wait_for 20 face_is "$hover_face" ||
    { echo "after a press let go away from it, Update shows no hover face: $(pixel 402 300)" >&2; exit 1; }
}

# The About box, opened as the window menu's entry would (system command 0x0010): a click beside
# its OK button leaves it open, a click on OK closes it; Enter, which presses the default button,
# and Escape close it too. The main window stays.
about=""
find_about() {
  about=$(xdotool search --onlyvisible --name "^About QueloLink$" 2>/dev/null | head -1)
  [[ -n $about ]]
}
about_gone() { ! find_about; }
open_about() {
  wine "$window_command" "Quelo Link for KORVA PCU" 0x0010 || { echo "the About command was not posted" >&2; exit 1; }
  wait_for 20 find_about || { echo "the About box did not open" >&2; exit 1; }
}
about_box_closes_with_ok() {
  local X Y WIDTH HEIGHT key
  open_about
  # Its client area, 352 x 90, with OK at (262, 58), 80 x 24: a grey face in a dark edge,
  # darker while pressed.
  eval "$(xdotool getwindowgeometry --shell "$about")"
  "$import" -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$artifacts/windows-about.png" 2>/dev/null
  near "$(pixel_of "$artifacts/windows-about.png" 266 62)" "225 225 225" $tolerance ||
    { echo "no OK button face in the About box: $(pixel_of "$artifacts/windows-about.png" 266 62)" >&2; exit 1; }
  xdotool mousemove $((X + 150)) $((Y + 70)) click 1
  # OK pressed shows its pressed face, so the click beside it has been handled: the box is there.
  xdotool mousemove $((X + 302)) $((Y + 70)) mousedown 1
  ok_pressed() {
    "$import" -window root "$artifacts/${shot_prefix}current.png" 2>/dev/null
    near "$(pixel_of "$artifacts/${shot_prefix}current.png" $((X + 266)) $((Y + 62)))" "204 204 204" $tolerance
  }
  wait_for 20 ok_pressed || { xdotool mouseup 1; echo "a click beside OK closed the About box, or OK shows no press" >&2; exit 1; }
  xdotool mouseup 1
  wait_for 20 about_gone || { echo "a click on OK did not close the About box" >&2; exit 1; }
  for key in Return Escape; do
    open_about
    xdotool key "$key"
    wait_for 20 about_gone || { echo "$key did not close the About box" >&2; exit 1; }
  done
  running || { echo "closing the About box closed the window" >&2; exit 1; }
}

start_display 110

# The program starts when the prefix has no desktop process left (see wine_desktop.sh).
wait_for 60 eval '! prefix_desktop_running' || { echo "the Wine prefix's desktop did not end" >&2; exit 1; }

cd "$program_dir"
wine "./$(basename "$demo")" &
app=$!
pids+=($app)
running() { kill -0 "$app" 2>/dev/null; }

# Wine shows the dialog's client area as an X window with the dialog's title: its position is
# the origin of the window points below, as the borderless window's is on Linux.
window=""
find_window() {
  running || return 0
  window=$(xdotool search --onlyvisible --name "^Quelo Link for KORVA PCU$" 2>/dev/null | head -1)
  [[ -n $window ]]
}
# A cold Wine prefix takes a while to start its first program.
wait_for 120 find_window && [[ -n $window ]] || { echo "the window did not open" >&2; exit 1; }
wait_for 20 window_has_program_icon || { echo "the window does not show the program's icon (see windows-icon.png)" >&2; exit 1; }
# The whole skin shows, its right and bottom rails included: no frame of the template's takes them.
skin_size() { origin; [[ ${WIDTH}x${HEIGHT} == 540x360 ]]; }
wait_for 20 skin_size || { echo "the window is ${WIDTH}x${HEIGHT}, not the skin's 540x360" >&2; exit 1; }

# Disconnected first: the device powers on about a second after start (a slow start of Wine
# may show the window only after that; then there is no disconnected picture).
if wait_for 5 lamp_is "$lamp_off"; then save disconnected; else echo "note: the red lamp was not seen" >&2; fi
wait_for 60 lamp_is "$lamp_on" || { echo "the lamp did not turn green: $(pixel 42 308)" >&2; exit 1; }
near "$(pixel 200 246)" "$bar_track" $tolerance || { echo "the empty bar is not the track colour: $(pixel 200 246)" >&2; exit 1; }
has_white 54 300 300 20 || { echo "no status text" >&2; exit 1; }
save connected

drag_panel_moves_window

# Enter and Escape, which the dialog manager would take for OK and Cancel, do not close it
# (the steps below find the window still there).
xdotool key Escape Return

press_on_update_does_not_move_window
running || { echo "Enter or Escape closed the window" >&2; exit 1; }
press_let_go_away_then_hover

about_box_closes_with_ok

update_by_mouse "$bar_fill"
save success

# The lamp and the full bar, in this window and, when given, in the Linux one.
final="$artifacts/windows-success.png"
points=("42 308" "100 246" "270 246" "440 246")
for point in "${points[@]}"; do
  read -r x y <<<"$point"
  here=$(pixel_of "$final" "$x" "$y")
  expected=$([[ $point == "42 308" ]] && echo "$lamp_on" || echo "$bar_fill")
  near "$here" "$expected" $tolerance || { echo "window point $point is $here, not $expected" >&2; exit 1; }
  if [[ -n $linux_shot ]]; then
    there=$(pixel_of "$linux_shot" "$x" "$y")
    near "$here" "$there" $tolerance || { echo "window point $point is $here here, $there on Linux" >&2; exit 1; }
  fi
done

exit_by_update_button "$app"
# The next program of the prefix finds no desktop of this display left (see above).
wait_for 30 eval '! prefix_desktop_running' || echo "note: the Wine desktop outlived the program" >&2
echo "ok: screenshots in $artifacts${linux_shot:+ (compared with $linux_shot)}"
