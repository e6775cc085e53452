#!/usr/bin/env bash
# A real update of the built application, end to end: the next version of the
# bundle is packaged as an online zip, signed with the test release key and
# installed by the test updater (stand-in macOS tools) over a copy of the
# current bundle. The new shell must start in a real window, load its page and
# write the ready file.
#   real_update.sh confirms    the new version confirms; the updater leaves it running
#   real_update.sh no-engine   the new version cannot start its engine; rollback
set -euo pipefail

scenario=$1
: "${QUINTARK_BUNDLE:?}" "${UPDATER:?}" "${RELEASE_SIGN:?}" "${RELEASE_KEY:?}" "${RELEASE_BASE_URL:?}" "${TOOLS:?}"

work=$(mktemp -d "${TMPDIR:-/tmp}/quintark-e2e-XXXXXX")
apps="$work/Applications"
installed="$apps/Quintark.app"

cleanup() {
  # Whatever the updater or `open` started from our folders must not outlive the test.
  local pids
  pids=$(pgrep -f "^$work/" || true)
  [ -n "$pids" ] && kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 1 40); do
    pgrep -f "^$work/" >/dev/null || break
    sleep 0.25
  done
  pids=$(pgrep -f "^$work/" || true)
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

plist_version() {
  awk '/CFBundleShortVersionString/ { getline; gsub(/.*<string>|<\/string>.*/, ""); print; exit }' "$1/Contents/Info.plist"
}

set_plist_version() {
  local plist="$1/Contents/Info.plist" version=$2
  awk -v v="$version" '
    found { sub(/<string>[^<]*<\/string>/, "<string>" v "</string>"); found = 0 }
    /CFBundleShortVersionString/ { found = 1 }
    { print }' "$plist" >"$plist.new"
  mv "$plist.new" "$plist"
}

# --- the installed version and the next one --------------------------------
mkdir -p "$apps" "$work/next" "$work/config"
mkdir -m 700 "$work/data"  # the shell trusts only a private data directory
cp -a "$QUINTARK_BUNDLE" "$installed"
current=$(plist_version "$installed")
IFS=. read -r major minor patch <<<"$current"
next_version="$major.$minor.$((patch + 1))"

next="$work/next/Quintark.app"
cp -a "$QUINTARK_BUNDLE" "$next"
set_plist_version "$next" "$next_version"
resources="$next/Contents/Resources"
mkdir -p "$resources/USBTools/bin"
for tool in idevice_id ideviceinfo idevicebackup2 idevicerestore irecovery; do
  printf '#!/bin/sh\necho "%s: no device"\nexit 1\n' "$tool" >"$resources/USBTools/bin/$tool"
  chmod 755 "$resources/USBTools/bin/$tool"
done
printf '<!doctype html><title>Quintark</title>\n' >"$resources/library.html"
printf '{"files":{}}\n' >"$resources/quintark-integrity.json"
if [ "$scenario" = no-engine ]; then
  # Present for the updater's check, but not something the shell may start.
  chmod 644 "$next/Contents/MacOS/QuintarkEngine"
fi
"$TOOLS/sign-test-bundle" "$next"

artifact_name="Quintark-$next_version-macOS-x86_64-online.zip"
artifact="$work/$artifact_name"
(cd "$work/next" && zip -qry "$artifact" Quintark.app)
size=$(stat -c %s "$artifact")
digest=$(sha256sum "$artifact" | cut -d' ' -f1)

# --- the signed release and the plan ----------------------------------------
printf '{"schema":1,"product":"quintark","channel":"stable","version":"%s","platforms":{"macos-x64":{"url":"%s%s","sha256":"%s","size":%s}}}' \
  "$next_version" "$RELEASE_BASE_URL" "$artifact_name" "$digest" "$size" >"$work/payload.json"
signed=$("$RELEASE_SIGN" sign --key "$RELEASE_KEY" "$work/payload.json")
payload=$(sed -E 's/.*"payload":"([^"]*)".*/\1/' <<<"$signed")
signature=$(sed -E 's/.*"signature":"([^"]*)".*/\1/' <<<"$signed")

job="$work/update-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
mkdir -m 700 "$job"
sleep 2 &
running_app=$!
cat >"$job/plan.json" <<PLAN
{"schema":1,"product":"quintark","current_version":"$current","payload":"$payload","signature":"$signature",
 "artifact":"$artifact","destination":"$installed","original":"$installed","pids":[$running_app]}
PLAN

export QUINTARK_DATA_DIR="$work/data" XDG_CONFIG_HOME="$work/config"
export QUINTARK_TEST_OPEN_LOG="$work/open.log" QUINTARK_TEST_OSASCRIPT_LOG="$work/osascript.log"

prepared=$("$UPDATER" --prepare "$job/plan.json") || fail "prepare: $prepared"
grep -q '"ok":true' <<<"$prepared" || fail "prepare: $prepared"

backup="$apps/.Quintark.previous-${job##*/update-}.app"
case "$scenario" in
confirms)
  applied=$("$UPDATER" --apply "$job/plan.json" --quiet) || fail "apply: $applied"
  grep -q '"ok":true' <<<"$applied" || fail "apply: $applied"
  [ "$(cat "$job/ready.json")" = "{\"version\":\"$next_version\"}" ] || fail "ready file: $(cat "$job/ready.json")"
  [ "$(stat -c %a "$job/ready.json")" = 600 ] || fail "ready file mode $(stat -c %a "$job/ready.json")"
  [ "$(plist_version "$installed")" = "$next_version" ] || fail "installed version $(plist_version "$installed")"
  [ "$(plist_version "$backup")" = "$current" ] || fail "backup missing or wrong"
  [ "$(cat "$job/result.json")" = "$(printf '%s' "$applied")" ] || fail "result.json differs from the output"
  pgrep -f "^$installed/Contents/MacOS/Quintark --post-update-ready" >/dev/null || fail "the new version is not running"
  ;;
no-engine)
  status=0
  applied=$("$UPDATER" --apply "$job/plan.json") || status=$?
  [ "$status" = 1 ] || fail "apply exit status $status: $applied"
  grep -q '"message":"Новая версия не запустилась; восстановлена предыдущая: Новая версия не подтвердила запуск за 60 секунд"' <<<"$applied" ||
    fail "apply: $applied"
  grep -q '"restarted_pid":[1-9]' <<<"$applied" || fail "no restart reported: $applied"
  [ ! -e "$job/ready.json" ] || fail "a ready file was written"
  [ "$(plist_version "$installed")" = "$current" ] || fail "the previous version is not back"
  [ ! -e "$backup" ] || fail "the backup is still there"
  [ "$(plist_version "$apps/.Quintark.next-${job##*/update-}.app")" = "$next_version" ] || fail "the new version was not moved aside"
  grep -qx -- "-n $installed" "$work/open.log" || fail "the previous version was not restarted through open"
  grep -q 'Обновление не завершено' "$work/osascript.log" || fail "no failure alert"
  ;;
*)
  fail "unknown scenario $scenario"
  ;;
esac
echo "real update ($scenario): ok"
