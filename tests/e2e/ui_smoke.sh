#!/usr/bin/env bash
# The UI smoke mode of the built shell in a real window, against the stand-in engine.
#   ui_smoke.sh passes              all seven answers true, a real PNG, status 0
#   ui_smoke.sh page-wrong-os       one answer false: all seven written, status 1
#   ui_smoke.sh page-no-settings    the script throws: "{}", still a PNG, status 1
set -euo pipefail

scenario=$1
: "${QUINTARK_BUNDLE:?}"

work=$(mktemp -d "${TMPDIR:-/tmp}/quintark-smoke-XXXXXX")
trap 'pkill -KILL -f "^$work/" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/data" "$work/out"
cp -a "$QUINTARK_BUNDLE" "$work/Quintark.app"

fail() {
  echo "FAIL: $*" >&2
  # What the shell said on its way out, for a failure that is hard to repeat.
  [ -s "$work/stderr" ] && sed 's/^/  stderr: /' "$work/stderr" | tail -n 40 >&2
  exit 1
}

fault=""
[ "$scenario" = passes ] || fault=$scenario
status=0
QUINTARK_DATA_DIR="$work/data" XDG_CONFIG_HOME="$work/config" QUINTARK_ENGINE_FAULT="$fault" \
  timeout 300 "$work/Quintark.app/Contents/MacOS/Quintark" --ui-smoke "$work/out/smoke" >"$work/stdout" 2>"$work/stderr" ||
  status=$?
[ -s "$work/stdout" ] && fail "printed: $(cat "$work/stdout")"

answers=$(cat "$work/out/smoke.json" 2>/dev/null) || fail "no answers written (status $status)"
png_size=$(stat -c %s "$work/out/smoke.png" 2>/dev/null) || fail "no picture written"
[ "$(head -c 8 "$work/out/smoke.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "not a PNG"
[ "$png_size" -gt 10000 ] || fail "the picture is suspiciously small: $png_size bytes"

all_true='{"account_button":true,"dark_theme":true,"library_path":true,"platform_detected":true,"settings_button":true,"settings_dialog":true,"update_controls_hidden":true}'
case "$scenario" in
passes)
  [ "$status" = 0 ] || fail "status $status, answers $answers"
  [ "$answers" = "$all_true" ] || fail "answers $answers"
  ;;
page-wrong-os)
  [ "$status" = 1 ] || fail "status $status"
  [ "$answers" = "${all_true/\"platform_detected\":true/\"platform_detected\":false}" ] || fail "answers $answers"
  ;;
page-no-settings)
  [ "$status" = 1 ] || fail "status $status"
  [ "$answers" = "{}" ] || fail "answers $answers"
  ;;
esac
# The engine was stopped, and reaped, before the process ended.
pgrep -f "^$work/Quintark.app/Contents/MacOS/QuintarkEngine" >/dev/null && fail "the engine outlived the smoke run"
echo "ui smoke ($scenario): ok"
