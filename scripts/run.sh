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
if ! command -v xvfb-run >/dev/null; then
  echo "run: xvfb-run is missing (apt-get install xvfb xauth)." >&2
  exit 1
fi
smoke="$data/smoke"
rm -f "$smoke.json" "$smoke.png"
status=0
GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$app" --ui-smoke "$smoke" \
  2> >(grep -v -e 'acquire session bus' -e 'a11y bus' -e '^$' >&2) || status=$?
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
