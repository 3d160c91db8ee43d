"""The PC/SC stack for one test: a machine-wide turn at pcscd and vpcd's
ports, a pcscd of the test's own when none runs (stopped again, and only
that one), and `vorn card` serving a script into the first vpcd reader."""

import contextlib
import fcntl
import os
import subprocess
import sys
import tempfile
import time

from smartcard import scard

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import vpcd_reader  # noqa: E402

READER = "Virtual PCD 00 00"
LOCK_WAIT_S = 600


@contextlib.contextmanager
def machine_turn():
    """pcscd and vpcd's ports are one per machine: every test that uses them
    takes this lock, whichever build tree it runs from."""
    path = os.path.join(tempfile.gettempdir(), "vorn-pcscd.lock")
    with open(path, "a+") as lock:
        deadline = time.monotonic() + LOCK_WAIT_S
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise TimeoutError("another run holds " + path)
                time.sleep(0.2)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def pcscd_running():
    return subprocess.run(["pidof", "pcscd"], capture_output=True).returncode == 0


def wait_until(condition, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


class Pcscd:
    """The running pcscd: ours (started in the foreground) or one that was
    there already, which is left alone. Ours reads a reader configuration
    of its own, with vpcd's ports where no other socket can hold them;
    `port` is vpcd's first port either way."""

    def __init__(self, folder):
        self.folder = folder
        self.process = None
        self.log = None
        self.readers = None
        self.port = vpcd_reader.DEFAULT_PORT

    def start(self):
        if pcscd_running():
            return
        if self.readers is None:  # a restart keeps the ports the card knows
            self.readers = os.path.join(self.folder, "readers")
            self.port = vpcd_reader.write_config(self.readers)
        log_path = os.path.join(self.folder, "pcscd.log")
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(["pcscd", "--foreground", "--info", "-c", self.readers],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        if not wait_until(lambda: readers_listed(), 5):
            self.stop()
            with open(log_path, "r", errors="replace") as f:
                raise RuntimeError("pcscd started but lists no vpcd reader:\n" + f.read()[-2000:])

    @property
    def ours(self):
        return self.process is not None

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None
        self.log.close()


def readers_listed():
    hresult, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    if hresult != scard.SCARD_S_SUCCESS:
        return False
    try:
        hresult, readers = scard.SCardListReaders(context, [])
        return hresult == scard.SCARD_S_SUCCESS and READER in readers
    finally:
        scard.SCardReleaseContext(context)


def reader_atr(reader):
    """The ATR pcscd shows for the card in reader, or None."""
    hresult, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    if hresult != scard.SCARD_S_SUCCESS:
        return None
    try:
        hresult, states = scard.SCardGetStatusChange(context, 0, [(reader, scard.SCARD_STATE_UNAWARE)])
        if hresult != scard.SCARD_S_SUCCESS:
            return None
        _, state, atr = states[0]
        return bytes(atr) if state & scard.SCARD_STATE_PRESENT else None
    finally:
        scard.SCardReleaseContext(context)


def card_atr():
    """The ATR pcscd shows for the first vpcd reader, or None."""
    return reader_atr(READER)


class Card:
    """`vorn card SCRIPT --pcsc` with its log and capture in folder."""

    def __init__(self, tool, script, folder, atr, port):
        self.capture = os.path.join(folder, "card.pcapng")
        self.log_path = os.path.join(folder, "card.log")
        self.atr = atr
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([tool, "card", script, "--pcsc", "--port", str(port),
                                         "--capture", self.capture],
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def wait_inserted(self, seconds=10):
        return wait_until(lambda: card_atr() == self.atr, seconds)

    def output(self):
        with open(self.log_path, "r", errors="replace") as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.log.close()
        return code


class TrivialCard:
    """A card on vpcd's second reader that answers every command 90 00 at
    once: the neighbour that a silent card must not hold up."""

    READER = "Virtual PCD 00 01"
    ATR = bytes.fromhex("3B021450")

    def __init__(self, port):
        import socket
        import threading
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.socket.settimeout(None)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _read(self, count):
        data = b""
        while len(data) < count:
            chunk = self.socket.recv(count - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _serve(self):
        import socket
        try:
            while True:
                size = int.from_bytes(self._read(2), "big")
                # vpcd sends length and payload apart: acknowledge at once,
                # or each command waits for the delayed ACK.
                self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                payload = self._read(size)
                if size == 1 and payload[0] == 4:
                    self.socket.sendall(len(self.ATR).to_bytes(2, "big") + self.ATR)
                elif size > 1:
                    self.socket.sendall(b"\x00\x02\x90\x00")
        except (EOFError, OSError):
            return

    def inserted(self):
        return reader_atr(self.READER) == self.ATR

    def close(self):
        import socket
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        self.thread.join(timeout=5)
