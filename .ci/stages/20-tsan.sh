#!/usr/bin/env bash
# The concurrency tests, and the suites where several stations' threads
# meet, under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON \
      -DVORN_SANITIZE=thread -DVORN_BENCH=OFF
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'concurrency|api|emulator'
