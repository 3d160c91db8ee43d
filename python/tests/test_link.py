"""The link's methods from Python: bytes and ints in and out, failing
statuses as vorn.Error with their code and text."""

import pytest

import vorn
from conftest import ATR, STATION

INFO_PRODUCT = 4
INFO_STATION = 24
CFG_CLOCK_KHZ = 1
CFG_WI = 3
CFG_APP_TIMEOUT_MS = 7


@pytest.mark.parametrize("param, atr", [
    (vorn.RESET_COLD, ATR),
    (vorn.RESET_WARM, bytes.fromhex("3B0011")),
    (vorn.RESET_COLD, bytes(range(0x3B, 0x3B + vorn.ATR_MAX))),
])
def test_atr_set_then_get_gives_the_same_bytes(link, param, atr):
    link.atr_set(param, atr)
    got = link.atr_get(param)
    assert isinstance(got, bytes)
    assert got == atr


def test_sys_info_names_the_emulator_and_its_station(link):
    info = link.sys_info_get()
    assert isinstance(info, bytes) and len(info) == vorn.INFO_SIZE
    assert info[INFO_PRODUCT:INFO_PRODUCT + 16].rstrip(b"\0") == b"VORNAPF 1.0.0"
    assert int.from_bytes(info[INFO_STATION:INFO_STATION + 4], "big") == STATION


def test_cfg_writes_words_and_reads_them_back(link):
    before = link.cfg()
    assert len(before) == vorn.CFG_WORDS and before[CFG_CLOCK_KHZ] == 3571
    words = [vorn.CFG_KEEP] * vorn.CFG_WORDS
    words[CFG_WI] = 20
    after = link.cfg(words)
    assert after[CFG_WI] == 20
    assert link.cfg()[CFG_WI] == 20
    assert [w for i, w in enumerate(after) if i != CFG_WI] == [w for i, w in enumerate(before) if i != CFG_WI]


def test_sys_cb_comes_back_as_an_echo_event(link, recorder):
    link.sys_cb(b"\x01\x02hello")
    echoes = recorder.wait_for(vorn.EventType.ECHO)
    assert [e.echo for e in echoes] == [b"\x01\x02hello"]


def test_mute_for_a_while_shows_in_sys_info(link):
    link.mute(5000, vorn.MUTE_DISCARD)
    left = int.from_bytes(link.sys_info_get()[32:36], "big")
    assert 0 < left <= 5000
    link.mute(0, vorn.MUTE_DISCARD)


@pytest.mark.parametrize("call, code", [
    (lambda l: l.atr_set(vorn.RESET_COLD, bytes(vorn.ATR_MAX + 1)), 26001),
    (lambda l: l.atr_set(7, ATR), 26002),
    (lambda l: l.cfg([vorn.CFG_KEEP, 1] + [vorn.CFG_KEEP] * 13), 26003),
    (lambda l: l.data_put(0xCA, b"\x90"), 26006),
    (lambda l: l.sw12_put(0x9000), 26006),
    (lambda l: l.data_get(0x20, 4), 26006),
    (lambda l: l.sys_cfg(b"\x09"), 26008),
    (lambda l: l.sys_cfg(b"\x02abc"), 26007),
    (lambda l: l.block_put(0, bytes(vorn.BLOCK_MAX + 1)), 26009),
])
def test_a_failing_status_raises_its_code_and_text(link, call, code):
    with pytest.raises(vorn.Error) as raised:
        call(link)
    assert raised.value.code == code
    assert raised.value.text == vorn.status_text(code)
    assert raised.value.text.startswith("VORNAPF: ")
    assert str(raised.value) == f"{code} ({raised.value.text})"


@pytest.mark.parametrize("call", [
    lambda l: l.sw12_put(0x9000),
    lambda l: l.data_put(0xCA, b"\x90"),
])
def test_answering_with_no_command_waiting_raises_no_command(link, terminal, call):
    terminal.reset()
    with pytest.raises(vorn.Error) as raised:
        call(link)
    assert raised.value.code == 26004
    assert raised.value.text == "VORNAPF: no command waits for the application"


def test_the_library_codes_have_texts_too(stations):
    assert vorn.status_text(25912) == "VORN_ERR_PARAM: bad argument"
    assert vorn.status_text(26001) == "VORNAPF: ATR longer than 33 bytes"
    assert vorn.status_text(123456) == "no text registered"


def test_a_link_to_a_station_without_the_emulator_fails_with_the_status(stations):
    with pytest.raises(vorn.Error) as raised:
        vorn.Link(station=9)
    assert raised.value.code != 0
    assert raised.value.text and raised.value.text != "no text registered"


def test_arguments_are_checked_before_the_call(link):
    with pytest.raises(TypeError):
        link.sw12_put(-1)
    with pytest.raises(TypeError):
        link.atr_set(0, "3B00")  # text, not bytes
    with pytest.raises(ValueError):
        link.cfg([0] * 3)


def test_a_closed_link_refuses_calls_and_closes_once(stations):
    link = vorn.Link(station=STATION)
    assert not link.closed and link.handle != 0
    link.close()
    assert link.closed and link.handle == 0
    link.close()
    with pytest.raises(ValueError):
        link.sys_info_get()


def test_app_end_and_start_from_python(stations, recorder):
    vorn.app_end(STATION)
    with pytest.raises(vorn.Error) as raised:
        vorn.Link(station=STATION)
    assert raised.value.code != 0
    vorn.app_start(STATION)
    with vorn.Link(station=STATION) as link:
        assert len(link.sys_info_get()) == vorn.INFO_SIZE
