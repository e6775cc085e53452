#!/usr/bin/env bash
# Every test of a build carries the label of a folder of tests/ (or "fuzz"),
# so that `ctest -L <folder>` finds it.
#   labels_test.sh BUILD FOLDER_LABEL...
set -euo pipefail
build=$1
shift
labels=$(IFS='|'; echo "$*")
unlabelled=$(ctest --test-dir "$build" -N -LE "^($labels)\$" | grep -E '^ *Test +#' || true)
if [ -n "$unlabelled" ]; then
  echo "tests without a folder's label ($labels):" >&2
  echo "$unlabelled" >&2
  exit 1
fi
total=$(ctest --test-dir "$build" -N | sed -n 's/^Total Tests: //p')
[ "${total:-0}" -gt 0 ] || { echo "no tests listed in $build" >&2; exit 1; }
