#!/usr/bin/env bash
# Installs what is missing, builds the sanitized tree and runs every test.
# With arguments, runs only ctest with them (scripts/test.sh -R Masks).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

# Production code includes from the top of the tree, never from "../": a
# library sees only the folders of what it links (CMakeLists.txt).
if grep -rn --include='*.cpp' --include='*.h' '#include "\.\./' \
     "$top"/{platform,common,crypto_errors,cryptolib,ostrel1,service,uikit,config,monitor}; then
  echo 'test.sh: production code includes through "../" (above)' >&2
  exit 1
fi
"$top/scripts/build.sh" test

# The configuration program's model compiles without Qt: no compile command
# of its objects names a Qt include folder or definition.
# (CMake writes each command on one line.)
commands=$(grep '"command": .*CMakeFiles/config_model\.dir/' "$top/build/test/compile_commands.json" || true)
if [ -z "$commands" ] || grep -iE -- '-DQT_|/qt[0-9]' <<<"$commands"; then
  echo 'test.sh: config/model is compiled with Qt (above), or its compile commands are missing' >&2
  exit 1
fi

# The Russian edition differs only in its texts: build its programs, check
# the engine's records in its words, the monitor reading logs in them, and
# the smoke test of its dialog programs (both editions' tables compared, both
# programs started offscreen, logs of both service editions shown).
if [ $# -eq 0 ]; then
  "$top/scripts/build.sh" russian
  "$top/build/russian/tests/engine_tests" --gtest_brief=1
  "$top/build/russian/tests/monitor_model_tests" --gtest_brief=1
  QT_QPA_PLATFORM=offscreen TZ=UTC "$top/build/russian/tests/editions_tests" --gtest_brief=1
fi

# The threaded code under ThreadSanitizer: the service manager's dispatcher
# (a service program), the service host's control and worker threads, the
# batch settling thread, the monitor's poller thread and the service end to
# end. Every process of the run writes its reports into one folder; any
# report fails the run.
if [ $# -eq 0 ]; then
  "$top/scripts/build.sh" tsan
  reports=$(mktemp -d)
  (
    cd "$top/build/tsan/tests"
    export TSAN_OPTIONS="log_path=$reports/tsan second_deadlock_stack=1"
    ./platform_tests --gtest_brief=1 --gtest_filter='ServiceManagerTest.*:Files.DeleteFiles*'
    ./ops_tests --gtest_brief=1 --gtest_filter='FileRoadAside.*'
    ./monitor_model_tests --gtest_brief=1 --gtest_filter='PollerThreadTest.*'
    ./host_tests --gtest_brief=1 \
      --gtest_filter='ServiceHostTest.*:ServiceEndToEnd.*:BrenvikTest.*:-BrenvikTest.DeleteAndStopGiveUpOnAServiceThatDoesNotStop'
  )
  if compgen -G "$reports/tsan.*" >/dev/null; then
    cat "$reports"/tsan.*
    echo 'test.sh: ThreadSanitizer reports (above)' >&2
    exit 1
  fi
  rm -rf "$reports"
fi

cd "$top/build/test"
ctest --output-on-failure --parallel "$(nproc)" "$@"
