"""vorn: drive the reference card emulator through libvorn.so from Python.

    import vorn

    def on_event(event: vorn.Event) -> None:
        ...                       # called on the PC station's worker thread

    with vorn.Stations(emulator_station=5) as stations, \\
         vorn.Link(station=5, on_event=on_event) as link:
        link.atr_set(vorn.RESET_COLD, bytes.fromhex("3B021450"))
        with vorn.Terminal(station=5) as terminal:
            atr = terminal.reset()

Every failing status raises vorn.Error(code, text). Calls release the GIL;
the callback runs with it held. An exception raised by the callback is logged
(logger "vorn") and counted in Link.callback_errors; the event thread goes on.
"""

import atexit as _atexit

from ._error import Error
from . import _vorn
from ._vorn import (ATR_MAX, BLOCK_ENDS_COMMAND, BLOCK_MAX, CFG_KEEP, CFG_WORDS,
                    DEFAULT_APP_FILE, INFO_SIZE, MUTE_DISCARD, MUTE_HOLD, NO_PROCEDURE,
                    RESET_COLD, RESET_WARM, SYSCFG_EVENT_PATH, TRANSFER_MAX, VPCD_PORT, Link,
                    PcscPort, Stations, Terminal, app_end, app_start, status_text)
from ._events import Event, EventType, Tag

__all__ = [
    "ATR_MAX", "BLOCK_ENDS_COMMAND", "BLOCK_MAX", "CFG_KEEP", "CFG_WORDS", "DEFAULT_APP_FILE",
    "INFO_SIZE", "MUTE_DISCARD", "MUTE_HOLD", "NO_PROCEDURE", "RESET_COLD", "RESET_WARM",
    "SYSCFG_EVENT_PATH", "TRANSFER_MAX", "VPCD_PORT", "Error", "Event", "EventType", "Link",
    "PcscPort", "Stations", "Tag",
    "Terminal", "app_end", "app_start", "status_text",
]

# Links still open at exit are closed before the interpreter goes away, so no
# event arrives in a finished interpreter.
_atexit.register(_vorn._close_all)
