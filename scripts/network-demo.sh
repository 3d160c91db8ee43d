#!/usr/bin/env bash
# One command, two processes on loopback: makes a throwaway network (its
# authority and the credentials of stations 1 and 5) in a temporary folder,
# starts `vorn station` hosting the emulator on station 5, runs
# `vorn demo --remote` against it as station 1, and stops the station again.
# Arguments go to "vorn demo", e.g. --trace.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target vorn_tool vorn_emulator >/dev/null
vorn=$(cd "$build_dir/tools" && pwd)/vorn
apps=$(cd "$build_dir/emulator/apps" && pwd)

work=$(mktemp -d)
station_pid=""
cleanup() {
  if [[ -n "$station_pid" ]]; then kill -TERM "$station_pid" 2>/dev/null || true; wait "$station_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$vorn" credentials authority "$work/creds" >/dev/null
"$vorn" credentials station 5 "$work/creds" --authority "$work/creds" >/dev/null
"$vorn" credentials station 1 "$work/creds" --authority "$work/creds" >/dev/null
mkdir -p "$work/emulator" "$work/pc"
cat >"$work/emulator/KEZO.INI" <<INI
[Network]
Node=5
Listen=127.0.0.1:0
Authority=$work/creds/authority.crt
Certificate=$work/creds/station-5.crt
Key=$work/creds/station-5.key
INI
cat >"$work/pc/KEZO.INI" <<INI
[Network]
Node=1
Authority=$work/creds/authority.crt
Certificate=$work/creds/station-1.crt
Key=$work/creds/station-1.key
INI

(cd "$work/emulator" && exec "$vorn" station --apps "$apps" >"$work/station.out" 2>"$work/station.log") &
station_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/station.out")
  [[ -n "$port" ]] && break
  sleep 0.1
done
if [[ -z "$port" ]]; then cat "$work/station.log" >&2; exit 1; fi
echo "emulator station 5: vorn station (pid $station_pid) on 127.0.0.1:$port"
status=0
(cd "$work/pc" && "$vorn" demo --remote "127.0.0.1:$port" "$@") || status=$?
kill -TERM "$station_pid"
wait "$station_pid" || status=$?
station_pid=""
echo "--- the station's log"
cat "$work/station.out" "$work/station.log"
exit "$status"
