#!/usr/bin/env bash
# Runs screenshot tests of a widget test program on a virtual X display.
#   scripts/xvfb-screenshots.sh [--window-manager] PROGRAM GTEST_FILTER
# With --window-manager a window manager frames the windows (scripts/
# with-window-manager.sh), as on a desktop.
# 77 (a skip) when Xvfb, or the window manager asked for, is missing.
set -euo pipefail
manager=()
if [ "${1:-}" = --window-manager ]; then
  manager=("$(dirname "$0")/with-window-manager.sh")
  shift
fi
program=$1
filter=$2
# The X libraries keep what they allocate until the process ends.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
exec "$(dirname "$0")/on-virtual-display.sh" env QT_QPA_PLATFORM=xcb "${manager[@]}" "$program" --gtest_filter="$filter"
