"""Finding and loading the kivconf library, and the free() of its C runtime."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from collections.abc import Callable
from ctypes import POINTER, c_char_p, c_int32, c_uint32, c_void_p
from pathlib import Path
from typing import Any

from ._records import KIVParameter, KIVServer

_WINDOWS = sys.platform == "win32"
LIBRARY_NAME = "KIVCONF.dll" if _WINDOWS else "libkivconf.so.1"

_PROTOTYPES = {
    "KIVInit": (c_void_p, [c_char_p, c_uint32, c_int32, c_char_p, c_void_p, POINTER(c_uint32)]),
    "KIVClose": (c_uint32, [c_void_p]),
    # The line argument points into a section text buffer: an address.
    "KIVGetEntry": (c_int32, [c_void_p, c_void_p, POINTER(c_char_p), POINTER(c_char_p)]),
    # Section text buffers stay addresses, so that they can be freed.
    "KIVGetSection": (c_uint32, [c_void_p, c_char_p, c_char_p, POINTER(c_void_p)]),
    "KIVGetSections": (c_uint32, [c_void_p, c_char_p, POINTER(c_void_p)]),
    "KIVGetLanguageTable": (c_uint32, [c_void_p, c_char_p, POINTER(c_void_p)]),
    "KIVGetServers": (c_uint32, [c_void_p, POINTER(POINTER(KIVServer)), c_int32, POINTER(c_uint32)]),
    "KIVGetSysParameters": (
        c_uint32, [c_void_p, POINTER(POINTER(KIVParameter)), c_int32, POINTER(c_uint32)]),
    "KIVGetQueues": (c_uint32, [c_void_p, c_char_p, POINTER(c_char_p), c_int32, POINTER(c_uint32)]),
    "KIVGetQueueParameters": (
        c_uint32, [c_void_p, c_char_p, POINTER(POINTER(KIVParameter)), c_int32, POINTER(c_uint32)]),
}


class Library:
    """The loaded library: its functions with their prototypes, and ``free``
    of the C runtime that allocates its section text buffers."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.dll = ctypes.CDLL(path)
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(self.dll, name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)
        self.free = _c_runtime_free()

    def __getattr__(self, name: str) -> Any:
        # The functions are set in __init__; this tells type checkers so.
        raise AttributeError(name)


def _c_runtime_free() -> Callable[[int | None], None]:
    # KIVCONF.dll allocates with MSVCRT.DLL whatever runtime Python has; on
    # Linux the library's malloc() is the process's, the one the global
    # scope finds (a sanitizer's too, when one is preloaded).
    runtime = ctypes.CDLL("msvcrt") if _WINDOWS else ctypes.CDLL(None)
    free = runtime.free
    free.restype = None
    free.argtypes = [c_void_p]
    return free


def candidates() -> list[str]:
    """Where the library is looked for, in order: KIVCONF_LIBRARY alone when
    it is set; else a copy next to this package, then the system loader's
    search under the library's file name (its SONAME on Linux)."""
    chosen = os.environ.get("KIVCONF_LIBRARY")
    if chosen:
        return [chosen]
    beside = Path(__file__).resolve().parent / LIBRARY_NAME
    return ([str(beside)] if beside.exists() else []) + [LIBRARY_NAME]


_loaded: Library | None = None
_loading = threading.Lock()


def library() -> Library:
    """The library, loaded at the first call."""
    global _loaded
    with _loading:
        if _loaded is None:
            failures = []
            for path in candidates():
                try:
                    _loaded = Library(path)
                    break
                except OSError as error:
                    failures.append(f"{path}: {error}")
            else:
                raise OSError("kivconf: cannot load the kivconf library (set KIVCONF_LIBRARY "
                              "to its file): " + "; ".join(failures))
        return _loaded
