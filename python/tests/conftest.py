"""Fixtures: the in-process stations and a link whose callback hands each
event to the test's own handler."""

import threading
import time
from typing import Callable, List, Optional

import pytest

import vorn

STATION = 5
ATR = bytes.fromhex("3B021450")


class Recorder:
    """The link's callback: records every event and the thread it ran on,
    then calls the test's handler (if any) with the link and the event."""

    def __init__(self) -> None:
        self.events: List[vorn.Event] = []
        self.threads: set = set()
        self.handler: Optional[Callable[[vorn.Link, vorn.Event], None]] = None
        self.link: Optional[vorn.Link] = None
        self._changed = threading.Condition()

    def __call__(self, event: vorn.Event) -> None:
        self.threads.add(threading.get_ident())
        with self._changed:
            self.events.append(event)
            self._changed.notify_all()
        if self.handler is not None:
            self.handler(self.link, event)

    def wait_for(self, kind: int, count: int = 1, seconds: float = 5.0) -> List[vorn.Event]:
        deadline = time.monotonic() + seconds
        with self._changed:
            while True:
                found = [e for e in self.events if e.type == kind]
                if len(found) >= count or time.monotonic() > deadline:
                    return found
                self._changed.wait(0.05)


@pytest.fixture
def stations():
    with vorn.Stations(emulator_station=STATION) as s:
        yield s


@pytest.fixture
def recorder():
    return Recorder()


@pytest.fixture
def link(stations, recorder):
    with vorn.Link(station=STATION, on_event=recorder) as opened:
        recorder.link = opened
        yield opened


@pytest.fixture
def terminal(link):
    link.atr_set(vorn.RESET_COLD, ATR)
    with vorn.Terminal(STATION) as t:
        yield t
