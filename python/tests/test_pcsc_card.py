"""The Python card served to a real reader: examples/python_card.py --pcsc
puts it into the vpcd reader of pcscd and pyscard, an ordinary PC/SC client,
exchanges APDUs with it. Run by its own ctest entry (python.pcsc_card), which
takes the machine-wide turn at pcscd; skipped elsewhere."""

import gc
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest

if os.environ.get("VORN_PCSC_CARD") != "1":
    pytest.skip("runs as python.pcsc_card, with the turn at pcscd", allow_module_level=True)
smartcard = pytest.importorskip("smartcard")

import vorn  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "pcsc"))
sys.path.insert(0, str(SOURCE / "examples"))
import pcsc_env  # noqa: E402
import python_card  # noqa: E402

from smartcard.System import readers  # noqa: E402


def test_a_pcsc_client_gets_the_answers_the_python_card_decides():
    with pcsc_env.machine_turn(), tempfile.TemporaryDirectory() as folder:
        pcscd = pcsc_env.Pcscd(folder)
        pcscd.start()
        env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(vorn.__file__)))
        card = subprocess.Popen([sys.executable, str(SOURCE / "examples" / "python_card.py"), "--pcsc",
                                 "--port", str(pcscd.port), "--seconds", "120"],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            assert pcsc_env.wait_until(lambda: pcsc_env.card_atr() == python_card.Card.atr, 20), \
                "the card did not show in the reader"
            reader = next(r for r in readers() if str(r) == pcsc_env.READER)
            connection = reader.createConnection()
            connection.connect()
            try:
                for name, command, expected in python_card.SESSION:
                    if name == "GET DATA wrong length":
                        continue  # the reader's own 6Cxx handling re-issues it
                    data, sw1, sw2 = connection.transmit(list(bytes.fromhex(command)))
                    assert bytes(data + [sw1, sw2]).hex().upper() == expected, name
            finally:
                connection.disconnect()
                # Its context goes now, while pcscd still runs.
                del connection, reader
                gc.collect()
        finally:
            card.terminate()
            output, _ = card.communicate(timeout=30)
            pcscd.stop()
        assert card.returncode == 0, output
        assert "0 unanswered" in output, output
