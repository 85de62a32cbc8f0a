#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb, 1280x800, 24 bits)
# and exits with the command's code.
#
#   scripts/on-virtual-display.sh COMMAND [ARGUMENTS...]
#
# The server picks a free display number itself (-displayfd) and says it once
# it accepts clients, so that runs started together (ctest runs several
# window tests at once) never pick the same number, as xvfb-run -a can.
# The display takes local clients only. 77 (a skip) when Xvfb is missing; 1
# when the server ends before it is ready.
set -euo pipefail
command -v Xvfb >/dev/null || { echo "Xvfb is not installed: run scripts/install-deps.sh" >&2; exit 77; }

dir=$(mktemp -d /tmp/halvarn-xvfb.XXXXXX)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
until [ -s "$dir/display" ] && grep -q . "$dir/display"; do
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start:" >&2; cat "$dir/log" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$dir/display")"
rc=0
"$@" || rc=$?
exit "$rc"
