#!/usr/bin/env bash
# One command from a fresh clone: installs what is missing, builds the tool
# and runs the demonstration (the PC's station and the emulator's station in
# one process). Arguments go to "vorn demo", e.g. --trace.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target vorn_tool >/dev/null
exec "$build_dir/tools/vorn" demo "$@"
