#!/usr/bin/env bash
# Installs what is missing, builds the sanitized tree and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" test
cd "$top/build/test"
ctest --output-on-failure --parallel "$(nproc)" "$@"
