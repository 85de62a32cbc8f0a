#!/usr/bin/env bash
# Builds the optimised tree (build/release) and runs the benchmarks: the
# running service's HASH, B64E, ENCR and DECR rules beside the command-line
# tools (bench/service_throughput.cpp; a few minutes, local folders only).
# Arguments go to service_throughput (--files N --file-kib K --big-mib M
# --dir FOLDER --keep). It runs as root; another user is asked for sudo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
program="$top/build/release/bench/service_throughput"
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$program" "$@"
fi
exec "$program" "$@"
