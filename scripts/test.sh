#!/usr/bin/env bash
# One command from a fresh clone: installs what is missing, configures,
# builds and runs every test. Extra arguments go to CMake's configure step.
#   BUILD_DIR   build folder (default: build)
#   JOBS        parallel jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
werror=OFF
if [[ "${CI:-}" == "true" ]]; then werror=ON; fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR="$werror" "$@"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" ${CTEST_ARGS:-}
