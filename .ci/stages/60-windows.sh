#!/usr/bin/env bash
# The Windows form of the system, built with mingw-w64.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/windows/syntax-check.sh
