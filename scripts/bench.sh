#!/usr/bin/env bash
# Runs every benchmark of one build directory. Each prints its goals with a
# met/missed verdict. Benchmarks that show a window run under Xvfb when there
# is no display.
set -euo pipefail
build=${1:-build}
needs_display=(bench_launch)
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  if [[ " ${needs_display[*]} " == *" $name "* ]] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$b" \
      2> >(grep -v -e 'acquire session bus' -e 'a11y bus' -e '^$' >&2)
  else
    "$b"
  fi
done
