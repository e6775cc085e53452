#!/usr/bin/env bash
# Runs a command where a window can be shown: on the display of the session
# when there is one, otherwise on a private Xvfb server that lives as long as
# the command. --own asks for a private server in any case (tests that click
# at screen coordinates, where another program's window must not lie on top).
# The server picks a free display number itself (-displayfd), so any number
# of these can start at once (ctest starts one per GUI test when it runs
# without a display); it admits only the holder of its cookie.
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
# ctest lists a GUI test program's tests through this runner too; listing
# shows no window.
for argument in "$@"; do
  if [ "$argument" = --gtest_list_tests ]; then
    exec "$@"
  fi
done
if ! command -v Xvfb >/dev/null || ! command -v xauth >/dev/null; then
  echo "with-display: Xvfb or xauth is missing (apt-get install xvfb xauth)" >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/with-display.XXXXXX")
server=""
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server reads every cookie of its file whatever display an entry names;
# the client's entry for the number it got is added once it is known.
cookie=$(mcookie)
: >"$dir/auth"
xauth -q -f "$dir/auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
mkfifo "$dir/number"
Xvfb -displayfd 3 -auth "$dir/auth" -nolisten tcp -screen 0 1280x1024x24 3>"$dir/number" \
  >"$dir/server.log" 2>&1 &
server=$!
number=""
read -r number <"$dir/number" || true
if [ -z "$number" ]; then
  echo "with-display: Xvfb did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
xauth -q -f "$dir/auth" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
export DISPLAY=":$number" XAUTHORITY="$dir/auth"
unset WAYLAND_DISPLAY
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
status=0
"$@" 2> >(grep --line-buffered -v -e 'acquire session bus' -e 'a11y bus' -e '^$' >&2) || status=$?
exit "$status"
