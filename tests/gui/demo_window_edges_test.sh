#!/usr/bin/env bash
# The window of quelolink-demo under Xvfb where the window system does something other than the
# plain case: one case a run.
#   unmanaged-minimise   no window manager: the minimise button asks for a minimise nobody
#                        carries out; the window stays and goes on painting (the lamp turns
#                        green when the device connects, the Update button shows its hover face).
#   click-from-elsewhere under openbox, another window has the focus: one click on Update starts
#                        the update; later, one click on the close button closes the window.
#   instant-panel-click  under openbox: clicks of no duration on the panel (the window manager
#                        moves the window for a press there) leave the window where it is when
#                        the pointer moves on.
#   demo_window_edges_test.sh <quelolink-demo> <artefact folder> <case>
set -euo pipefail
demo=$1
artifacts=$2
case_name=$3
shot_prefix="$case_name-"
mkdir -p "$artifacts"
source "$(dirname "$0")/window_drive.sh"

# The Update button's face at a point that differs between its normal and its hover face, with
# the pointer on the panel (off every button).
update_face() { pixel 402 300; }
panel_point=(250 110)
normal_update_face() {
  origin
  xdotool mousemove $((wx + panel_point[0])) $((wy + panel_point[1]))
  normal_face=$(update_face)
}
# Resting on the Update button shows its hover face: the program has handled the pointer's
# events so far.
hover_on_update() {
  origin
  xdotool mousemove $((wx + 450)) $((wy + 312))
  hover_face() { [[ $(update_face) != "$normal_face" ]]; }
  wait_for 20 hover_face
}

# Another X window, which takes the focus when activated: sets other.
start_other_window() {
  xmessage -geometry +0+0 "another program" >/dev/null 2>&1 &
  pids+=($!)
  other=""
  # It is the only xmessage on this display (it names no process of its own on its window).
  find_other() { other=$(xdotool search --classname xmessage 2>/dev/null | head -1); [[ -n $other ]]; }
  wait_for 20 find_other || { echo "the other window did not open" >&2; exit 1; }
}
# Gives the focus to window $1 through the window manager and waits until it has it. As the
# window manager handles requests in order, the ones the program made before are handled too.
activate() {
  timeout 20 xdotool windowactivate --sync "$1" >/dev/null 2>&1 ||
    { echo "window $1 could not be activated" >&2; exit 1; }
}

unmanaged_minimise() {
  start_display 120
  start_linux_program "$demo"
  # At once, so that the device most likely connects after the minimise.
  local lamp_at_minimise
  origin
  lamp_at_minimise=$(pixel 42 308)
  xdotool mousemove $((wx + 476)) $((wy + 20)) click 1
  normal_face=$(update_face)
  # Nobody minimised it: it still paints (the device connecting; the pointer on Update, which
  # comes after the click), and it is still shown.
  near "$lamp_at_minimise" "$lamp_off" $tolerance ||
    echo "note: the lamp was green already when the minimise was asked for" >&2
  wait_for 30 lamp_is "$lamp_on" ||
    { echo "the lamp did not turn green after the minimise: $(pixel 42 308)" >&2; exit 1; }
  hover_on_update || { echo "no hover face on the Update button after the minimise" >&2; exit 1; }
  xwininfo -id "$window" | grep -q "IsViewable" || { echo "the window is not shown" >&2; exit 1; }
  save after-minimise
  forget_current_shot
}

click_from_elsewhere() {
  start_display 130
  start_window_manager
  start_linux_program "$demo"
  wait_for 30 lamp_is "$lamp_on" || { echo "the lamp did not turn green: $(pixel 42 308)" >&2; exit 1; }
  start_other_window

  activate "$other"
  origin
  xdotool mousemove $((wx + 470)) $((wy + 316)) click 1
  wait_for 30 bar_started "$bar_fill" ||
    { echo "one click on Update, the focus elsewhere, did not start the update" >&2; exit 1; }
  save_updating "$bar_fill"
  bar_full() { near "$(pixel 440 246)" "$bar_fill" $tolerance; }
  wait_for 120 bar_full || { echo "the progress bar did not fill: $(pixel 440 246)" >&2; exit 1; }

  activate "$other"
  origin
  xdotool mousemove $((wx + 508)) $((wy + 20)) click 1
  local status=0
  exited() { ! kill -0 "$app" 2>/dev/null; }
  wait_for 30 exited ||
    { echo "one click on the close button, the focus elsewhere, did not close the window" >&2; exit 1; }
  wait "$app" || status=$?
  forget_current_shot
  (( status == 0 )) || { echo "the program exited with $status" >&2; exit 1; }
}

instant_panel_click() {
  start_display 140
  start_window_manager
  start_linux_program "$demo"
  start_other_window
  normal_update_face
  local try start_x start_y
  normal_again() { [[ $(update_face) == "$normal_face" ]]; }
  for try in 1 2 3 4 5 6 7 8 9 10; do
    activate "$window"
    origin; start_x=$wx; start_y=$wy
    xdotool mousemove $((wx + panel_point[0])) $((wy + panel_point[1]))
    wait_for 20 normal_again || { echo "the Update button kept its hover face" >&2; exit 1; }
    # A press and its release at once; then the pointer goes on over the panel to the Update
    # button. Once that shows its hover face the program has handled the click; once the window
    # manager has activated the other window it has handled what the program asked of it. A
    # move still under way then carries the window along with the pointer's next step, which
    # the window manager has handled once it has activated the program's window again.
    xdotool mousedown 1 mouseup 1
    xdotool mousemove $((wx + 300)) $((wy + 160))
    hover_on_update || echo "note: no hover face after click $try" >&2
    activate "$other"
    xdotool mousemove_relative -- -40 -30
    activate "$window"
    origin
    (( wx == start_x && wy == start_y )) ||
      { echo "click $try of no duration left the window on the pointer: ($start_x, $start_y) -> ($wx, $wy)" >&2
        exit 1; }
  done
  forget_current_shot
}

case $case_name in
  unmanaged-minimise) unmanaged_minimise ;;
  click-from-elsewhere) click_from_elsewhere ;;
  instant-panel-click) instant_panel_click ;;
  *) echo "no case $case_name" >&2; exit 2 ;;
esac
echo "ok: $case_name"
