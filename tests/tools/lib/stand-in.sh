# Shared by the stand-in macOS tools. Sourced, never run.
#
#   QUINTARK_TEST_TOOL_LOG   when set, every call appends one line to this file:
#                            the tool's name and its arguments, separated by spaces.
#   QUINTARK_TEST_TOOL_FAIL  space-separated words; a call fails at once (message
#                            "<tool>: simulated failure", status 1) when a word is the
#                            tool's name or "<tool>:<first argument>" (hdiutil:detach).
#   QUINTARK_TEST_TOOL_HANG  the same kind of words; such a call never ends: it starts a
#                            child that sleeps, appends "<tool> hangs <child pid>" to
#                            QUINTARK_TEST_TOOL_LOG and waits for the child.
#   QUINTARK_TEST_TOOL_HANG_AFTER  the same, but the call first does its work (a tool
#                            that has mounted an image and is slow to return); tools
#                            call stand_in_end where their work is done.
#   QUINTARK_TEST_TOOL_GATE  the same kind of words; such a call first opens the FIFO
#                            QUINTARK_TEST_TOOL_GATE_FIFO for reading (so a test that
#                            opens it for writing knows the call is there) and reads it
#                            to its end, then does its work: a barrier the test lifts by
#                            closing its end.

stand_in_begin() {
  local tool=$1
  shift
  if [ -n "${QUINTARK_TEST_TOOL_LOG:-}" ]; then
    printf '%s\n' "$tool${*:+ $*}" >>"$QUINTARK_TEST_TOOL_LOG"
  fi
  local word
  for word in ${QUINTARK_TEST_TOOL_FAIL:-}; do
    if [ "$word" = "$tool" ] || [ "$word" = "$tool:${1:-}" ]; then
      echo "$tool: simulated failure" >&2
      exit 1
    fi
  done
  stand_in_hang_if_listed "${QUINTARK_TEST_TOOL_HANG:-}" "$tool" "$@"
  for word in ${QUINTARK_TEST_TOOL_GATE:-}; do
    if [ "$word" = "$tool" ] || [ "$word" = "$tool:${1:-}" ]; then
      cat "$QUINTARK_TEST_TOOL_GATE_FIFO" >/dev/null
    fi
  done
}

stand_in_end() {
  stand_in_hang_if_listed "${QUINTARK_TEST_TOOL_HANG_AFTER:-}" "$@"
}

stand_in_hang_if_listed() {
  local words=$1 tool=$2
  shift 2
  local word
  for word in $words; do
    if [ "$word" = "$tool" ] || [ "$word" = "$tool:${1:-}" ]; then
      sleep 600 &
      printf '%s hangs %s\n' "$tool" "$!" >>"${QUINTARK_TEST_TOOL_LOG:-/dev/null}"
      wait
      exit 1
    fi
  done
}
