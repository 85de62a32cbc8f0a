#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb, 1280x800, 24 bits)
# and exits with the command's code.
#
#   scripts/on-virtual-display.sh COMMAND [ARGUMENTS...]
#
# Each run holds its display number for its server's whole life: a lock
# (flock) on /tmp/halvarn-displays/N, taken before a server starts on N and
# let go once that server has ended. Runs started together (ctest runs
# several window tests at once) never share a number, and none starts a
# server on a number whose previous server is still ending: an ending server
# closes the display's socket before it removes the socket's file, and would
# remove the file of a server started on the number in between.
#
# The command gets the display only once it is the server's own: the
# server's lock file (/tmp/.XN-lock) names it, the display's listening
# sockets are its own, and a client (xdpyinfo) connects. Otherwise that
# server is ended and another started on a higher number, up to five times.
# The server does not reset when its last client leaves (-noreset): a reset
# drops every client still connecting, such as a window manager starting
# while a short-lived client ends. The display takes local clients only.
# HALVARN_DISPLAY_LOG names the server's log for the command.
# 77 (a skip) when Xvfb or xdpyinfo is missing; 1, with each server's log,
# when no server became ready.
set -euo pipefail
for tool in Xvfb xdpyinfo flock; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: run scripts/install-deps.sh" >&2; exit 77; }
done

locks=/tmp/halvarn-displays
mkdir -p -m 1777 "$locks"
dir=$(mktemp -d /tmp/halvarn-xvfb.XXXXXX)
server= lock= n= why=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
  if [ -n "$lock" ]; then
    exec {lock}<&-
    lock=
  fi
}
cleanup() {
  stop_server
  rm -rf "$dir"
}
trap cleanup EXIT

# The listening sockets of display $1 (the abstract one and the one with a
# file in /tmp/.X11-unix): "INODE ADDRESS" per line.
listeners() {
  awk -v a="@/tmp/.X11-unix/X$1" -v f="/tmp/.X11-unix/X$1" \
    '($8 == a || $8 == f) && $4 == "00010000" { print $7, $8 }' /proc/net/unix
}

# The process that display $1's lock file names, if any.
lock_owner() { tr -dc 0-9 2>/dev/null <"/tmp/.X$1-lock" || true; }

# Whether a server not of this run takes display $1: one listens on it, or
# its lock file names a live process.
taken() {
  local pid
  [ -n "$(listeners "$1")" ] && return 0
  pid=$(lock_owner "$1")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# Locks the first number from $1 on that no run holds and no server takes,
# into n and lock.
take_number() {
  local i
  for ((i = $1; i < 1000; i++)); do
    [ -e "$locks/$i" ] || : >>"$locks/$i" 2>/dev/null || continue
    [ -r "$locks/$i" ] || continue
    exec {lock}<"$locks/$i"
    if flock -n "$lock" && ! taken "$i"; then
      n=$i
      return 0
    fi
    exec {lock}<&-
    lock=
  done
  return 1
}

# Whether display n's lock file and both its listening sockets are the
# server's.
owned() {
  local inode address count=0
  [ "$(lock_owner "$n")" = "$server" ] || return 1
  while read -r inode address; do
    [ -n "$(find "/proc/$server/fd" -lname "socket:\[$inode\]" 2>/dev/null)" ] || return 1
    count=$((count + 1))
  done < <(listeners "$n")
  [ "$count" -eq 2 ]
}

# Starts a server on n and waits until it is the display's own and takes
# clients; otherwise says why in why.
start_server() {
  local log="$dir/log.$n" deadline=$((SECONDS + 120))  # ends only a start that hangs, never a slow one
  Xvfb ":$n" -noreset -screen 0 1280x800x24 -nolisten tcp 2>"$log" &
  server=$!
  until owned; do
    kill -0 "$server" 2>/dev/null || { why="the server ended before it took the display"; return 1; }
    [ "$SECONDS" -lt "$deadline" ] || { why="the server did not take the display within 120 s"; return 1; }
    sleep 0.1
  done
  # The sockets listen: a client is queued until the server serves it.
  timeout 120 xdpyinfo -display ":$n" >/dev/null 2>>"$log" && return 0
  why="the display is the server's, but xdpyinfo could not connect"
  return 1
}

from=0
failures=()
for attempt in 1 2 3 4 5; do
  take_number "$from" || { echo "on-virtual-display.sh: no free display number from $from to 999" >&2; break; }
  if start_server; then
    export DISPLAY=":$n" HALVARN_DISPLAY_LOG="$dir/log.$n"
    rc=0
    "$@" {lock}<&- || rc=$?
    exit "$rc"
  fi
  failures+=("display :$n: $why")
  [ "$attempt" -eq 5 ] || echo "on-virtual-display.sh: display :$n: $why; trying another" >&2
  stop_server
  from=$((n + 1))
done
{
  echo "on-virtual-display.sh: no virtual display became ready:"
  printf '  %s\n' "${failures[@]}"
  for log in "$dir"/log.*; do
    [ -e "$log" ] || continue
    echo "--- the log of the server on :${log##*.}"
    cat "$log"
  done
} >&2
exit 1
