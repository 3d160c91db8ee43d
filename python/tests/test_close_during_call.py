"""Closing an object while another thread is inside one of its calls: the
close waits for that call before the handle goes, and new calls are refused
from the moment the close begins."""

import threading

import pytest

import vorn

CFG_APP_TIMEOUT_MS = 7
CFG_NULL_MS = 9
COMMAND = bytes.fromhex("0010000000")


def test_closing_a_terminal_waits_for_its_transmit_and_refuses_new_calls(link, recorder, terminal):
    # The command waits for the application as long as the test holds it.
    words = [vorn.CFG_KEEP] * vorn.CFG_WORDS
    words[CFG_APP_TIMEOUT_MS] = 30000
    words[CFG_NULL_MS] = 200
    link.cfg(words)
    terminal.set_wait_time(30000)
    terminal.reset()
    entered = threading.Event()
    hold = threading.Event()

    def held_answer(link, event):
        if event.type == vorn.EventType.HEADER:
            entered.set()
            hold.wait(20)
            link.sw12_put(0x9000)

    recorder.handler = held_answer
    results = {}

    def transmit():
        try:
            results["answer"] = terminal.transmit(COMMAND)
        except Exception as error:  # reported by the assertion below
            results["error"] = error

    caller = threading.Thread(target=transmit)
    caller.start()
    closer = threading.Thread(target=terminal.close)
    try:
        assert entered.wait(10), "the command never reached the application"
        closer.start()
        closer.join(0.5)
        assert closer.is_alive(), "close() returned while transmit() was still under way"
        assert terminal.closed
        with pytest.raises(ValueError, match="the terminal is closed"):
            terminal.power_off()
    finally:
        hold.set()
        caller.join(20)
        if closer.ident is not None:
            closer.join(20)
    assert not caller.is_alive() and not closer.is_alive()
    assert results == {"answer": b"\x90\x00"}

