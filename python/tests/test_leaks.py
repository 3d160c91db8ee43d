"""No Python object is leaked across 10,000 calls: the interpreter's count of
allocated blocks and the reference counts of what the calls touch are the
same before and after, on the success path, the exception path and the event
path."""

import gc
import sys
import time

import vorn
from conftest import ATR

CALLS = 10_000
# The interpreter's own caches (free lists, method caches) move by a few
# blocks between two measurements; a leak of one object per call moves it by
# thousands.
NOISE_BLOCKS = 64


def settled_refcounts(watched):
    """The reference counts once no callback holds any. The terminal has its
    status word as soon as the callback's answer is sent, while the callback
    itself still has to return on the library's thread, holding the link and
    the recorder until then; it needs the interpreter lock for that, which
    this thread gives up while it sleeps. Read until two reads a short sleep
    apart agree."""
    refs = [sys.getrefcount(w) for w in watched]
    deadline = time.monotonic() + 5.0
    while time.monotonic() < deadline:
        time.sleep(0.01)
        again = [sys.getrefcount(w) for w in watched]
        if again == refs:
            break
        refs = again
    return refs


def measure(run, *watched):
    run(200)  # warm up: first calls fill caches
    refs = settled_refcounts(watched)
    gc.collect()
    blocks = sys.getallocatedblocks()
    run(CALLS)
    after = settled_refcounts(watched)
    gc.collect()
    return sys.getallocatedblocks() - blocks, after, refs


def test_method_calls_leak_nothing(link):
    atr = bytes(ATR)
    words = [vorn.CFG_KEEP] * vorn.CFG_WORDS
    calls = [
        lambda: link.atr_set(vorn.RESET_COLD, atr),
        lambda: link.atr_get(vorn.RESET_COLD),
        lambda: link.sys_info_get(),
        lambda: link.cfg(words),
    ]

    def run(n):
        for i in range(n):
            calls[i % len(calls)]()

    grown, after, before = measure(run, link, atr, words)
    assert after == before
    assert grown < NOISE_BLOCKS, f"{grown} blocks more after {CALLS} calls"


def test_failing_calls_leak_nothing(link):
    too_long = bytes(vorn.ATR_MAX + 1)
    caught = []

    def run(n):
        for _ in range(n):
            try:
                link.atr_set(vorn.RESET_COLD, too_long)
            except vorn.Error as error:
                if not caught:
                    caught.append(error.code)

    grown, after, before = measure(run, link, too_long, vorn.Error)
    assert caught == [26001]
    assert after == before
    assert grown < NOISE_BLOCKS, f"{grown} blocks more after {CALLS} failing calls"


def test_events_through_the_callback_leak_nothing(link, recorder, terminal):
    answered = [0]

    def answer(link, event):
        if event.type == vorn.EventType.HEADER:
            # Counted before the answer: once the terminal has the status
            # word, the test's thread may read the count at once.
            answered[0] += 1
            link.sw12_put(0x9000)

    class Discard:
        """Keeps no event: each must go away once its callback returned."""

        def append(self, _):
            pass

    recorder.handler = answer
    recorder.events = Discard()
    terminal.reset()
    command = bytes.fromhex("00A4040000")

    def run(n):
        # Each command is one event into the callback and one call back out.
        for _ in range(n):
            assert terminal.transmit(command) == b"\x90\x00"

    grown, after, before = measure(run, link, command, recorder)
    assert answered[0] == 200 + CALLS
    assert after == before
    assert grown < NOISE_BLOCKS, f"{grown} blocks more after {CALLS} events"
