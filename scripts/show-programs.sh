#!/usr/bin/env bash
# Opens the two dialog programs on an X display, photographs their windows and
# closes them again, as a person would.
#
#   scripts/show-programs.sh BUILD_DIR OUT_DIR
#
# Runs on the display in DISPLAY (demo.sh starts it on a virtual display when
# there is none) against the platform prefix in HALVARN_PLATFORM_ROOT, whose
# registry already holds the configuration, the crypto library's profile list
# and the monitor's key. One program at a time, so that no window covers the
# other:
#   Tallowen  its main window on the first profile      -> OUT_DIR/tallowen.png
#   Quessel   the "Monitor" tab with the profile lamps  -> OUT_DIR/quessel-lamps.png
#             the first profile's operations tab        -> OUT_DIR/quessel-operations.png
# Each picture is taken of the program's own window with the window
# manager's frame around it, when there is one (xwd -id), once it stops
# changing, and checked: the program shows exactly one window, at least
# 600 x 300 (a message box is smaller), with at least 16 colours and no one
# colour over 95 % of it. Escape then closes the window (the dialog's Cancel:
# "Exit without saving" and "Exit", which ask nothing while nothing changed
# and the monitor is not reading its logs) and the program must end with
# code 0.
#
# Exit code 0 when every check passed, 1 otherwise.
set -euo pipefail

build_dir=$1
out=$2
mkdir -p "$out"
# The X libraries keep what they allocate until the process ends.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export QT_QPA_PLATFORM=xcb
# Qt's run-time folder, private to this run.
XDG_RUNTIME_DIR=$(mktemp -d /tmp/halvarn-xdg.XXXXXX)
export XDG_RUNTIME_DIR

min_width=600
min_height=300
pid=
# shellcheck source=scripts/checks.sh
. "$(dirname "$0")/checks.sh"

cleanup() {
  local rc=$?
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$XDG_RUNTIME_DIR"
  exit "$rc"
}
trap cleanup EXIT

for tool in xdotool xwd xwdtopnm pamdepth pnmtopng ppmhist pamfile; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

# The visible windows of process $1.
windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; }

# Waits until process $1 shows a window and prints it; nothing after $2 s.
wait_for_window() {
  local deadline=$((SECONDS + $2)) window
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$1" 2>/dev/null; do
    window=$(windows_of "$1" | head -n 1)
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.2
  done
  return 1
}

# The window that holds window $1 on the screen: its window manager's frame
# (the ancestor just below the root), or the window itself without one.
frame_of() {
  local window=$1 parent root
  root=$(xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
  while parent=$(xwininfo -tree -id "$window" | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p') &&
    [ -n "$parent" ] && [ "$parent" != "$root" ]; do
    window=$parent
  done
  echo "$window"
}

# The picture of window $1 with its frame and title bar, as a person sees it.
grab() { xwd -silent -id "$(frame_of "$1")" | xwdtopnm -quiet | pamdepth -quiet 255; }

# Grabs window $1 into $2 (a PPM) once two grabs in a row are equal, drawn
# (below) and, when $3 names a picture, differ from it; false when that is
# not so within 60 s. A window mapped but not yet painted reads the same
# blank twice on a busy machine: it is grabbed again until it is drawn.
grab_settled() {
  local window=$1 picture=$2 unlike=${3:-} deadline=$((SECONDS + 60))
  grab "$window" >"$picture.1" 2>/dev/null || true
  while [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.3
    grab "$window" >"$picture" 2>/dev/null || true
    if [ -s "$picture" ] && cmp -s "$picture" "$picture.1" && { [ -z "$unlike" ] || ! cmp -s "$picture" "$unlike"; } &&
      drawn "$picture" >/dev/null; then
      rm -f "$picture.1"
      return 0
    fi
    mv "$picture" "$picture.1"
  done
  mv "$picture.1" "$picture"
  return 1
}

# Whether PPM $1 is at least the minimum size and has something drawn in it.
drawn() {
  local size colours largest total
  size=$(pamfile "$1" | sed -n 's/.* \([0-9]*\) by \([0-9]*\) .*/\1 \2/p')
  read -r width height <<<"$size"
  if [ "${width:-0}" -lt "$min_width" ] || [ "${height:-0}" -lt "$min_height" ]; then
    echo "        $(basename "$1" .ppm): ${width:-?} x ${height:-?}, less than $min_width x $min_height (a box?)"
    return 1
  fi
  read -r colours largest total < <(ppmhist -noheader "$1" |
    awk '{ n++; t += $5; if ($5 > m) m = $5 } END { print n, m, t }')
  echo "        $(basename "$1" .ppm): $width x $height, $colours colours"
  [ "$colours" -ge 16 ] && [ $((largest * 100)) -lt $((total * 95)) ]
}

# Photographs window $1 as $2 (a name without extension) and checks it; the
# PPM stays beside the PNG until the end for grab_settled's comparisons.
shoot() {
  local window=$1 name=$2 unlike=${3:-}
  bring_forward "$window"
  check "$name: the window settled" grab_settled "$window" "$out/$name.ppm" "$unlike"
  pnmtopng <"$out/$name.ppm" >"$out/$name.png" 2>/dev/null
  echo "  picture: $out/$name.png"
  check "$name: the picture is drawn" drawn "$out/$name.ppm"
}

# Raises window $1 above the others and gives it the keyboard (through the
# window manager when there is one).
bring_forward() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 ||
    { xdotool windowraise "$1" && xdotool windowfocus --sync "$1"; }
}

# Types the keys that follow into window $1.
type_into() {
  local window=$1
  shift
  bring_forward "$window"
  xdotool key --clearmodifiers "$@"
}

# Starts program $1, checks its one window; the window id goes to $window.
open_program() {
  "$build_dir/$1" &
  pid=$!
  window=$(wait_for_window "$pid" 60 || true)
  check "$1 shows a window" test -n "$window"
  [ -n "$window" ] || return 1
  local count
  count=$(windows_of "$pid" | wc -l)
  check "$1 shows one window" test "$count" = 1
}

# Closes the program with Escape and checks that it ends with code 0. The
# monitor asks first when Escape comes while it reads the logs ("monitor is
# in operation on file right now"): a person answers No, which closes it
# without waiting for the read. Any other window (an error box) stays, and
# the check fails.
close_program() {
  local deadline=$((SECONDS + 60)) again=0 rc=0 other asked
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$SECONDS" -ge "$again" ]; then
      asked=0
      for other in $(windows_of "$pid" | grep -vx "$window" || true); do
        echo "        $1 shows \"$(xdotool getwindowname "$other" 2>/dev/null || true)\""
        if [ "$1" = Quessel ]; then
          type_into "$other" n || true
          asked=1
        fi
      done
      [ "$asked" = 1 ] || type_into "$window" Escape || true
      again=$((SECONDS + 5))
    fi
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    check "$1 closed on Escape" false
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  else
    wait "$pid" || rc=$?
    [ "$rc" = 0 ] || echo "        $1 ended with code $rc"
    check "$1 closed on Escape with code 0" test "$rc" = 0
  fi
  pid=
}

echo "-- Tallowen"
if open_program Tallowen; then
  shoot "$window" tallowen
  close_program Tallowen
fi

echo "-- Quessel"
if open_program Quessel; then
  shoot "$window" quessel-lamps
  # Ctrl+Tab moves from the "Monitor" tab to the first profile's operations.
  type_into "$window" ctrl+Tab
  shoot "$window" quessel-operations "$out/quessel-lamps.ppm"
  close_program Quessel
fi
rm -f "$out"/*.ppm

[ "$failures" -eq 0 ]
