#!/usr/bin/env bash
# The installed tree serves a project outside ours: install the test
# command's build into a temporary prefix and build a small C program
# against it with find_package and with pkg-config.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/consumer-check.sh build
