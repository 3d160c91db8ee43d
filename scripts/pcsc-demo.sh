#!/usr/bin/env bash
# One command for a new user: the emulated card in a real PC/SC reader.
# Installs what is missing, builds the tool, starts a pcscd of its own when
# none runs (and stops only that one at the end), serves an example card
# into vpcd's first reader and shows what pcsc_scan and opensc-tool see.
# Then it keeps serving until Ctrl-C; with --check it stops after showing.
#   scripts/pcsc-demo.sh [--check] [CARD.yaml]
#   VORN_TOOL=path/to/vorn skips the build.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
card=examples/cards/payment-card.yaml
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    *) card=$arg ;;
  esac
done
reader="Virtual PCD 00 00"

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

tool=${VORN_TOOL:-}
if [[ -z "$tool" ]]; then
  bash scripts/install-deps.sh
  build_dir=${BUILD_DIR:-build}
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target vorn_tool vorn >/dev/null
  tool=$build_dir/tools/vorn
fi

# pcscd and vpcd's ports are one per machine: take turns with the tests.
exec 9>>"$(dirname "$(mktemp -u)")/vorn-pcscd.lock"
if ! flock -w 600 9; then echo "pcsc-demo: another run holds the PC/SC stack" >&2; exit 1; fi

work=$(mktemp -d)
pcscd_pid=""
card_pid=""
cleanup() {
  if [[ -n "$card_pid" ]]; then kill "$card_pid" 2>/dev/null || true; wait "$card_pid" 2>/dev/null || true; fi
  if [[ -n "$pcscd_pid" ]]; then
    "${sudo_cmd[@]}" kill "$pcscd_pid" 2>/dev/null || true
    wait "$pcscd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=35963  # vpcd's first reader, as the system's pcscd configures it
if pidof pcscd >/dev/null; then
  echo "pcsc-demo: using the pcscd that runs already"
else
  # Ours reads a reader entry of its own, with vpcd's ports where no other
  # socket of the machine can hold them (see scripts/vpcd_reader.py).
  port=$(python3 scripts/vpcd_reader.py "$work/readers")
  echo "pcsc-demo: starting pcscd (foreground, stopped again at the end), vpcd on port $port"
  "${sudo_cmd[@]}" pcscd --foreground -c "$work/readers" >"$work/pcscd.log" 2>&1 &
  pcscd_pid=$!
fi

"$tool" card "$card" --pcsc --port "$port" --capture "$work/card.pcapng" &
card_pid=$!

# The card is in the reader once pcscd reports its ATR (about half a second).
for _ in $(seq 100); do
  if opensc-tool -r "$reader" -a >/dev/null 2>&1; then break; fi
  sleep 0.1
done

echo
echo "=== pcsc_scan -n -t 2"
pcsc_scan -n -t 2 || true
echo
echo "=== opensc-tool -r '$reader' -a"
opensc-tool -r "$reader" -a
echo
echo "=== opensc-tool -r '$reader' -c default -s (SELECT PPSE) -s (SELECT AID) -s (READ RECORD)"
opensc-tool -r "$reader" -c default -s 00A404000E325041592E5359532E444446303100 \
  -s 00A4040007A000000004101000 -s 00B2010C00
echo
echo "=== the capture, as tshark reads it"
tshark -r "$work/card.pcapng" 2>/dev/null || true

if ((check)); then exit 0; fi
cat <<TEXT

The card stays in the reader "$reader" until Ctrl-C. In another terminal:
  opensc-tool -r '$reader' -c default -s 00A404000E325041592E5359532E444446303100
  scriptor -r '$reader'            (type APDUs such as 00 B2 01 0C 00)
  python3 -c 'from smartcard.System import readers; c=readers()[0].createConnection(); c.connect(); print(c.transmit([0,0xB2,1,0x0C,0]))'
TEXT
wait "$card_pid"
