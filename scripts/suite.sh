#!/usr/bin/env bash
# The whole suite, as `make test` runs it: the normal build; then its tests
# while the sanitized build compiles beside them; then the sanitized tests
# while the fuzz targets compile; then a short run of every fuzz target.
# Much of the tests' time is spent waiting on the processes they start (the
# engine, the updater, web processes, deadlines); a build beside them fills
# those gaps, which is what fits the suite on two processors. Every step runs
# to the end and prints its time; a step that ran beside another keeps its
# output in a log under build-logs/, shown when it fails.
set -uo pipefail
make=${MAKE:-make}
logs=build-logs
mkdir -p "$logs"
began=$SECONDS
failed=()

step() {
  $make --no-print-directory "$@" || failed+=("$1")
}

# beside TARGET: `make TARGET` in the background, its output in a log.
beside() {
  $make --no-print-directory "$1" >"$logs/$1.log" 2>&1 &
  background=$!
}

# settle TARGET: waits for the background step and reports it.
settle() {
  if wait "$background"; then
    grep '^phase ' "$logs/$1.log" || true
  else
    echo "suite: $1 failed; the end of $logs/$1.log:"
    tail -n 150 "$logs/$1.log"
    failed+=("$1")
    return 1
  fi
}

step build || { echo "suite: the build failed" >&2; exit 1; }

beside asan-build
step run-tests-main
if settle asan-build; then
  beside fuzz-build
  step run-tests-asan
  settle fuzz-build && step run-fuzz-short
else
  step fuzz-build && step run-fuzz-short
fi

echo "suite: $((SECONDS - began)) s in all"
if [ ${#failed[@]} -ne 0 ]; then
  echo "suite: failed: ${failed[*]}" >&2
  exit 1
fi
