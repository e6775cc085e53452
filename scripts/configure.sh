#!/usr/bin/env bash
# Configures one build directory with Ninja (it schedules a large build on few
# processors better than recursive make). A directory configured earlier with
# another generator is started afresh: CMake refuses to switch in place.
#   configure.sh BUILD [CMAKE ARGUMENTS...]
set -euo pipefail
build=$1
shift
cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  rm -rf "$cache" "$build/CMakeFiles"
fi
exec cmake -S . -B "$build" -G Ninja "$@" >/dev/null
