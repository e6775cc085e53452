#!/usr/bin/env bash
# Checks that the stand-in macOS tools tell the truth: a stand-in that lies makes
# every updater test that relies on it meaningless.
set -uo pipefail
tools=$(dirname "$(readlink -f "$0")")
bin=$tools/usr/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # check DESCRIPTION COMMAND...: the command must succeed
  local what=$1
  shift
  if ! "$@" >"$work/out" 2>&1; then
    echo "FAIL: $what"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
}
refuse() {  # refuse DESCRIPTION COMMAND...: the command must fail
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    echo "FAIL (accepted): $what"
    failures=$((failures + 1))
  fi
}
same() {  # same DESCRIPTION EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    echo "    expected: $2"
    echo "    actual:   $3"
    failures=$((failures + 1))
  fi
}
tree() { (cd "$1" && find . -mindepth 1 -printf '%y %m %P -> %l\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort -k2); }

make_bundle() {  # make_bundle FOLDER: a small bundle with files, an executable, links and an empty folder
  local app=$1/Quintark.app
  mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources/USBTools/bin" "$app/Contents/Resources/empty"
  cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key>
  <string>Quintark</string>
</dict>
</plist>
PLIST
  # The started application runs until the test lets it go (a file beside its
  # mark), so an open that waited for it would never return.
  printf '#!/bin/sh\n# lipo-archs: x86_64 arm64\necho "$$ $#" >"$QUINTARK_SELFTEST_MARK"\nwhile [ ! -e "$QUINTARK_SELFTEST_MARK.release" ] && [ -e "$QUINTARK_SELFTEST_MARK" ]; do sleep 0.1; done\n' >"$app/Contents/MacOS/Quintark"
  chmod 755 "$app/Contents/MacOS/Quintark"
  printf 'tool' >"$app/Contents/Resources/USBTools/bin/irecovery"
  chmod 750 "$app/Contents/Resources/USBTools/bin/irecovery"
  printf '<html></html>' >"$app/Contents/Resources/library.html"
  ln -s library.html "$app/Contents/Resources/index.html"
  ln -s ../MacOS "$app/Contents/Resources/bin-link"
}

# ---- codesign and sign-test-bundle -------------------------------------------
make_bundle "$work/sign"
app=$work/sign/Quintark.app
refuse "codesign refuses an unsigned bundle" "$bin/codesign" --verify --deep --strict "$app"
check "sign-test-bundle" "$tools/sign-test-bundle" "$app"
check "codesign accepts the signed bundle" "$bin/codesign" --verify --deep --strict "$app"
cp -a "$app" "$work/pristine.app"

printf '<html></html' >"$app/Contents/Resources/library.html"; printf '>' >>"$app/Contents/Resources/library.html"
check "rewriting a file with the same bytes keeps the seal" "$bin/codesign" --verify --deep --strict "$app"

mutate() {  # mutate DESCRIPTION SHELL-CODE: applied to a fresh copy of the signed bundle, which must then fail
  rm -rf "$app" && cp -a "$work/pristine.app" "$app"
  (cd "$app" && eval "$2")
  refuse "codesign detects: $1" "$bin/codesign" --verify --deep --strict "$app"
}
mutate "one changed byte" 'printf "<html></htmL>" >Contents/Resources/library.html'
mutate "an added file" 'printf x >Contents/Resources/new'
mutate "an added file in the signature folder's parent" 'printf x >Contents/extra'
mutate "an added link" 'ln -s library.html Contents/Resources/alias'
mutate "a removed file" 'rm Contents/Resources/USBTools/bin/irecovery'
mutate "a retargeted link" 'rm Contents/Resources/index.html && ln -s Info.plist Contents/Resources/index.html'
mutate "a link replaced by the file it named" 'rm Contents/Resources/index.html && cp Contents/Resources/library.html Contents/Resources/index.html'
mutate "a changed Info.plist" 'printf " " >>Contents/Info.plist'
mutate "a removed signature" 'rm Contents/_CodeSignature/CodeResources'
rm -rf "$app" && cp -a "$work/pristine.app" "$app"
chmod 700 "$app/Contents/MacOS/Quintark"
mkdir "$app/Contents/Resources/new-empty-folder"
check "permission bits and empty folders are not sealed" "$bin/codesign" --verify --deep --strict "$app"
refuse "codesign on a missing path" "$bin/codesign" --verify --deep --strict "$work/missing.app"

# ---- lipo ----------------------------------------------------------------------
case $(uname -m) in x86_64) host=x86_64 ;; aarch64) host=arm64 ;; *) host=$(uname -m) ;; esac
same "lipo reads a real ELF executable" "$host" "$("$bin/lipo" -archs /bin/true 2>&1)"
same "lipo honours a script's marker" "x86_64 arm64" "$("$bin/lipo" -archs "$work/pristine.app/Contents/MacOS/Quintark" 2>&1)"
printf '#!/bin/sh\necho hi\n' >"$work/plain-script"
refuse "lipo refuses a script without a marker" "$bin/lipo" -archs "$work/plain-script"
refuse "lipo refuses a text file" "$bin/lipo" -archs "$work/pristine.app/Contents/Info.plist"
refuse "lipo refuses a missing file" "$bin/lipo" -archs "$work/missing"
refuse "lipo refuses other commands" "$bin/lipo" -info /bin/true
# A thin 64-bit Mach-O for arm64 (magic, cputype 0x0100000c, subtype 0), little-endian.
printf '\xcf\xfa\xed\xfe\x0c\x00\x00\x01\x00\x00\x00\x00\x02\x00\x00\x00' >"$work/thin-arm64"
same "lipo reads a thin arm64 Mach-O" "arm64" "$("$bin/lipo" -archs "$work/thin-arm64" 2>&1)"
printf '\xcf\xfa\xed\xfe\x07\x00\x00\x01\x08\x00\x00\x00\x02\x00\x00\x00' >"$work/thin-x86_64h"
same "lipo tells x86_64h apart" "x86_64h" "$("$bin/lipo" -archs "$work/thin-x86_64h" 2>&1)"
# A fat file with x86_64 and arm64 slices (big-endian headers).
{
  printf '\xca\xfe\xba\xbe\x00\x00\x00\x02'
  printf '\x01\x00\x00\x07\x00\x00\x00\x03\x00\x00\x10\x00\x00\x00\x10\x00\x00\x00\x00\x0c'
  printf '\x01\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x20\x00\x00\x00\x10\x00\x00\x00\x00\x0e'
} >"$work/fat"
same "lipo reads a fat Mach-O" "x86_64 arm64" "$("$bin/lipo" -archs "$work/fat" 2>&1)"
# An aarch64 ELF header (e_machine 183 at offset 18).
{ printf '\x7fELF\x02\x01\x01\x00'; head -c 10 /dev/zero; printf '\xb7\x00'; head -c 44 /dev/zero; } >"$work/elf-arm64"
same "lipo reads an aarch64 ELF" "arm64" "$("$bin/lipo" -archs "$work/elf-arm64" 2>&1)"

# ---- make-test-image and hdiutil ----------------------------------------------
make_bundle "$work/image-src"
check "make-test-image" "$tools/make-test-image" "$work/image-src" "$work/image.dmg"
size=$(stat -c %s "$work/image.dmg")
same "the image carries \"koly\" 512 bytes before its end" "koly" "$(tail -c 512 "$work/image.dmg" | head -c 4)"
mkdir "$work/mount"
check "hdiutil attach" "$bin/hdiutil" attach -readonly -nobrowse -mountpoint "$work/mount" "$work/image.dmg"
same "the attached image holds the packed tree" "$(tree "$work/image-src")" "$(tree "$work/mount")"
check "hdiutil detach" "$bin/hdiutil" detach "$work/mount"
same "detach empties the mount point" "" "$(ls -A "$work/mount")"
refuse "hdiutil refuses a file that is not an image" "$bin/hdiutil" attach -readonly -nobrowse -mountpoint "$work/mount" "$work/pristine.app/Contents/Info.plist"
head -c $((size - 1)) "$work/image.dmg" >"$work/short.dmg"
refuse "hdiutil refuses a truncated image" "$bin/hdiutil" attach -readonly -nobrowse -mountpoint "$work/mount" "$work/short.dmg"
refuse "hdiutil attach needs an existing mount point" "$bin/hdiutil" attach -readonly -nobrowse -mountpoint "$work/none" "$work/image.dmg"
refuse "hdiutil detach of a missing folder" "$bin/hdiutil" detach "$work/none"

# ---- ditto ---------------------------------------------------------------------
check "ditto copies a bundle" "$bin/ditto" --norsrc --noextattr --noqtn "$work/image-src/Quintark.app" "$work/copy/.Quintark.next.app"
same "ditto keeps content, modes, links and empty folders" "$(tree "$work/image-src/Quintark.app")" "$(tree "$work/copy/.Quintark.next.app")"
refuse "ditto from a missing source" "$bin/ditto" --norsrc --noextattr --noqtn "$work/missing.app" "$work/copy2"

# ---- open ----------------------------------------------------------------------
export QUINTARK_SELFTEST_MARK=$work/started QUINTARK_TEST_OPEN_LOG=$work/open.log
# Returning at all proves open does not wait: the application it started runs
# until released below (the limit only ends a hung open).
check "open -n starts the bundle and returns while it runs" timeout 60 "$bin/open" -n "$work/image-src/Quintark.app"
for _ in $(seq 600); do [ -s "$work/started" ] && break; sleep 0.1; done
same "the executable ran with no arguments" "0" "$(cut -d' ' -f2 "$work/started" 2>/dev/null)"
pid=$(cut -d' ' -f1 "$work/started" 2>/dev/null)
same "the started process leads its own session" "$pid" "$(ps -o sid= -p "$pid" 2>/dev/null | tr -d ' ')"
touch "$work/started.release"
same "open records the call" "-n $work/image-src/Quintark.app" "$(cat "$work/open.log")"
refuse "open of a missing bundle" "$bin/open" -n "$work/missing.app"
unset QUINTARK_SELFTEST_MARK QUINTARK_TEST_OPEN_LOG

# ---- osascript and the shared switches -------------------------------------------
export QUINTARK_TEST_OSASCRIPT_LOG=$work/osascript.log
check "osascript" "$bin/osascript" -e 'display alert "Quintark" message "x" as warning'
same "osascript records its arguments" "-e display alert \"Quintark\" message \"x\" as warning" "$(cat "$work/osascript.log")"
unset QUINTARK_TEST_OSASCRIPT_LOG

export QUINTARK_TEST_TOOL_LOG=$work/tools.log QUINTARK_TEST_TOOL_FAIL="hdiutil:detach"
mkdir -p "$work/mount2"
check "attach still works with detach failing" "$bin/hdiutil" attach -readonly -nobrowse -mountpoint "$work/mount2" "$work/image.dmg"
refuse "QUINTARK_TEST_TOOL_FAIL fails the named verb" "$bin/hdiutil" detach "$work/mount2"
same "QUINTARK_TEST_TOOL_LOG records each call" \
  "hdiutil attach -readonly -nobrowse -mountpoint $work/mount2 $work/image.dmg|hdiutil detach $work/mount2" \
  "$(paste -sd'|' "$work/tools.log")"
unset QUINTARK_TEST_TOOL_LOG QUINTARK_TEST_TOOL_FAIL

if [ "$failures" -ne 0 ]; then
  echo "$failures stand-in check(s) failed"
  exit 1
fi
echo "stand-in tools: all checks passed"
