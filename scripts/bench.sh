#!/usr/bin/env bash
# Builds the optimised tree (build/release) and runs the benchmarks:
#
#   scripts/bench.sh [ARGS]          both benchmarks below; ARGS go to service_throughput
#   scripts/bench.sh monitor [ARGS]  the monitor's benchmark alone
#   scripts/bench.sh service [ARGS]  the service's benchmark alone
#   scripts/bench.sh unpack [ARGS]   UNPK of archives of many entries alone
#
# monitor_load (bench/monitor_load.cpp; a few minutes, offscreen): a day's
# log of 20 000, 200 000 and 1 000 000 records through the monitor's poller
# into its pages and lists: the time until every row is shown, the peak
# memory and the cost of one poll of 1000 new records with the page full
# (--sizes N,N,... --polls P --dir FOLDER).
#
# service_throughput (bench/service_throughput.cpp): every file operation of
# a running service beside the command-line tools a script would use and
# beside the same computation in memory, with the service's peak memory, and
# the rate of one rule as its input folder grows (about three quarters of an
# hour, local folders only). Its arguments: --quick for a smoke run of a few
# minutes; --rounds R --files N --file-kib K --big-mib M --scale N,N,...
# --services N,N,... --services-files N --only ROW,ROW,... --dir FOLDER --keep
# --each (with the disk's requests per file in the services rows) --brenvik
# PROGRAM (another build of the service). It runs as root; another user is
# asked for sudo.
#
# unpack_bench (bench/unpack_bench.cpp; a few minutes, about 5 GB of disk
# under /var/tmp for a while): UNPK of archives of 100 000 and 1 000 000
# small entries, each in a child process: the time and the growth of its
# peak resident memory (the arguments of a Google benchmark program).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
bench="$top/build/release/bench"
which=all
case "${1:-}" in
  monitor|service) which=$1; shift ;;
  unpack) shift; exec "$bench/unpack_bench" "$@" ;;
esac
if [ "$which" != service ]; then
  if [ "$which" = monitor ]; then
    exec "$bench/monitor_load" "$@"
  fi
  "$bench/monitor_load"
fi
program="$bench/service_throughput"
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$program" "$@"
fi
exec "$program" "$@"
