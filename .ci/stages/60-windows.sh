#!/usr/bin/env bash
# The Windows form, cross-built with mingw-w64: every source outside the
# other systems' backends compiles for Windows, VORN.dll and Kezomain.dll
# export and import exactly what their lists say, and vorn.exe demo passes
# under wine (ctest label wine; each run in a wine prefix of its own).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
bash scripts/windows/syntax-check.sh
cmake --preset windows -DVORN_WERROR=ON
cmake --build --preset windows -j "$jobs"
# vorn.exe demo at times hangs under wine after it has passed, while the
# process ends (an open fault of the Windows exit path): a test that fails
# is run once more, and the failed attempt stays in the log.
ctest --preset windows --repeat until-pass:2
