"""Events of the emulator as objects: the tag-length-value list of each
SysCB the emulator sends, parsed (tags and values as docs/emulator.md lists
them)."""

from __future__ import annotations

import enum
import logging
from typing import Callable, Dict, List, Optional, Tuple

from . import _vorn

_log = logging.getLogger("vorn")

EventType = enum.IntEnum("EventType", _vorn._EVENT_TYPES)
EventType.__doc__ = "The event's type (tag 0x01)."
Tag = enum.IntEnum("Tag", _vorn._TAGS)
Tag.__doc__ = "The tags of an event's elements."


class Event:
    """One event. `type` is its EventType (a plain int for a type this
    version does not know), `elements` every (tag, value) in order, `tags`
    the first value of each tag; the properties give the values of the known
    tags decoded, None when the event does not carry them."""

    __slots__ = ("type", "elements", "tags", "raw")

    def __init__(self, raw: bytes) -> None:
        self.raw = raw
        self.elements: List[Tuple[int, bytes]] = []
        self.tags: Dict[int, bytes] = {}
        at = 0
        while at < len(raw):
            if at + 3 > len(raw):
                raise ValueError(f"event element at {at} cut short")
            tag = raw[at]
            length = int.from_bytes(raw[at + 1:at + 3], "big")
            value = raw[at + 3:at + 3 + length]
            if len(value) != length:
                raise ValueError(f"event element {tag:#04x} runs past the end")
            self.elements.append((tag, value))
            self.tags.setdefault(tag, value)
            at += 3 + length
        kind = self.tags.get(Tag.EVENT)
        if kind is None or len(kind) != 1:
            raise ValueError("event without its type")
        try:
            self.type: int = EventType(kind[0])
        except ValueError:
            self.type = kind[0]

    def _number(self, tag: int) -> Optional[int]:
        value = self.tags.get(tag)
        return None if value is None else int.from_bytes(value, "big")

    @property
    def sequence(self) -> Optional[int]:
        """Event number since the emulator's start, from 1."""
        return self._number(Tag.SEQUENCE)

    @property
    def time_us(self) -> Optional[int]:
        """Microseconds since the emulator's start."""
        return self._number(Tag.TIME)

    @property
    def reset_kind(self) -> Optional[int]:
        """RESET: 0 cold, 1 warm."""
        return self._number(Tag.RESET_KIND)

    @property
    def atr(self) -> Optional[bytes]:
        """RESET: the ATR sent (empty when a Mute swallowed it)."""
        return self.tags.get(Tag.ATR)

    @property
    def header(self) -> Optional[bytes]:
        """HEADER, TIMEOUT: CLA INS P1 P2 P3."""
        return self.tags.get(Tag.HEADER)

    @property
    def command(self) -> Optional[int]:
        """HEADER, DATA, TIMEOUT: the command number, from 1."""
        return self._number(Tag.COMMAND)

    @property
    def data(self) -> Optional[bytes]:
        """DATA: the command data received."""
        return self.tags.get(Tag.DATA)

    @property
    def requested(self) -> Optional[int]:
        """DATA: how many bytes DataGet asked for."""
        return self._number(Tag.REQUESTED)

    @property
    def pps(self) -> Optional[bytes]:
        """PPS: the request, PPSS to PCK."""
        return self.tags.get(Tag.PPS)

    @property
    def pps_answer(self) -> Optional[int]:
        """PPS: 0 echoed, 1 ignored, 2 left to the application, 3 malformed."""
        return self._number(Tag.PPS_ANSWER)

    @property
    def sw(self) -> Optional[int]:
        """TIMEOUT: the status word sent."""
        return self._number(Tag.SW)

    @property
    def echo(self) -> Optional[bytes]:
        """ECHO: the bytes of the SysCB sent to the emulator."""
        return self.tags.get(Tag.ECHO)

    def __repr__(self) -> str:
        name = self.type.name if isinstance(self.type, EventType) else str(self.type)
        parts = [f"{Tag(t).name if t in Tag._value2member_map_ else hex(t)}={v.hex()}"
                 for t, v in self.elements if t not in (Tag.EVENT,)]
        return f"Event({name}, {', '.join(parts)})"


def _deliver(on_event: Callable[[Event], object], raw: bytes) -> bool:
    """Called by the extension on the PC station's worker, GIL held: parses
    the event and calls the application. What the application raises is
    logged and stays here, so the event thread goes on."""
    try:
        on_event(Event(raw))
        return True
    except Exception:  # noqa: BLE001 - every failure of a callback is logged, none escapes
        _log.exception("vorn: the event callback raised")
        return False
