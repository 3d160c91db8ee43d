"""Events reach the Python callback as parsed objects, on the PC station's
worker thread, while the calling thread has released the GIL; a callback that
raises is logged and the event thread goes on."""

import logging
import threading

import pytest

import vorn
from conftest import ATR

CFG_APP_TIMEOUT_MS = 7
CFG_TIMEOUT_SW = 8
GET_DATA = bytes.fromhex("80CA9F3605")
VERIFY = bytes.fromhex("0020008004") + bytes.fromhex("1234FFFF")


def answer_commands(link, event):
    """GET DATA answers five bytes, VERIFY takes its data first."""
    if event.type == vorn.EventType.HEADER:
        ins = event.header[1]
        if ins == 0xCA:
            link.data_put(ins, bytes.fromhex("9F3602002A"))
            link.sw12_put(0x9000)
        elif ins == 0x20:
            link.data_get(ins, event.header[4])
        else:
            link.sw12_put(0x6D00)
    elif event.type == vorn.EventType.DATA:
        link.sw12_put(0x9000 if event.data == bytes.fromhex("1234FFFF") else 0x63C2)


def test_reset_and_commands_arrive_parsed(link, recorder, terminal):
    recorder.handler = answer_commands
    assert terminal.reset() == ATR
    assert terminal.transmit(GET_DATA) == bytes.fromhex("9F3602002A9000")
    assert terminal.transmit(VERIFY) == bytes.fromhex("9000")
    terminal.power_off()
    recorder.wait_for(vorn.EventType.POWER_OFF)

    kinds = [e.type for e in recorder.events]
    assert kinds == [vorn.EventType.RESET, vorn.EventType.HEADER, vorn.EventType.HEADER,
                     vorn.EventType.DATA, vorn.EventType.POWER_OFF]
    reset, get_data, verify, data, _ = recorder.events
    assert reset.reset_kind == 0 and reset.atr == ATR
    assert get_data.header == GET_DATA and get_data.command == 1
    assert verify.header == VERIFY[:5] and verify.command == 2
    assert data.data == bytes.fromhex("1234FFFF") and data.requested == 4 and data.command == 2
    assert [e.sequence for e in recorder.events] == sorted(e.sequence for e in recorder.events)
    assert all(e.time_us is not None for e in recorder.events)
    assert dict(get_data.elements)[vorn.Tag.HEADER] == GET_DATA
    assert link.events_delivered == len(recorder.events) and link.callback_errors == 0


def test_the_callback_runs_on_another_thread_while_the_caller_waits(link, recorder, terminal):
    # The terminal's call blocks the main thread until the callback has
    # answered; the callback can only run because the call released the GIL.
    recorder.handler = answer_commands
    terminal.reset()
    assert terminal.transmit(GET_DATA).endswith(b"\x90\x00")
    assert recorder.threads and threading.get_ident() not in recorder.threads


def test_pps_event_carries_request_and_answer(link, recorder, terminal):
    terminal.reset()
    request = bytes.fromhex("FF1096" + "79")  # PPSS PPS0 PPS1 PCK
    assert terminal.pps(request) == request
    (pps,) = recorder.wait_for(vorn.EventType.PPS)
    assert pps.pps == request and pps.pps_answer == 0


def test_a_raising_callback_is_logged_and_the_next_event_still_arrives(link, recorder, terminal, caplog):
    words = [vorn.CFG_KEEP] * vorn.CFG_WORDS
    words[CFG_APP_TIMEOUT_MS] = 50
    link.cfg(words)
    raised = []

    def first_header_raises(link, event):
        if event.type == vorn.EventType.HEADER and not raised:
            raised.append(event.command)
            raise RuntimeError("the application broke on command 1")
        answer_commands(link, event)

    recorder.handler = first_header_raises
    terminal.reset()
    with caplog.at_level(logging.ERROR, logger="vorn"):
        # Nobody answers the first command: the emulator's time-out does.
        assert terminal.transmit(GET_DATA) == (0x6F00).to_bytes(2, "big")
        assert terminal.transmit(GET_DATA) == bytes.fromhex("9F3602002A9000")
    assert raised == [1]
    assert link.callback_errors == 1
    records = [r for r in caplog.records if r.name == "vorn"]
    assert len(records) == 1
    assert "callback raised" in records[0].getMessage()
    assert records[0].exc_info and "broke on command 1" in str(records[0].exc_info[1])
    timeouts = recorder.wait_for(vorn.EventType.TIMEOUT)
    assert timeouts and timeouts[0].sw == 0x6F00 and timeouts[0].command == 1


def test_a_callback_that_raises_a_base_exception_does_not_stop_delivery(link, recorder):
    # Not an Exception: it escapes the Python side and the extension reports
    # it as unraisable; the next event still arrives.
    seen = []

    def handler(link, event):
        seen.append(event.echo)
        if len(seen) == 1:
            raise KeyboardInterrupt

    recorder.handler = handler
    hooked = []
    original = __import__("sys").unraisablehook
    __import__("sys").unraisablehook = lambda info: hooked.append(info.exc_type)
    try:
        link.sys_cb(b"one")
        recorder.wait_for(vorn.EventType.ECHO, 1)
        link.sys_cb(b"two")
        recorder.wait_for(vorn.EventType.ECHO, 2)
    finally:
        __import__("sys").unraisablehook = original
    assert seen == [b"one", b"two"]
    assert hooked == [KeyboardInterrupt]
    assert link.callback_errors == 1


@pytest.mark.parametrize("raw, problem", [
    (b"", "without its type"),
    (bytes.fromhex("0100"), "cut short"),
    (bytes.fromhex("01000501"), "runs past the end"),
])
def test_malformed_event_bytes_are_refused(raw, problem):
    with pytest.raises(ValueError, match=problem):
        vorn.Event(raw)
