"""The package reads what the kivconf tool reads: both backends, local and
from the reference servers, compared with the tool's JSON dump."""

from __future__ import annotations

import math
from typing import Any

import pytest

import kivconf
from conftest import TAMBRIX_SAMPLE, run_tool

# source: (fixtures it needs, how to open it from its server port or None)
SOURCES = {
    "tambrix local": ([], lambda port: ({"local": str(TAMBRIX_SAMPLE / "kivconfig.cfg")},
                                        ["--local", str(TAMBRIX_SAMPLE / "kivconfig.cfg")])),
    "tambrix pipes": (["tambrix_server"], lambda port: (
        {"host": "127.0.0.1", "port": port}, ["--host", "127.0.0.1", "--port", str(port)])),
    "tambrix tresk3": (["tambrix3_server"], lambda port: (
        {"host": "127.0.0.1", "port": port}, ["--host", "127.0.0.1", "--port", str(port)])),
    "ppd local": (["ppd_local"], lambda port: ({"backend": "ppd"}, ["--backend", "ppd"])),
    "ppd server": (["no_ppd_roots", "ppd_server"], lambda port: (
        {"backend": "ppd", "host": "127.0.0.1", "port": port},
        ["--backend", "ppd", "--host", "127.0.0.1", "--port", str(port)])),
}


def same_number(ours: Any, theirs: Any) -> bool:
    # The tool prints a 32-bit float widened; the package its shortest form.
    if isinstance(ours, float):
        return math.isclose(ours, theirs, rel_tol=1e-6)
    return ours == theirs and type(ours) is type(theirs)


def check_value(ours: kivconf.Value, theirs: dict) -> None:
    if not theirs["set"]:
        assert ours is None
    else:
        assert same_number(ours, theirs["value"]), (ours, theirs)


def check_range(ours: kivconf.Range, theirs: dict) -> None:
    kind = theirs["kind"]
    if kind == "MINMAX":
        assert isinstance(ours, kivconf.MinMax)
        assert same_number(ours.min, theirs["min"]) and same_number(ours.max, theirs["max"])
    elif kind == "LIST":
        assert isinstance(ours, kivconf.ValueList)
        assert len(ours.values) == len(theirs["values"])
        for value, their_value in zip(ours.values, theirs["values"]):
            check_value(value, their_value)
    elif kind == "NUMBER":
        assert ours == kivconf.MaxLength(theirs["number"])
    else:
        assert kind == "NONE" and ours is None


def check_parameters(ours: list[kivconf.Parameter], theirs: list[dict]) -> None:
    assert [p.name for p in ours] == [p["name"] for p in theirs]
    for p, q in zip(ours, theirs):
        assert p.display_name == q["display_name"]
        assert (p.type.name, p.data_type.name) == (q["type"], q["data_type"])
        check_value(p.value, q["value"])
        check_range(p.range, q["range"])


@pytest.mark.parametrize("source", SOURCES)
def test_dump_equals_the_tools(source: str, request: pytest.FixtureRequest) -> None:
    fixtures, how = SOURCES[source]
    port = None
    for name in fixtures:
        port = request.getfixturevalue(name) or port
    options, tool_options = how(port)
    dump = run_tool("--json", *tool_options, "dump")
    assert dump.status == 0, dump.stderr
    theirs = dump.json

    with kivconf.open(**options) as inst:
        assert inst.init_error is None
        assert [tuple(s) for s in inst.servers] == [
            (s["name"], s["host"], s["port"]) for s in theirs["servers"]]
        check_parameters(inst.system_parameters, theirs["parameters"])
        for group in theirs["groups"]:
            assert inst.queues(group["name"]) == group["queues"]
        for queue in theirs["queues"]:
            check_parameters(inst.queue_parameters(queue["name"]), queue["parameters"])
        if source == "ppd server":
            copies = next(p for p in inst.system_parameters if p.name == "copies")
            assert copies.range == kivconf.MinMax(1, 998)


@pytest.mark.parametrize("options, tool_options, call", [
    ({"local": str(TAMBRIX_SAMPLE / "kivconfig.cfg")},
     ["--local", str(TAMBRIX_SAMPLE / "kivconfig.cfg")], ("queue_parameters", "NOPE")),
    ({"local": str(TAMBRIX_SAMPLE / "kivconfig.cfg")},
     ["--local", str(TAMBRIX_SAMPLE / "kivconfig.cfg")], ("queues", "NoSuchGroup")),
    ({"local": str(TAMBRIX_SAMPLE / "kivconfig.cfg")},
     ["--local", str(TAMBRIX_SAMPLE / "kivconfig.cfg")], ("section", "office.ini", "nope")),
    ({"backend": "ppd"}, ["--backend", "ppd"], ("queues", "nosuchgroup")),
])
def test_errors_carry_the_tools_code_and_text(options: dict, tool_options: list[str],
                                              call: tuple[str, ...], ppd_local: None) -> None:
    method, *arguments = call
    command = {"queue_parameters": "queue-params", "queues": "queues", "section": "section"}[method]
    tool = run_tool(*tool_options, command, *arguments)
    assert tool.status == 1
    with kivconf.open(**options) as inst, pytest.raises(kivconf.Error) as raised:
        getattr(inst, method)(*arguments)
    assert f"kivconf: error {raised.value.code}: {raised.value.text}" in tool.stderr
