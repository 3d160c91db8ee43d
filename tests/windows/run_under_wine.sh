#!/usr/bin/env bash
# Runs a Windows program under wine in a wine prefix of its own, made in a
# temporary folder now and removed afterwards, with no display and no wine
# messages; the program's exit status is this script's.
#   run_under_wine.sh PROGRAM.exe [ARGUMENTS...]
set -uo pipefail
folder=$(mktemp -d)
prefix=$folder/prefix
# The wine server keeps its socket and lock in a folder of its own under
# TMPDIR, which nothing removes when the server ends: it goes in the
# temporary folder too, and with it.
mkdir "$folder/tmp"
export WINEPREFIX=$prefix TMPDIR=$folder/tmp WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
    wineserver -k >/dev/null 2>&1 || true  # only this prefix's server
    rm -rf "$folder"
}
trap cleanup EXIT
# The first run sets the prefix up (about 6 s); the bound is generous.
timeout "${WINE_TIMEOUT:-120}" wine "$@" </dev/null
