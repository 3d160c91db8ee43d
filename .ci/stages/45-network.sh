#!/usr/bin/env bash
# The network between processes beyond the default run (which already runs
# the tests of tests/net: stations in separate processes, the demo across
# two processes, the faults and the hostile peers): the same tests under
# ThreadSanitizer, on the build of the ThreadSanitizer stage, and the
# README's one-command loopback demo.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/stages/tsan-build.bash
jobs=$(nproc)
build_tsan "$jobs"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L net
timeout 300 bash scripts/network-demo.sh
