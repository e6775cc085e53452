#!/usr/bin/env bash
# What `make run` starts: the application on the stand-in engine, with a
# private data directory under the build directory. Without a display the
# window cannot be shown; the UI smoke mode then runs under Xvfb and its
# answers are printed.
set -euo pipefail
build=${1:-build}
build=$(cd "$build" && pwd)
app="$build/Quintark.app/Contents/MacOS/Quintark"
data="$build/run-data"
mkdir -p -m 0700 "$data"
export QUINTARK_DATA_DIR="$data"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi

echo "run: no display; running the UI smoke mode under Xvfb instead."
smoke="$data/smoke"
rm -f "$smoke.json" "$smoke.png"
status=0
bash "$(dirname "$0")/with-display.sh" "$app" --ui-smoke "$smoke" || status=$?
if [ -f "$smoke.json" ]; then
  echo "answers: $(cat "$smoke.json")"
else
  echo "answers: none were written"
fi
if [ -f "$smoke.png" ]; then
  echo "picture: $smoke.png"
fi
echo "status: $status"
exit "$status"
