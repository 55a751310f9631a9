"""Fixtures of the Python package's tests: the sample installations, the
reference servers of this build (on 127.0.0.1, port 0) and the kivconf tool.
ctest sets KIVCONF_LIBRARY, PYTHONPATH, KIVCONF_TEST_BIN and
KIVCONF_TEST_SOURCE."""

from __future__ import annotations

import json
import os
import selectors
import shutil
import subprocess
import time
from collections.abc import Iterator
from dataclasses import dataclass, field
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("KIVCONF_TEST_SOURCE", Path(__file__).resolve().parents[2]))
BIN = Path(os.environ.get("KIVCONF_TEST_BIN", SOURCE / "build" / "bin"))
TAMBRIX_SAMPLE = SOURCE / "examples" / "tambrix"
PPD_SAMPLE = SOURCE / "examples" / "ppd"
PPD_ROOTS = ("KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME")
START_LIMIT_S = 10


def ppd_roots(root: Path) -> dict[str, str]:
    return {"KELDPLOTPPD": str(root / "config"), "KELDPLOTLIB": str(root / "lib")}


class Server:
    """A reference server run as a child, stopped at the end."""

    def __init__(self, argv: list[str], env: dict[str, str], ready: str) -> None:
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, bufsize=0)
        self.printed = self._read_until(ready)

    def _read_until(self, ready: str) -> str:
        # Unbuffered, so that nothing printed waits in a buffer the
        # selector does not see.
        assert self.process.stdout is not None
        fd = self.process.stdout.fileno()
        printed = b""
        deadline = time.monotonic() + START_LIMIT_S
        with selectors.DefaultSelector() as selector:
            selector.register(fd, selectors.EVENT_READ)
            while ready.encode() not in printed:
                left = deadline - time.monotonic()
                if left <= 0 or not selector.select(left):
                    self.stop()
                    raise RuntimeError(f"{self.process.args[0]} not ready; it printed {printed!r}")
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise RuntimeError(f"{self.process.args[0]} ended; it printed {printed!r}")
                printed += chunk
        return printed.decode()

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(START_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def without_ppd_roots() -> dict[str, str]:
    return {k: v for k, v in os.environ.items() if k not in PPD_ROOTS + ("KPPD_PORT",)}


@pytest.fixture(scope="session")
def tambrix_root(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The sample installation as a TAMBRIX server holds it."""
    root = tmp_path_factory.mktemp("tambrix-root")
    cache = root / "kivconfig" / "cache" / "tambrix"
    cache.mkdir(parents=True)
    for ini in TAMBRIX_SAMPLE.glob("*.ini"):
        shutil.copy(ini, cache)
    shutil.copy(TAMBRIX_SAMPLE / "kivconfig.cfg", root / "kivconfig")
    return root


def _tambrix_server(root: Path, *options: str) -> Iterator[int]:
    server = Server([str(BIN / "tambrix-server"), "--root", str(root), "--listen", "127.0.0.1",
                     "--port", "0", *options], dict(os.environ), "READY\n")
    try:
        ports = dict(line.split("=", 1) for line in server.printed.splitlines() if "=" in line)
        yield int(ports["PTEL_PORT"])
    finally:
        server.stop()


@pytest.fixture(scope="session")
def tambrix_server(tambrix_root: Path) -> Iterator[int]:
    """The port of a tambrix-server that serves the sample over pipes."""
    yield from _tambrix_server(tambrix_root)


@pytest.fixture(scope="session")
def tambrix3_server(tambrix_root: Path) -> Iterator[int]:
    """The port of a tambrix-server that hands fetches to tresk3."""
    yield from _tambrix_server(tambrix_root, "--tresk3", "0")


@pytest.fixture(scope="session")
def ppd_served_root(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A copy of the PPD sample with at most 998 copies in place of 999, so
    that what is read from the server cannot pass for the local files."""
    root = tmp_path_factory.mktemp("ppd-root") / "ppd"
    shutil.copytree(PPD_SAMPLE, root)
    parameters = root / "config" / "parameters.cfg"
    parameters.write_text(parameters.read_text().replace("range = 1,999", "range = 1,998", 1))
    return root


@pytest.fixture(scope="session")
def ppd_server(ppd_served_root: Path) -> Iterator[int]:
    """The port of a ppd-server that serves the PPD sample."""
    server = Server([str(BIN / "ppd-server"), "--root", str(ppd_served_root), "--bind", "127.0.0.1",
                     "--port", "0"], without_ppd_roots() | ppd_roots(ppd_served_root), "\n")
    try:
        yield int(server.printed.rsplit(" port ", 1)[1])
    finally:
        server.stop()


def clear_ppd_settings(monkeypatch: pytest.MonkeyPatch) -> None:
    for name in PPD_ROOTS + ("KPPD_PORT",):
        monkeypatch.delenv(name, raising=False)
    # The library puts the port of a PPD handle into the process's
    # environment, where os.environ does not see it.
    os.unsetenv("KPPD_PORT")


@pytest.fixture
def ppd_local(monkeypatch: pytest.MonkeyPatch) -> None:
    """The PPD sample's search roots in the environment."""
    clear_ppd_settings(monkeypatch)
    for name, value in ppd_roots(PPD_SAMPLE).items():
        monkeypatch.setenv(name, value)


@pytest.fixture
def no_ppd_roots(monkeypatch: pytest.MonkeyPatch) -> None:
    """No PPD search roots: every PPD file comes from the server."""
    clear_ppd_settings(monkeypatch)


@dataclass
class ToolResult:
    status: int
    stdout: str
    stderr: str
    json: dict = field(default_factory=dict)


def run_tool(*args: str) -> ToolResult:
    """The kivconf tool of this build, in this process's environment."""
    done = subprocess.run([str(BIN / "kivconf"), *args], capture_output=True, text=True,
                          timeout=60, env=dict(os.environ))
    result = ToolResult(done.returncode, done.stdout, done.stderr)
    if "--json" in args and done.returncode == 0:
        result.json = json.loads(done.stdout)
    return result
