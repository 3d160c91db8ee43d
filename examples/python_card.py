#!/usr/bin/env python3
"""python_card.py - a card whose every answer a Python function decides.

The card is the class Card: `atr` is what it answers to a reset,
`takes_data(header)` says whether a command brings data to the card, and
`answer(header, data)` returns the response data and the status word of each
command. `serve(link, card)` turns the emulator's events into those calls and
sends the answers back through the link. Nothing else knows what the card is.

Here the emulator's station, the library and the emulator run in this
process (vorn.Stations). By default the emulator's virtual terminal plays
the reader and runs a short session; with --pcsc the same card goes into the
vpcd reader of the machine's pcscd ("Virtual PCD 00 00") instead, where any
PC/SC client (pcsc_scan, opensc-tool, pyscard) reaches it, until the program
is stopped (or --seconds have passed).

Run from a build:  PYTHONPATH=build/python python3 examples/python_card.py [--pcsc]
"""

import argparse
import signal
import sys
import threading

import vorn

STATION = 5


class Card:
    """A small card: one application, a few data objects, one PIN."""

    atr = bytes.fromhex("3B0280A1")
    AID = bytes.fromhex("A0000000041010")
    DATA_OBJECTS = {0x9F36: bytes.fromhex("002A"), 0x9F17: bytes.fromhex("03")}
    RECORDS = {(1, 1): bytes.fromhex("700A5A0812345678901234F0")}
    PIN = bytes.fromhex("1234FFFF")

    def __init__(self) -> None:
        self.selected = False
        self.tries = 3

    def takes_data(self, header: bytes) -> bool:
        ins = header[1]
        return ins in (0xA4, 0x20) and header[4] > 0

    def answer(self, header: bytes, data: bytes) -> "tuple[bytes, int]":
        cla, ins, p1, p2, p3 = header
        if ins == 0xA4:  # SELECT by name
            self.selected = p1 == 0x04 and data == self.AID
            return b"", 0x9000 if self.selected else 0x6A82
        if not self.selected:
            return b"", 0x6985
        if ins == 0xCA:  # GET DATA
            value = self.DATA_OBJECTS.get((p1 << 8) | p2)
            if value is None:
                return b"", 0x6A88
            tlv = bytes([p1, p2, len(value)]) + value
            return (tlv, 0x9000) if p3 == len(tlv) else (b"", 0x6C00 | len(tlv))
        if ins == 0xB2:  # READ RECORD
            record = self.RECORDS.get((p1, p2 >> 3))
            return (record, 0x9000) if record is not None else (b"", 0x6A83)
        if ins == 0x20:  # VERIFY
            if self.tries == 0:
                return b"", 0x6983
            if data == self.PIN:
                self.tries = 3
                return b"", 0x9000
            self.tries -= 1
            return b"", 0x63C0 | self.tries
        return b"", 0x6D00


def serve(link: vorn.Link, card: Card):
    """The link's callback for `card`: a command header either asks for the
    command data (DataGet) or is answered at once; the data event is
    answered once it has arrived."""
    headers = {}

    def send(ins: int, response: bytes, sw: int) -> None:
        if response:
            link.data_put(ins, response)
        link.sw12_put(sw)

    def on_event(event: vorn.Event) -> None:
        if event.type == vorn.EventType.HEADER:
            header = event.header
            if card.takes_data(header):
                headers[event.command] = header
                link.data_get(header[1], header[4])
            else:
                send(header[1], *card.answer(header, b""))
        elif event.type == vorn.EventType.DATA:
            header = headers.pop(event.command)
            send(header[1], *card.answer(header, event.data))

    return on_event


# What a reader sends, and what the card must have answered.
SESSION = [
    ("SELECT", "00A4040007A0000000041010", "9000"),
    ("GET DATA 9F36", "80CA9F3605", "9F3602002A9000"),
    ("GET DATA wrong length", "80CA9F3600", "6C05"),
    ("READ RECORD 1 of SFI 1", "00B2010C0C", "700A5A0812345678901234F09000"),
    ("VERIFY wrong PIN", "00200080040000FFFF", "63C2"),
    ("VERIFY", "00200080041234FFFF", "9000"),
    ("unknown instruction", "0050000000", "6D00"),
]


def serve_reader(link: vorn.Link, seconds: float, port_number: int) -> int:
    """The card in the vpcd reader until SIGTERM/SIGINT or `seconds`."""
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    with vorn.PcscPort(STATION, port=port_number) as port:
        print("python card: in the vpcd reader; stop with Ctrl-C", flush=True)
        stop.wait(seconds if seconds > 0 else None)
        state = port.state()
    print(f"python card: {state['commands']} commands from PC/SC clients, "
          f"{state['failures']} unanswered, reached {state['connections']} times", flush=True)
    return 0


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--pcsc", action="store_true", help="serve the vpcd reader of pcscd")
    options.add_argument("--seconds", type=float, default=0, help="with --pcsc: stop after this long")
    options.add_argument("--port", type=int, default=0,
                         help="with --pcsc: the vpcd reader's port (default: 35963, its first reader)")
    args = options.parse_args()
    card = Card()
    # The callback exists before the link it answers through: it looks the
    # serving function up when the first event comes, after the link is open.
    served = {}

    with vorn.Stations(emulator_station=STATION), \
            vorn.Link(station=STATION, on_event=lambda event: served["card"](event)) as link:
        served["card"] = serve(link, card)
        link.atr_set(vorn.RESET_COLD, card.atr)
        if args.pcsc:
            return serve_reader(link, args.seconds, args.port)
        failures = 0
        with vorn.Terminal(STATION) as reader:
            atr = reader.reset()
            print(f"ATR {atr.hex().upper()}")
            failures += atr != card.atr
            for name, command, expected in SESSION:
                response = reader.transmit(bytes.fromhex(command)).hex().upper()
                ok = response == expected
                failures += not ok
                print(f"{name:24} > {command}  < {response}  {'ok' if ok else 'expected ' + expected}")
            reader.power_off()
    print("python card:", "PASS" if failures == 0 else f"FAIL ({failures})")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
