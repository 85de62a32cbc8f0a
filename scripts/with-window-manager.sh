#!/usr/bin/env bash
# Runs a command on the X display in DISPLAY with a window manager (openbox)
# managing its windows, as on a desktop: title bars, frames, placement and
# focus by the window manager, not by the bare X server.
#
#   scripts/with-window-manager.sh COMMAND [ARGUMENTS...]
#
# Starts openbox, waits until it has taken the display over (it announces
# itself on the root window), runs the command with HALVARN_WINDOW_MANAGER
# set to "openbox", stops openbox again and exits with the command's code.
# 77 (a skip) when openbox or xprop is missing; 1 when openbox does not take
# the display within 120 s, with openbox's messages and the server's log
# (HALVARN_DISPLAY_LOG, from on-virtual-display.sh).
set -euo pipefail
for tool in openbox xprop; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: run scripts/install-deps.sh" >&2; exit 77; }
done

# Whether a window manager has announced itself on the root window.
managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# A configuration of its own, so that the user's settings do not change the pictures.
config=$(mktemp -d /tmp/halvarn-openbox.XXXXXX)
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  rm -rf "$config"
}
trap cleanup EXIT
# Prints why openbox did not take the display.
failed() {
  {
    echo "openbox did not start on $DISPLAY: $1"
    echo "--- openbox's messages"
    cat "$config/messages"
    if [ -n "${HALVARN_DISPLAY_LOG:-}" ]; then
      echo "--- the server's log ($HALVARN_DISPLAY_LOG)"
      cat "$HALVARN_DISPLAY_LOG"
    fi
  } >&2
  exit 1
}
XDG_CONFIG_HOME=$config openbox --sm-disable >"$config/messages" 2>&1 &
wm=$!
deadline=$((SECONDS + 120))  # ends only a start that hangs, never a slow one
until managed; do
  kill -0 "$wm" 2>/dev/null || failed "it ended"
  [ "$SECONDS" -lt "$deadline" ] || failed "it did not announce itself within 120 s"
  sleep 0.1
done
rc=0
HALVARN_WINDOW_MANAGER=openbox "$@" || rc=$?
exit "$rc"
