#!/usr/bin/env bash
# Runs the test suite of one build directory. GUI tests need a display: without
# one, the whole run goes under Xvfb (with-display.sh).
#   test.sh [BUILD] [--sanitized] [CTEST ARGUMENTS...]
# Most tests spend their time waiting for the processes they start, so ctest
# gets two slots per processor; a GUI test takes four (it counts as two
# processors), so no more web processes start than the machine can run.
set -euo pipefail
build=${1:-build}
shift || true
extra=()
if [ "${1:-}" = "--sanitized" ]; then
  shift
  # The web view's own processes are not ours; the tests with a display run in the normal build only.
  extra+=(-LE display)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
extra+=("$@")
jobs=$((2 * $(nproc)))
cmd=(ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 "${extra[@]}")
exec bash "$(dirname "$0")/with-display.sh" "${cmd[@]}"
