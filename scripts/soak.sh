#!/usr/bin/env bash
# A longer run of the durability tests (not part of the suite), with the
# figures of each run: the crash test (the chain B64E, ARCH, UNAR, B64D,
# PACK, UNPK, MOVE crashed at each step of each call, then killed at random
# moments and started again) with more files and kills, and several services
# on one input folder. Uses the sanitized test tree (build/test).
#   scripts/soak.sh [crash files] [kills] [service files] [services]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-1000}
rounds=${2:-40}
serviceFiles=${3:-3000}
services=${4:-3}
if [ -f "$top/build/test/build.ninja" ]; then
  cmake --build "$top/build/test" --target ops_tests >/dev/null
else
  "$top/scripts/build.sh" test >/dev/null
fi
start=$(date +%s)
run() {
  "$top/build/test/tests/ops_tests" --gtest_filter="$1" 2>&1 | grep -E '^(soak|\[  (OK|FAILED|PASSED) )' || true
}
HALVARN_SOAK_FILES=$files HALVARN_SOAK_ROUNDS=$rounds \
  run 'Durability.KilledAtEachStepAndAtRandomMomentsTheChainLosesNothingAndLeavesNoPartialOutput'
HALVARN_SOAK_FILES=$serviceFiles HALVARN_SOAK_SERVICES=$services \
  run 'Durability.TwoServicesOnOneInputFolderHandleEveryFileOnce'
echo "soak: $(( $(date +%s) - start )) s in all"
