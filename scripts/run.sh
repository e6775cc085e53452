#!/usr/bin/env bash
# What `make run` starts. Replaced step by step as the application grows.
set -euo pipefail
build=${1:-build}
app="$build/Quintark.app/Contents/MacOS/Quintark"
echo "run: the window is not built yet; running the wrapper self-test instead."
exec "$app" --wrapper-self-test
