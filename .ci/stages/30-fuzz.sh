#!/usr/bin/env bash
# Each fuzzer of fuzz/ for a bounded time (clang, ASan + UBSan), from its
# stored corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DVORN_SANITIZE=address,undefined -DVORN_FUZZ=ON -DVORN_BENCH=OFF -DVORN_TESTS=OFF
fuzz_targets=()
for src in fuzz/*.cpp; do fuzz_targets+=("fuzz_$(basename "$src" .cpp)"); done
cmake --build build-fuzz -j "$jobs" --target "${fuzz_targets[@]}"
seconds=${FUZZ_SECONDS:-60}
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  [[ -x "$fuzzer" ]] || continue
  name=$(basename "$fuzzer"); name=${name#fuzz_}
  work=$(mktemp -d)
  if [[ -d fuzz/corpus/$name ]]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  echo "--- $name: $seconds s"
  "$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$work" 2>&1 | tail -n 12
  rm -rf "$work"
done
