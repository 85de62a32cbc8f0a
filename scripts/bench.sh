#!/usr/bin/env bash
# Builds the optimised tree (build/release) and runs the benchmarks: every
# file operation of a running service beside the command-line tools a script
# would use and beside the same computation in memory, with the service's peak
# memory, and the rate of one rule as its input folder grows
# (bench/service_throughput.cpp; about three quarters of an hour, local
# folders only). Arguments go to service_throughput (--quick for a smoke run
# of a few minutes; --rounds R --files N --file-kib K --big-mib M --scale
# N,N,... --only ROW,ROW,... --dir FOLDER --keep --each). It runs as root;
# another user is asked for sudo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
program="$top/build/release/bench/service_throughput"
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$program" "$@"
fi
exec "$program" "$@"
