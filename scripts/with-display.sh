#!/usr/bin/env bash
# Runs a command where a window can be shown: on the display of the session
# when there is one, otherwise on a private Xvfb server that lives as long as
# the command. --own asks for a private server in any case (tests that click
# at screen coordinates, where another program's window must not lie on top).
# The desktop's buses are not there: settings stay in memory, and their
# warnings about the missing buses are left out of the command's errors.
#   with-display.sh [--own] COMMAND [ARGUMENTS...]
set -euo pipefail
own=0
if [ "${1:-}" = "--own" ]; then
  own=1
  shift
fi
if [ "$own" = 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$@"
fi
if ! command -v xvfb-run >/dev/null; then
  echo "with-display: xvfb-run is missing (apt-get install xvfb xauth)" >&2
  exit 1
fi
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@" \
  2> >(grep --line-buffered -v -e 'acquire session bus' -e 'a11y bus' -e '^$' >&2)
