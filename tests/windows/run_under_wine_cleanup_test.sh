#!/usr/bin/env bash
# run_under_wine.sh leaves nothing behind in the temporary folder it was
# given: neither the wine prefix nor the wine server's own folder.
#   run_under_wine_cleanup_test.sh RUN_UNDER_WINE.sh PROGRAM.exe [ARGUMENTS...]
set -uo pipefail
runner=$1
shift
outer=$(mktemp -d)
trap 'rm -rf "$outer"' EXIT
TMPDIR=$outer bash "$runner" "$@" >/dev/null 2>&1
status=$?
if ((status != 0)); then
    echo "FAIL: the program exited with $status under wine"
    exit 1
fi
left=$(find "$outer" -mindepth 1 | head -5)
if [[ -n $left ]]; then
    printf 'FAIL: left behind after the run:\n%s\n' "$left"
    exit 1
fi
echo "nothing left behind"
