#!/usr/bin/env bash
# The concurrency tests, and the suites where several stations' threads
# meet, under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/stages/tsan-build.bash
jobs=$(nproc)
build_tsan "$jobs"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'concurrency|api|emulator'
