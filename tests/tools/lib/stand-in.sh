# Shared by the stand-in macOS tools. Sourced, never run.
#
#   QUINTARK_TEST_TOOL_LOG   when set, every call appends one line to this file:
#                            the tool's name and its arguments, separated by spaces.
#   QUINTARK_TEST_TOOL_FAIL  space-separated words; a call fails at once (message
#                            "<tool>: simulated failure", status 1) when a word is the
#                            tool's name or "<tool>:<first argument>" (hdiutil:detach).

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
}
