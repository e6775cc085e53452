#!/usr/bin/env bash
# Installs the Debian packages Quintark needs, and only those that are missing.
# This file is the one list of system dependencies; run it as often as you like.
#   install-deps.sh [app|suite|all]   (default all)
# "app" is what building and running the application needs (`make run`);
# "suite" adds what the tests, the benchmarks and fuzzing need (`make test`
# installs both). A package that removes another when installed belongs in
# the suite's list only, so `make run` never takes anything away.
set -euo pipefail

app_packages=(
  build-essential cmake pkg-config make ninja-build
  libssl-dev                      # SHA-256, Ed25519
  libzip-dev                      # online update archives
  nlohmann-json3-dev              # JSON
  libcurl4-openssl-dev            # the backend check's page probe (HTTP client, in a module of its own)
  libcpp-httplib-dev              # stand-in engine
  libicu-dev                      # grapheme clusters in export file names; the updater's case-folded JSON keys
  liburiparser-dev                # URL components exactly as written
  libgtk-4-dev libwebkitgtk-6.0-dev  # the real window
  xvfb xauth                      # headless runs (make run without a display) and GUI tests
)
suite_packages=(
  openssl                         # the digest benchmark
  zip unzip                       # fixtures and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev  # make fuzz: libFuzzer and the sanitizers need clang; clang 16 + libc++ 16 compile <expected>
  strace                          # the updater test that kills "--apply" at every step
  libxtst-dev                     # GUI tests: real pointer clicks (context menus) through XTEST
  fuse3 libfuse3-dev              # the crash-simulating test file system (tests/tools/crashfs); fuse3 Breaks: fuse (FUSE 2)
)

case "${1:-all}" in
  app) packages=("${app_packages[@]}") ;;
  suite) packages=("${suite_packages[@]}") ;;
  all) packages=("${app_packages[@]}" "${suite_packages[@]}") ;;
  *) echo "usage: install-deps.sh [app|suite|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
