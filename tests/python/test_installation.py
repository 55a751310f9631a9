"""What the package adds to the library: Python values of the right types,
text buffers and entries, errors, arguments, the handle's life and threads."""

from __future__ import annotations

import shutil
import socket
import threading
from pathlib import Path

import pytest

import kivconf
from conftest import TAMBRIX_SAMPLE

SAMPLE = TAMBRIX_SAMPLE / "kivconfig.cfg"


@pytest.fixture
def inst() -> kivconf.Installation:
    with kivconf.open(local=SAMPLE) as opened:
        yield opened


@pytest.fixture
def copied(tmp_path: Path) -> Path:
    """A copy of the TAMBRIX sample to change: its server file."""
    for f in TAMBRIX_SAMPLE.iterdir():
        shutil.copy(f, tmp_path)
    return tmp_path / "kivconfig.cfg"


def parameter(params: list[kivconf.Parameter], name: str) -> kivconf.Parameter:
    return next(p for p in params if p.name == name)


@pytest.mark.parametrize("name, value, range_", [
    ("port", 9100, kivconf.MinMax(1, 65535)),
    ("timeout", 30.0, kivconf.MinMax(0.5, 600.0)),
    ("resolution", 600, kivconf.ValueList((300, 600, 1200))),
    ("devicetype", "pcl", kivconf.ValueList(("pcl", "postscript", "pdf"))),
    ("jobname", None, kivconf.MaxLength(80)),
    ("costcentre", None, None),
])
def test_system_parameters_are_typed_values(inst: kivconf.Installation, name: str,
                                            value: kivconf.Value, range_: kivconf.Range) -> None:
    p = parameter(inst.system_parameters, name)
    assert (p.value, p.range) == (value, range_)
    assert type(p.value) is type(value)
    assert isinstance(p.type, kivconf.ParamType) and isinstance(p.data_type, kivconf.DataType)


def test_floats_read_as_the_file_wrote_them(inst: kivconf.Installation) -> None:
    # 0.1 has no exact 32-bit float: the package answers 0.1, not 0.1000000015.
    scale = parameter(inst.queue_parameters("PLOTTER"), "scale")
    assert (scale.value, scale.range) == (0.5, kivconf.MinMax(0.1, 10.0))
    assert scale.data_type is kivconf.DataType.FLOAT and scale.type is kivconf.ParamType.JOB


def test_section_text_and_entries(inst: kivconf.Installation) -> None:
    lines = inst.section("office.ini", "queues\\FLOOR1-MFP")
    assert lines[0] == "[queues\\FLOOR1-MFP]" and "" not in lines
    entries = inst.entries("office.ini", "queues\\FLOOR1-MFP")
    # The sub-section comes with its section, each entry under its header.
    assert {e.section for e in entries} == {"queues\\FLOOR1-MFP", "queues\\FLOOR1-MFP\\papersize"}
    assert kivconf.Entry("queues\\FLOOR1-MFP", "location", "1st floor, copy room") in entries
    assert all(not e.key.startswith("#") for e in entries)
    assert inst.sections("office.ini")[:2] == ["queues\\FLOOR1-MFP", "queues\\FLOOR1-MFP\\papersize"]
    assert inst.language_table("en")[1:3] == ["[language]", "name = English"]


def test_names_that_are_not_utf8_go_back_unchanged(copied: Path) -> None:
    (copied.parent / "latin.ini").write_bytes(b"[Gr\xf6\xdfe]\nbreite = 10\n")
    with kivconf.open(local=copied) as inst:
        [name] = inst.sections("latin.ini")
        assert name == "Gr\udcf6\udcdfe"
        assert inst.entries("latin.ini", name) == [kivconf.Entry(name, "breite", "10")]


@pytest.mark.parametrize("call, error, code", [
    (lambda i: i.queue_parameters("NOPE"), kivconf.NoQueueError, 12),
    (lambda i: i.queues("NoSuchGroup"), kivconf.NoGroupError, 13),
    (lambda i: i.section("office.ini", "nope"), kivconf.NoSectionError, 11),
    (lambda i: i.section("missing.ini"), kivconf.NoFileError, 10),
    (lambda i: i.language_table("xx"), kivconf.NoFileError, 10),
])
def test_tambrix_errors(inst: kivconf.Installation, call, error: type, code: int) -> None:
    with pytest.raises(error) as raised:
        call(inst)
    assert raised.value.code == code and raised.value.text == kivconf.errors.TEXTS[code]
    assert str(raised.value).startswith(f"error {code}: ")


@pytest.mark.parametrize("call, error", [
    (lambda i: i.queue_parameters("NOPE"), kivconf.NoQueueError),
    (lambda i: i.queues("nosuchgroup"), kivconf.NoGroupError),
])
def test_ppd_errors(no_ppd_roots: None, ppd_server: int, call, error: type) -> None:
    # A PPD queue is its file: the server has none of that name.
    with kivconf.open(backend="ppd", host="127.0.0.1", port=ppd_server) as inst:
        with pytest.raises(error):
            call(inst)


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_unreachable_server_raises_connect_error() -> None:
    port = closed_port()
    with pytest.raises(kivconf.ConnectError) as raised:
        kivconf.open(host="127.0.0.1", port=port)
    assert raised.value.code == 6 and raised.value.subject == f"127.0.0.1:{port}"


def test_ppd_handle_with_error_is_kept(tmp_path: Path, no_ppd_roots: None,
                                       monkeypatch: pytest.MonkeyPatch) -> None:
    # Servers but no group file, and no server to ask for it: the handle
    # serves the servers, and says why it has no queues.
    (tmp_path / "servers.cfg").write_text("[Hosts]\nprintsrv9 = spare\n")
    monkeypatch.setenv("KPPD_PORT", str(closed_port()))
    with kivconf.open(backend="ppd", local=tmp_path) as inst:
        assert isinstance(inst.init_error, kivconf.ConnectError)
        assert inst.init_error.code == 6
        assert [s.name for s in inst.servers] == ["localhost", "printsrv9"]


def test_local_alone_asks_no_server(copied: Path) -> None:
    # Without host and port a missing file is named: nothing asks the
    # server at localhost:4711, listening here if the port is free.
    (copied.parent / "office.ini").unlink()
    with socket.socket() as listener:
        try:
            listener.bind(("127.0.0.1", 4711))
        except OSError:
            pytest.skip("port 4711 is taken")
        listener.listen()
        listener.setblocking(False)
        with kivconf.open(local=copied) as inst:
            with pytest.raises(kivconf.NoFileError) as raised:
                inst.section("%TBXDATA%/kivconfig/cache/tambrix/office.ini")
            assert raised.value.subject == str(copied.parent / "office.ini")
        with pytest.raises(BlockingIOError):
            listener.accept()
    (copied.parent / "parameters.ini").unlink()
    with pytest.raises(kivconf.NoFileError):
        kivconf.open(local=copied)


@pytest.mark.parametrize("kwargs, error", [
    ({"backend": "tambrix3"}, ValueError),
    ({"port": 65536}, ValueError),
    ({"port": -1}, ValueError),
    ({"port": "4711"}, TypeError),
    ({"port": True}, TypeError),
    ({"host": "127.0.0.1\0evil"}, ValueError),
    ({"host": 127}, TypeError),
])
def test_bad_open_arguments(kwargs: dict, error: type) -> None:
    with pytest.raises(error):
        kivconf.open(**kwargs)


@pytest.mark.parametrize("call", [
    lambda i: i.section("office.ini\0x"),
    lambda i: i.section("office.ini", "a\0b"),
    lambda i: i.queues("default\0"),
    lambda i: i.queue_parameters(b"PLOTTER\0"),
])
def test_names_with_nul_are_refused(inst: kivconf.Installation, call) -> None:
    with pytest.raises(ValueError):
        call(inst)


def test_closing(inst: kivconf.Installation) -> None:
    with kivconf.open(local=SAMPLE) as other:
        assert not other.closed
    assert other.closed and "closed" in repr(other)
    with pytest.raises(ValueError):
        other.servers
    other.close()
    assert inst.queues("PrintRoom") == ["PRODUCTION", "PLOTTER"]


def test_threads_share_an_installation(inst: kivconf.Installation) -> None:
    # Each handle serves one thread at a time; the entries' key and value
    # live in the handle until its next call.
    expected = inst.entries("office.ini")
    results: list[list[kivconf.Entry]] = []

    def read() -> None:
        for _ in range(20):
            results.append(inst.entries("office.ini"))

    threads = [threading.Thread(target=read) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 160 and all(r == expected for r in results)
