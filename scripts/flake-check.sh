#!/usr/bin/env bash
# Runs the GUI and end-to-end tests of a built tree N times in a row and prints
# how many runs passed. Not part of `make test`: it is the check that those
# tests do not depend on an idle machine.
#   flake-check.sh [-n RUNS] [--load] [BUILD]
#     -n RUNS   runs (default 10)
#     --load    keeps every processor busy with a compile-like CPU load meanwhile
#     BUILD     the build directory (default build), built beforehand
set -uo pipefail
runs=10
load=0
build=build
while [ $# -gt 0 ]; do
  case $1 in
    -n) runs=$2; shift 2 ;;
    --load) load=1; shift ;;
    -h | --help) sed -n '2,9p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
[ -d "$build" ] || { echo "no build directory $build" >&2; exit 2; }
here=$(dirname "$(readlink -f "$0")")
logs=$(mktemp -d "${TMPDIR:-/tmp}/quintark-flake-XXXXXX")

burners=()
stop_load() {
  [ ${#burners[@]} -gt 0 ] && kill "${burners[@]}" 2>/dev/null
  wait 2>/dev/null
}
trap stop_load EXIT
if [ "$load" = 1 ]; then
  # One busy loop per processor this script may use, like a parallel build beside the tests.
  for _ in $(seq 1 "$(nproc)"); do
    (while :; do :; done) &
    burners+=($!)
  done
fi

passed=0
for run in $(seq 1 "$runs"); do
  start=$SECONDS
  if bash "$here/test.sh" "$build" -L display >"$logs/run-$run.log" 2>&1; then
    passed=$((passed + 1))
    verdict=passed
  else
    verdict="FAILED (log: $logs/run-$run.log)"
  fi
  echo "run $run/$runs: $verdict in $((SECONDS - start)) s"
done
echo "flake check: $passed/$runs runs passed${load:+$([ "$load" = 1 ] && echo ' under CPU load')}"
[ "$passed" = "$runs" ]
