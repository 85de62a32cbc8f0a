#!/usr/bin/env bash
# Runs screenshot tests of a widget test program on a virtual X display.
#   scripts/xvfb-screenshots.sh [--window-manager] PROGRAM GTEST_FILTER
# With --window-manager a window manager frames the windows (scripts/
# with-window-manager.sh), as on a desktop.
# 77 (a skip) when xvfb-run, or the window manager asked for, is missing.
set -euo pipefail
manager=()
if [ "${1:-}" = --window-manager ]; then
  manager=("$(dirname "$0")/with-window-manager.sh")
  shift
fi
program=$1
filter=$2
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed" >&2; exit 77; }
# The X libraries keep what they allocate until the process ends.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
exec xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "${manager[@]}" "$program" --gtest_filter="$filter"
