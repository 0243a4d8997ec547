# Driving a window program under a display server of its own: xdotool for the mouse and the
# keys, screenshots for the pixels. Sourced by the window tests, which set `artifacts` (the
# screenshot folder) and `shot_prefix` (the names' prefix) first, and `window` once found.

convert=$(command -v convert-im6.q16 || command -v convert)
import=$(command -v import-im6.q16 || command -v import)

source "$(dirname "${BASH_SOURCE[0]}")/../support/wait.sh"

pids=()
# The program first, the display server last; each is gone before the next is stopped and
# before the script ends, so that a display number is free again when the next test looks.
cleanup() {
  local i pid
  for (( i = ${#pids[@]} - 1; i >= 0; i-- )); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || continue
    wait_for 10 eval "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# Starts Xvfb on the first free display from number $1 and makes it this shell's display.
# Another test may take a number between the look and the start: Xvfb then ends at once, and the
# next number is tried. Xvfb writes its number to the file once it takes connections.
start_display() {
  local display=$1 ready xvfb tries
  ready=$(mktemp)
  ready_or_gone() { [[ -s $ready ]] || ! kill -0 "$xvfb" 2>/dev/null; }
  for (( tries = 0; ; tries++ )); do
    (( tries < 20 )) || { echo "Xvfb did not start on any display from :$1" >&2; exit 1; }
    while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp -displayfd 3 3>"$ready" >/dev/null 2>&1 &
    xvfb=$!
    pids+=($xvfb)
    wait_for 20 ready_or_gone || { echo "Xvfb did not start" >&2; exit 1; }
    [[ -s $ready ]] && break
    display=$((display + 1))
  done
  rm -f "$ready"
  export DISPLAY=:$display
}

# Starts openbox on this display and waits until it manages windows.
start_window_manager() {
  openbox >/dev/null 2>&1 &
  pids+=($!)
  wait_for 20 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" ||
    { echo "openbox did not start" >&2; exit 1; }
}

# Starts the Linux program $1 in its own folder (where its Arial.ttf is) and waits for its window:
# sets app (the process) and window.
start_linux_program() {
  local program=$1
  [[ -f $(dirname "$program")/Arial.ttf ]] || { echo "no Arial.ttf beside $program" >&2; exit 1; }
  (cd "$(dirname "$program")" && SDL_RENDER_DRIVER=software exec "./$(basename "$program")") &
  app=$!
  pids+=($app)
  window=""
  # The program's own window (a window manager has windows of its own that may carry the title).
  find_window() { window=$(xdotool search --pid "$app" --name "Quelo Link for KORVA PCU" 2>/dev/null | head -1); [[ -n $window ]]; }
  wait_for 30 find_window || { echo "the window did not open" >&2; exit 1; }
}

# The window's place and size on the screen: wx, wy, WIDTH, HEIGHT.
origin() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  wx=$X; wy=$Y
}

# The colour of screen pixel ($2, $3) of screenshot $1 as "r g b".
pixel_of() {
  "$convert" "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)] %[fx:int(255*p{$2,$3}.g+0.5)] %[fx:int(255*p{$2,$3}.b+0.5)]" info:
}
# The colour of window pixel ($1, $2), from a fresh screenshot.
pixel() {
  origin
  "$import" -window root "$artifacts/${shot_prefix}current.png" 2>/dev/null
  pixel_of "$artifacts/${shot_prefix}current.png" $((wx + $1)) $((wy + $2))
}
# Whether "r g b" $1 is within $3 of "r g b" $2 in every channel.
near() {
  local r g b er eg eb
  read -r r g b <<<"$1"
  read -r er eg eb <<<"$2"
  (( (r - er) ** 2 <= $3 ** 2 && (g - eg) ** 2 <= $3 ** 2 && (b - eb) ** 2 <= $3 ** 2 ))
}
# Whether a white text pixel lies in window rectangle x y w h.
has_white() {
  origin
  local shot="$artifacts/${shot_prefix}current.png" max
  "$import" -window root "$shot" 2>/dev/null
  max=$("$convert" "$shot" -crop "$3x$4+$((wx + $1))+$((wy + $2))" +repage -colorspace gray -format "%[fx:int(255*maxima)]" info:)
  (( max > 230 ))
}
# Keeps a screenshot of the window as $1.png.
save() { origin; "$import" -window root -crop "${WIDTH}x${HEIGHT}+$wx+$wy" +repage "$artifacts/${shot_prefix}$1.png" 2>/dev/null; }
forget_current_shot() { rm -f "$artifacts/${shot_prefix}current.png"; }

# The lamp's and the progress bar's colours, as the skin's images and the bar's drawing give them.
lamp_on="59 210 80"       # the middle of image 150
lamp_off="223 62 51"      # the middle of image 151
bar_fill="6 176 37"
bar_track="230 230 230"
tolerance=12
lamp_is() { near "$(pixel 42 308)" "$1" $tolerance; }

# --- Steps both window tests take --------------------------------------------------------------

# Dragging the panel moves the window (the window answers that it is its caption there).
drag_panel_moves_window() {
  origin; local start_x=$wx start_y=$wy
  xdotool mousemove $((wx + 250)) $((wy + 110)) mousedown 1
  xdotool mousemove $((wx + 280)) $((wy + 130))
  xdotool mousemove $((wx + 310)) $((wy + 150)) mouseup 1
  moved() { origin; (( wx != start_x || wy != start_y )); }
  wait_for 20 moved || { echo "dragging the panel did not move the window" >&2; exit 1; }
}

# Pressing on the Update button and dragging does not move the window (and, let go elsewhere,
# does not click). Then resting on the button shows its hover face: once that shows, the program
# has handled the press and the drag, so a move, had there been one, would have happened.
# The press is far from where the click of update_by_mouse lands: two presses close together in
# time and place make a double click, which is not a click.
press_on_update_does_not_move_window() {
  origin; local start_x=$wx start_y=$wy normal_face
  normal_face=$(pixel 402 300)
  xdotool mousemove $((wx + 415)) $((wy + 308)) mousedown 1
  xdotool mousemove $((wx + 420)) $((wy + 200))
  xdotool mousemove $((wx + 380)) $((wy + 150)) mouseup 1
  xdotool mousemove $((wx + 450)) $((wy + 312))
  hover_face() { [[ $(pixel 402 300) != "$normal_face" ]]; }
  wait_for 20 hover_face || { echo "no hover face on the Update button" >&2; exit 1; }
  origin
  (( wx == start_x && wy == start_y )) || { echo "pressing on Update moved the window" >&2; exit 1; }
}

# Whether the progress bar has begun to fill with colour $1 (its left end has the colour).
bar_started() { near "$(pixel 100 246)" "$1" $tolerance; }

# Keeps a screenshot of the window while it updates, the progress bar (filling with colour $1)
# part way, as updating.png; a short update may be over before it is taken: then a note.
save_updating() {
  local fill=$1 shot="$artifacts/${shot_prefix}updating.png"
  save updating
  if near "$(pixel_of "$shot" 100 246)" "$fill" $tolerance &&
     near "$(pixel_of "$shot" 440 246)" "$bar_track" $tolerance; then
    return 0
  fi
  rm -f "$shot"
  echo "note: the update was not seen part way" >&2
}

# Update: the bar fills with colour $1 and the status reads "Update Success !!" (wider than
# "Updating..."). A screenshot of the update under way goes to the artefact folder.
update_by_mouse() {
  local fill=$1
  origin
  xdotool mousemove $((wx + 470)) $((wy + 316)) click 1
  wait_for 60 bar_started "$fill" || { echo "the update did not start: $(pixel 100 246)" >&2; exit 1; }
  save_updating "$fill"
  bar_full() { near "$(pixel 440 246)" "$fill" $tolerance; }
  wait_for 120 bar_full || { echo "the progress bar did not fill: $(pixel 440 246)" >&2; exit 1; }
  wait_for 30 has_white 150 302 30 16 || { echo "no success text" >&2; exit 1; }
}

# The same button, now "Exit", closes the window and the process $1 ends with 0.
exit_by_update_button() {
  local app=$1 status=0
  origin
  xdotool mousemove $((wx + 450)) $((wy + 312)) click 1
  exited() { ! kill -0 "$app" 2>/dev/null; }
  wait_for 30 exited || { echo "the program did not exit" >&2; exit 1; }
  wait "$app" || status=$?
  forget_current_shot
  (( status == 0 )) || { echo "the program exited with $status" >&2; exit 1; }
}
