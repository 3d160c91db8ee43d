#!/usr/bin/env bash
# The Windows form, cross-built with mingw-w64: every source outside the
# other systems' backends compiles for Windows, VORN.dll and Kezomain.dll
# export and import exactly what their lists say, and vorn.exe demo, the
# link, emulator and method tests, the DLL notification test and the vpcd
# stream test pass under wine (ctest label wine; each run in a wine prefix of
# its own), each run once.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
bash scripts/windows/syntax-check.sh
cmake --preset windows -DVORN_WERROR=ON
cmake --build --preset windows -j "$jobs"
ctest --preset windows
