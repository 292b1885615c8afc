#!/bin/bash
# The first run of a new user, driven on a virtual desktop: clone the repository, `make run`,
# browse to a folder of 200 holiday pictures in the tree, open the full view, step, zoom, run the
# slide show, leave and quit. Every step is checked; screenshots go to build/screenshots/.
#
# Usage: scripts/first-run.sh            clone and `make run` in a temporary folder
#        scripts/first-run.sh --built EXE  the same steps on an executable already built
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
built=
if [[ ${1:-} == --built ]]; then
  built=$(realpath "$2")
fi
shots=$repo/build/screenshots
mkdir -p "$shots"
title="Brellwick Image Viewer 1.11"
delay_ms=3000  # the default "SlideShow Delay" of a first start

work=$(mktemp -d /tmp/brellwick-first-run-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "first-run: FAILED: $*" >&2
  exit 1
}
step() { echo "first-run: $*"; }

# ---- a new user's home with the pictures ----
home=$work/home
mkdir -p "$home/Pictures" "$home/.config"
bash "$repo/scripts/make-trip-pictures.sh" "$repo/build/trip-pictures"
cp -r "$repo/build/trip-pictures" "$home/Pictures/trip"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# ---- the desktop: a free display with a window manager ----
display=
for n in $(seq 90 140); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=:$n; break; fi
done
[[ -n $display ]] || fail "no free display"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.2; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# ---- the program ----
if [[ -n $built ]]; then
  mkdir -p "$work/bin"
  cp "$built" "$work/bin/brellwick"
  exe=$work/bin/brellwick
  (cd "$work/bin" && ./brellwick >"$work/program.log" 2>&1) &
  pids+=($!)
else
  git clone -q "$repo" "$work/clone"
  exe=$work/clone/build/release/brellwick
  (cd "$work/clone" && CMAKE_BUILD_PARALLEL_LEVEL=3 make run >"$work/program.log" 2>&1) &
  pids+=($!)
fi
program=${pids[-1]}
ini=$exe.ini

shot() { import -window root "$1"; }
# The screen after it has stopped changing (two equal shots in a row), or after 20 s.
settled_shot() {
  local out=$1 previous=$work/previous.png
  shot "$previous"
  for _ in $(seq 40); do
    sleep 0.5
    shot "$out"
    [[ $(compare -metric AE "$previous" "$out" null: 2>&1 || true) == 0 ]] && return 0
    cp "$out" "$previous"
  done
}
colours() { convert "$1" -crop "$2" +repage -format %k info:; }
differ() { [[ $(compare -metric AE "$1" "$2" null: 2>&1 || true) != 0 ]]; }

# The runs of marked pixels of a black picture with white marks, along x or y: "first last" lines.
marked_runs() {  # axis picture length
  local scale
  if [[ $1 == x ]]; then scale="${3}x1!"; else scale="1x${3}!"; fi
  convert "$2" -scale "$scale" -depth 8 txt:- | awk -F'[,:]' -v axis="$1" '
    BEGIN { start = -1 }
    NR > 1 { at = (axis == "x" ? $1 : $2) + 0; marked = $0 !~ /#000000/
      if (marked && start < 0) start = at
      if (!marked && start >= 0) { print start, at - 1; start = -1 } }
    END { if (start >= 0) print start, at }'
}
# Prints the screen position "x y" of the n-th tool-bar button from the right in a screenshot of
# the maximised window. The menu bar and the tool bar are the plain rows under the title bar (each
# row one colour at the right); in them, a button is a run of columns that differ from their row's
# colour, at least 4 wide (a separator is a line).
tool_bar_button_from_right() {  # shot n
  local shot=$1 n=$2 quarter=$((WIDTH / 4)) rows top end h left right bottom_row top_row
  convert "$shot" -crop "${quarter}x200+$((X + WIDTH - 12 - quarter))+0" +repage \
    \( +clone -crop "1x200+$((quarter - 1))+0" +repage -scale "${quarter}x200!" \) \
    -compose difference -composite -colorspace gray -threshold 3% "$work/plain.png"
  rows=$(marked_runs y "$work/plain.png" 200)
  read -r _ top < <(head -1 <<<"$rows")
  top=$((top + 1))
  end=$(awk -v top="$top" '$1 > top { print $1 - 1; exit }' <<<"$rows")
  end=${end:-$((top + 63))}
  ((end <= top + 63)) || end=$((top + 63))
  h=$((end - top + 1))
  convert "$shot" -crop "${WIDTH}x$h+$X+$top" +repage \
    \( +clone -crop "1x$h+$((WIDTH - 12))+0" +repage -scale "${WIDTH}x$h!" \) \
    -compose difference -composite -colorspace gray -threshold 6% "$work/marks.png"
  read -r left right < <(marked_runs x "$work/marks.png" "$WIDTH" | awk '$2 - $1 >= 3' | tail -"$n" | head -1)
  [[ -n ${right:-} ]] || return 1
  convert "$work/marks.png" -crop "$((right - left + 1))x$h+$left+0" +repage "$work/button.png"
  read -r top_row bottom_row < <(marked_runs y "$work/button.png" "$h" | head -1)
  echo "$((X + (left + right) / 2)) $((top + (top_row + bottom_row) / 2))"
}

# 0. the first start asks for the language; closing it by its frame keeps English
step "closing the first start's language dialog (building first)"
dialog=$(timeout 3600 xdotool search --sync --onlyvisible --name "^Select Language$" | head -1) ||
  fail "no language dialog; see $work/program.log"
xdotool windowactivate --sync "$dialog" key --clearmodifiers alt+F4

# 1. the window
step "waiting for the window"
window=$(timeout 3600 xdotool search --sync --onlyvisible --name "$title" | head -1) || fail "no window \"$title\"; see $work/program.log"
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"  # X Y WIDTH HEIGHT
step "window $window at $X,$Y size ${WIDTH}x$HEIGHT"
[[ $WIDTH -gt 1800 ]] || fail "the window is not maximised (${WIDTH}x$HEIGHT)"
# The fixed layout: menu bar and tool bar on top, the left panel 320 wide, the grid to its right.
top=$((Y + 70))
grid_area="$((WIDTH - 340))x$((HEIGHT - 140))+$((X + 330))+$top"
settled_shot "$work/empty.png"

# 2. to the folder as a user goes there: into the tree, Home, Pictures, trip
xdotool mousemove $((X + 60)) $((top + 8)) click 1
sleep 0.5
xdotool type --delay 150 "Home"
sleep 0.5
xdotool key Right Right
sleep 0.5
xdotool type --delay 150 "Pictures"
sleep 0.5
xdotool key Right Right
sleep 1

# 3. the grid filled
settled_shot "$shots/1-grid.png"
n=$(colours "$shots/1-grid.png" "$grid_area")
step "shot 1: $n colours in the grid area"
[[ $n -gt 1000 ]] || fail "shot 1: the grid shows few colours ($n)"
convert "$shots/1-grid.png" -crop "$grid_area" +repage "$work/grid1.png"
convert "$work/empty.png" -crop "$grid_area" +repage "$work/grid0.png"
differ "$work/grid1.png" "$work/grid0.png" || fail "shot 1: the grid looks empty"

# 4. the full view from the first thumbnail
xdotool mousemove $((X + 330 + 70)) $((top + 70)) click --repeat 2 --delay 80 1
sleep 1
settled_shot "$shots/2-full-view.png"

# 5. two images on, zoomed in
xdotool key space space KP_Add
sleep 1
settled_shot "$shots/3-zoomed.png"

# 6. the slide show: the tool bar's last button but one (Settings, after a separator, is the last).
# The buttons are found by their place, whatever pictures the desktop's icon theme gives them.
read -r bx by < <(tool_bar_button_from_right "$shots/3-zoomed.png" 2) || fail "slide-show button not found"
step "slide-show button at $bx,$by"
click_button() { xdotool mousemove "$bx" "$by" click 1; }
click_button
sleep $(( (2 * delay_ms + 999) / 1000 + 1 ))
shot "$shots/4-slide-show.png"
click_button

for pair in "2-full-view 1-grid" "3-zoomed 2-full-view" "4-slide-show 3-zoomed" "3-zoomed 1-grid" "4-slide-show 1-grid"; do
  read -r a b <<<"$pair"
  differ "$shots/$a.png" "$shots/$b.png" || fail "shot $a looks like shot $b"
done

# 7. back and quit; the settings remember the folder
xdotool key Escape
sleep 0.5
xdotool key ctrl+q
for _ in $(seq 100); do xdotool search --onlyvisible --name "$title" >/dev/null 2>&1 || break; sleep 0.2; done
status=0
wait "$program" || status=$?
[[ $status -eq 0 ]] || fail "the program ended with status $status: $(tail -30 "$work/program.log")"
grep -qxF "Last Folder=$home/Pictures/trip" "$ini" || fail "the settings do not name the trip folder: $(cat "$ini" 2>&1)"
step "passed; screenshots in $shots"
