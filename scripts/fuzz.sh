#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 + libc++, ASan and UBSan (libFuzzer,
# see fuzz/README.md) at -O1, the usual level for fuzzing (about as fast to run
# as -O2 with the sanitizers, and cheaper to compile), and fuzzes each for
# FUZZ_SECONDS (default 180), as many side by side as there are processors
# (FUZZ_PARALLEL). Crashers land in <build>/fuzz/artifacts/. FUZZ_BUILD_ONLY=1
# stops once the targets are built.
#   scripts/fuzz.sh [build dir] [target names...]
set -euo pipefail
build=${1:-build-fuzz}
shift || true
seconds=${FUZZ_SECONDS:-180}
jobs=${JOBS:-4}

CC=clang-16 CXX=clang++-16 bash scripts/configure.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-stdlib=libc++ -fsanitize=fuzzer-no-link" \
  -DQUINTARK_SANITIZE=ON -DQUINTARK_BUILD_GTK=OFF -DQUINTARK_BUILD_TESTS=OFF -DQUINTARK_BUILD_BENCH=OFF \
  -DQUINTARK_FUZZ_ENGINE=libfuzzer -DQUINTARK_FUZZ_SECONDS="$seconds" -DQUINTARK_WERROR="${QUINTARK_WERROR:-OFF}"
cmake --build "$build" -j"$jobs" --target fuzz_targets
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    [ "$name" = replay_main ] || targets+=("$name")
  done
fi
rm -rf "$build/fuzz/artifacts" "$build"/fuzz/*.status
# The targets run side by side, as many at once as there are processors.
parallel=${FUZZ_PARALLEL:-$(nproc)}
running=0
for name in "${targets[@]}"; do
  (
    status=0
    bash fuzz/run_one.sh "$build/fuzz/fuzz_$name" "$seconds" "$build/fuzz/scratch/$name" "fuzz/corpus/$name" \
      "$build/fuzz/artifacts/$name-" >"$build/fuzz/$name.log" 2>&1 || status=$?
    echo "$status" >"$build/fuzz/$name.status"
  ) &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=()
for name in "${targets[@]}"; do
  echo "fuzz: $name for ${seconds}s: $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$build/fuzz/$name.log" | tr -s ' ' | tr '\n' ' ')"
  if [ "$(cat "$build/fuzz/$name.status" 2>/dev/null)" != 0 ]; then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]} (logs and crashers under $build/fuzz/)" >&2
  exit 1
fi
