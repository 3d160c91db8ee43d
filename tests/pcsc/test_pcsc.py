"""The emulated card in a real PC/SC reader, seen by clients nobody here
wrote: pcsc_scan, opensc-tool, pyscard (and through it libpcsclite)."""

import contextlib
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest
from smartcard import scard
from smartcard.System import readers
from smartcard.Exceptions import CardConnectionException

import pcsc_env

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "cards", "cases.yaml")
ATR = bytes.fromhex("3B0A564F524E2D5445535431")
TOOL = os.environ.get("VORN_TOOL", "vorn")

# (name, command APDU, response the client must get)
CASES = [
    ("case 1", "00100000", "9000"),
    ("case 2", "00B0000008", "01020304050607089000"),
    ("case 2, Le 00: 6Cxx handled", "00B0000000", "01020304050607089000"),
    ("case 3", "00D6000003AABBCC", "9000"),
    ("case 4 through GET RESPONSE", "00A4040005A00000000100", "6F078405A0000000019000"),
    ("unknown instruction", "00CA000000", "6D00"),
]


@contextlib.contextmanager
def card_in_reader(folder):
    """pcscd (ours when none runs) and `vorn card` serving SCRIPT in its
    first vpcd reader; the card must end well when told to stop."""
    pcscd = pcsc_env.Pcscd(folder)
    pcscd.start()
    card = pcsc_env.Card(TOOL, SCRIPT, folder, ATR, pcscd.port)
    try:
        assert card.wait_inserted(), "card not inserted:\n" + card.output()
        yield pcscd, card
    finally:
        code = card.stop()
        pcscd.stop()
    # Told to stop, the card takes itself out of the reader and ends well.
    assert code == 0, card.output()


@pytest.fixture
def stack():
    folder = tempfile.mkdtemp(prefix="vorn-pcsc-")
    with pcsc_env.machine_turn(), card_in_reader(folder) as both:
        yield both
    shutil.rmtree(folder, ignore_errors=True)


def connect():
    reader = next(r for r in readers() if str(r) == pcsc_env.READER)
    connection = reader.createConnection()
    connection.connect()
    return connection


def transmit(connection, apdu_hex):
    data, sw1, sw2 = connection.transmit(list(bytes.fromhex(apdu_hex)))
    return bytes(data + [sw1, sw2]).hex().upper()


def run(command, timeout=30):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


def test_pcsc_scan_shows_the_scripted_atr(stack):
    out = run(["pcsc_scan", "-n", "-t", "2"]).stdout
    assert pcsc_env.READER in out
    assert "3B 0A 56 4F 52 4E 2D 54 45 53 54 31" in out, out


def test_opensc_tool_gets_the_scripted_answers(stack):
    command = ["opensc-tool", "-r", pcsc_env.READER, "-c", "default"]
    for _, apdu, _ in CASES:
        command += ["-s", apdu]
    out = run(command).stdout
    # opensc-tool prints the SW and then the data of each response
    assert "Received (SW1=0x90, SW2=0x00)" in out, out
    assert "01 02 03 04 05 06 07 08" in out, out
    assert "6F 07 84 05 A0 00 00 00 01" in out, out
    assert "SW1=0x6D, SW2=0x00" in out, out
    assert "0x61" not in out and "0x6C" not in out, out


def test_pyscard_gets_each_case_and_never_sees_61xx(stack):
    _, card = stack
    connection = connect()
    for name, apdu, expected in CASES:
        assert transmit(connection, apdu) == expected, name
    connection.disconnect()
    log = card.output()
    # The card saw the T=0 side: GET RESPONSE after 61xx, the re-issue after 6Cxx.
    assert "->  61 09" in log and "GET RESPONSE for case 4" in log, log
    assert "->  6C 08" in log, log


def test_muted_card_fails_the_command_and_a_later_one_works(stack):
    connection = connect()
    start = time.monotonic()
    with pytest.raises(CardConnectionException):
        transmit(connection, "00CA000100")
    waited = time.monotonic() - start
    # The client gets its error within the terminal's waiting time (about a
    # second), not after the silence or never.
    assert waited < 3, waited
    time.sleep(max(0.0, 2.0 - waited))  # the silence (1.5 s) is over
    assert transmit(connection, "00100000") == "9000"
    connection.disconnect()


def test_a_silent_card_holds_up_neither_pcscd_nor_the_other_reader(stack):
    pcscd, _ = stack
    neighbour = pcsc_env.TrivialCard(pcscd.port + 1)  # vpcd's second reader
    try:
        assert pcsc_env.wait_until(neighbour.inserted, 5)
        other = next(r for r in readers() if str(r) == neighbour.READER).createConnection()
        other.connect()
        connection = connect()
        failed = []

        took = []

        def silent_command():
            start = time.monotonic()
            try:
                transmit(connection, "00CA000100")
            except CardConnectionException:
                failed.append(True)
            took.append(time.monotonic() - start)

        silent = threading.Thread(target=silent_command)
        silent.start()
        time.sleep(0.2)
        # While the first reader waits for its silent card, the other one
        # answers as fast as ever.
        slowest = 0.0
        for _ in range(20):
            start = time.monotonic()
            assert transmit(other, "00100000") == "9000"
            slowest = max(slowest, time.monotonic() - start)
        assert silent.is_alive(), ("the silent command ended before the other reader was tried", took, slowest)
        silent.join(timeout=5)
        assert failed == [True]
        assert slowest < 0.5, slowest
        other.disconnect()
        connection.disconnect()
    finally:
        neighbour.close()


def test_scardreconnect_power_cycles_and_resets_the_card(stack):
    _, card = stack
    hresult, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    assert hresult == scard.SCARD_S_SUCCESS
    hresult, handle, protocol = scard.SCardConnect(context, pcsc_env.READER, scard.SCARD_SHARE_SHARED,
                                                   scard.SCARD_PROTOCOL_T0)
    assert hresult == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(hresult)
    before = card.output()
    for disposition, seen in ((scard.SCARD_UNPOWER_CARD, "power off"), (scard.SCARD_RESET_CARD, "warm reset")):
        hresult, protocol = scard.SCardReconnect(handle, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0,
                                                 disposition)
        assert hresult == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(hresult)
        hresult, response = scard.SCardTransmit(handle, protocol, list(bytes.fromhex("00100000")))
        assert hresult == scard.SCARD_S_SUCCESS and bytes(response) == b"\x90\x00"
    scard.SCardDisconnect(handle, scard.SCARD_LEAVE_CARD)
    scard.SCardReleaseContext(context)
    after = card.output()[len(before):]
    # Power off then a cold reset for the power cycle, a warm reset for the reset.
    assert after.index("power off") < after.index("cold reset") < after.index("warm reset"), after


def test_card_survives_a_pcscd_restart(stack):
    pcscd, card = stack
    if not pcscd.ours:
        pytest.skip("a pcscd this test did not start is running: it is not restarted")
    pcscd.stop()
    assert pcsc_env.wait_until(lambda: "reader driver gone" in card.output(), 5), card.output()
    pcscd.start()
    assert card.wait_inserted(), card.output()
    connection = connect()
    assert transmit(connection, "00B0000008") == "01020304050607089000"
    connection.disconnect()
    assert card.process.poll() is None


def test_the_capture_decodes_as_iso7816(stack):
    _, card = stack
    connection = connect()
    for _, apdu, _ in CASES:
        transmit(connection, apdu)
    connection.disconnect()
    out = run(["tshark", "-r", card.capture]).stdout
    assert "ATR" in out, out
    assert "Select file" in out and "Response APDU (to Select file)" in out, out
    assert "Get response" in out, out
    assert "Malformed" not in out, out


def test_a_socket_on_vpcds_usual_port_keeps_no_card_out():
    # vpcd's usual ports lie where the kernel picks connections' own ports:
    # a socket there, live or closed within the last minute, must not leave
    # the pcscd we start without a reader.
    folder = tempfile.mkdtemp(prefix="vorn-pcsc-")
    with pcsc_env.machine_turn():
        if pcsc_env.pcscd_running():
            pytest.skip("a pcscd this test did not start is running: its readers are set up already")
        with socket.socket() as holder:
            try:
                holder.bind(("127.0.0.1", pcsc_env.vpcd_reader.DEFAULT_PORT))
            except OSError:
                pass  # something holds it already, which is the case under test
            with card_in_reader(folder) as (pcscd, _):
                assert pcscd.port != pcsc_env.vpcd_reader.DEFAULT_PORT
                connection = connect()
                assert transmit(connection, "00B0000008") == "01020304050607089000"
                connection.disconnect()
    shutil.rmtree(folder, ignore_errors=True)
