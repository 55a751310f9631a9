"""The package as installed: where it finds the library, and its version."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import kivconf
from conftest import SOURCE, TAMBRIX_SAMPLE

LIBRARY = Path(os.environ.get("KIVCONF_LIBRARY", SOURCE / "build" / "lib" / "libkivconf.so.1"))
PROBE = f"""
import kivconf, kivconf._library
with kivconf.open(local={str(TAMBRIX_SAMPLE / "kivconfig.cfg")!r}) as inst:
    assert inst.queues("PrintRoom") == ["PRODUCTION", "PLOTTER"]
print(kivconf._library.library().path)
"""


def probe(env: dict[str, str], path: Path | str | None = None) -> subprocess.CompletedProcess:
    """A fresh interpreter that opens the sample and names the library it loaded."""
    env = {k: v for k, v in os.environ.items() if k not in ("KIVCONF_LIBRARY", "PYTHONPATH")} | env
    if path is not None:
        env["PYTHONPATH"] = str(path)
    return subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True,
                          timeout=60)


def test_library_named_by_the_setting() -> None:
    done = probe({"KIVCONF_LIBRARY": str(LIBRARY)}, SOURCE / "python")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(LIBRARY)


def test_library_next_to_the_package(tmp_path: Path) -> None:
    shutil.copytree(SOURCE / "python" / "kivconf", tmp_path / "kivconf")
    shutil.copy(LIBRARY, tmp_path / "kivconf" / "libkivconf.so.1")
    done = probe({}, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(tmp_path / "kivconf" / "libkivconf.so.1")


def test_library_by_its_soname() -> None:
    done = probe({"LD_LIBRARY_PATH": str(LIBRARY.parent)}, SOURCE / "python")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "libkivconf.so.1"


def test_missing_library_is_named_at_open(tmp_path: Path) -> None:
    missing = tmp_path / "libkivconf.so.1"
    done = probe({"KIVCONF_LIBRARY": str(missing)}, SOURCE / "python")
    assert done.returncode != 0
    assert "OSError: kivconf: cannot load the kivconf library" in done.stderr
    assert str(missing) in done.stderr


def test_version_is_the_packages() -> None:
    changelog = (SOURCE / "debian" / "changelog").read_text()
    upstream = re.match(r"kivconf \(([^)-]+)-[^)]+\)", changelog).group(1)
    assert kivconf.__version__ == upstream
