#!/usr/bin/env bash
# A longer run of the durability tests (not part of the suite): the crash
# test with more files and kills, and three services on one input folder,
# with the figures of each run. Uses the sanitized test tree (build/test).
#   scripts/soak.sh [files] [rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-1500}
rounds=${2:-40}
"$top/scripts/build.sh" test >/dev/null
export HALVARN_SOAK_FILES=$files HALVARN_SOAK_ROUNDS=$rounds HALVARN_SOAK_SERVICES=3
start=$(date +%s)
"$top/build/test/tests/ops_tests" --gtest_filter='Durability.*' 2>&1 | grep -E '^(soak|\[  (OK|FAILED|PASSED) )'
echo "soak: $(( $(date +%s) - start )) s in all"
