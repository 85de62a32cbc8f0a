#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh test     sanitized build with the tests       -> build/test
#   scripts/build.sh release  optimised build with the benchmarks  -> build/release
#   scripts/build.sh russian  the Russian edition's programs and the tests run in it -> build/russian
#   scripts/build.sh tsan     ThreadSanitizer build of the tests of threaded code  -> build/tsan
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-test}
targets=()
case "$flavour" in
  test)    opts=(-DCMAKE_BUILD_TYPE=Debug -DHALVARN_SANITIZE=ON -DHALVARN_TESTS=ON) ;;
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVARN_TESTS=OFF -DHALVARN_BENCH=ON) ;;
  russian) opts=(-DCMAKE_BUILD_TYPE=Debug -DHALVARN_EDITION=Russian -DHALVARN_TESTS=ON)
           targets=(--target Brenvik Tallowen Quessel engine_tests monitor_model_tests editions_tests) ;;
  tsan)    opts=(-DCMAKE_BUILD_TYPE=Debug -DHALVARN_TSAN=ON -DHALVARN_TESTS=ON)
           targets=(--target platform_tests service_program hkreg ops_tests monitor_model_tests host_tests Brenvik) ;;
  *) echo "usage: $0 [test|release|russian|tsan]" >&2; exit 2 ;;
esac
dir="$top/build/$flavour"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
