#!/usr/bin/env bash
# Fuzzes one libFuzzer target for a set time, starting from its corpus.
#   run_one.sh <target binary> <seconds> <scratch folder> <corpus folder> <artifact prefix> [libFuzzer flags...]
# New inputs go to the scratch folder (the repository's corpus is only read);
# a crasher is written as <artifact prefix>crash-<sha1>. The target's
# dictionary (dictionaries/<name>.dict) and its own flags (options/<name>, one
# line) are used when they exist.
set -euo pipefail
binary=$1 seconds=$2 scratch=$3 corpus=$4 artifacts=$5
shift 5
rm -rf "$scratch"
mkdir -p "$scratch" "$(dirname "$artifacts")"
here=$(dirname "$0")
name=$(basename "$binary")
name=${name#fuzz_}
own=()
[ -f "$here/dictionaries/$name.dict" ] && own+=("-dict=$here/dictionaries/$name.dict")
if [ -f "$here/options/$name" ]; then
  read -r -a flags <"$here/options/$name"
  own+=("${flags[@]}")
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$artifacts" "${own[@]}" "$@" "$scratch" "$corpus"
