#!/usr/bin/env bash
# Builds the Debian package from a tree configured for /usr.
#   BUILD_DIR  build folder (default: build-package)   JOBS  parallel jobs
# Prints the path of the .deb on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-package}
jobs=${JOBS:-$(nproc)}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
quietly() { "$@" >"$log" 2>&1 || { cat "$log"; exit 1; }; }
quietly cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON \
        -DCMAKE_INSTALL_PREFIX=/usr -DVORN_TESTS=OFF -DVORN_BENCH=OFF
quietly cmake --build "$build_dir" -j "$jobs"
rm -f "$build_dir"/vorn_*.deb
(cd "$build_dir" && quietly cpack -G DEB)
ls "$PWD/$build_dir"/vorn_*.deb
