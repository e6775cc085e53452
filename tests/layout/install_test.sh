#!/usr/bin/env bash
# `cmake --install` of a build into an empty prefix: the bundle at
# PREFIX/Quintark.app, the updater and its held-start program in PREFIX/bin,
# nothing of the tests, and the programs still run from there.
#   install_test.sh BUILD [bundle files expected besides the executables...]
set -euo pipefail
build=$1
shift
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quintark-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
expect() {
  if [ ! -e "$prefix/$1" ]; then
    echo "missing: $1" >&2
    failed=1
  fi
}
for file in Quintark.app/Contents/Info.plist Quintark.app/Contents/MacOS/Quintark \
  Quintark.app/Contents/MacOS/QuintarkEngine bin/updater bin/updater-held-start "$@"; do
  expect "$file"
done
unexpected=$(cd "$prefix" && find . -mindepth 1 -maxdepth 1 ! -name Quintark.app ! -name bin -printf '%P\n';
             find bin -mindepth 1 ! -name updater ! -name updater-held-start -printf '%p\n')
if [ -n "$unexpected" ]; then
  echo "installed beyond the bundle and the updater: $unexpected" >&2
  failed=1
fi
# The installed programs answer without the build folder.
version=$("$prefix/bin/updater" --version) || { echo "updater --version failed" >&2; failed=1; }
[ -n "$version" ] || { echo "updater --version printed nothing" >&2; failed=1; }
self_test=$(QUINTARK_DATA_DIR="$prefix/data" "$prefix/Quintark.app/Contents/MacOS/Quintark" --wrapper-self-test) || true
case $self_test in
  "{"*) ;;
  *) echo "the installed shell's self-test printed no JSON line: $self_test" >&2; failed=1 ;;
esac
exit "$failed"
