#!/usr/bin/env bash
# Runs every benchmark of one build directory. Each prints its goals with a
# met/missed verdict. Benchmarks that show a window run under Xvfb when there
# is no display.
set -euo pipefail
build=${1:-build}
needs_display=(bench_launch bench_export)
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  if [[ " ${needs_display[*]} " == *" $name "* ]]; then
    bash "$(dirname "$0")/with-display.sh" "$b"
  else
    "$b"
  fi
done
