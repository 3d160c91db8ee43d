#!/usr/bin/env bash
# The Windows form, cross-built with mingw-w64: every source outside the
# other systems' backends compiles for Windows, and VORN.dll exports and
# imports exactly what its lists say.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
bash scripts/windows/syntax-check.sh
cmake --preset windows -DVORN_WERROR=ON
cmake --build --preset windows -j "$jobs"
ctest --preset windows
