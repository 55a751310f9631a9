"""An installation opened through one configuration handle."""

from __future__ import annotations

import contextlib
import ctypes
import math
import os
import struct
import threading
import weakref
from collections.abc import Callable, Iterator
from ctypes import byref, c_char_p, c_uint32, c_void_p
from typing import Any, Literal

from . import _records as rec
from ._library import Library, library
from .errors import ConnectError, Error, NoFileError, NoGroupError, NoQueueError, error_for
from .model import (
    DataType, Entry, MaxLength, MinMax, Parameter, ParamType, Range, Server, Value, ValueList)

Backend = Literal["tambrix", "ppd"]

# The tool's defaults: "localhost", and port 4711 for tambrix; port 0 lets
# backend 1 take KPPD_PORT, else 2000.
_BACKENDS: dict[str, tuple[int, int]] = {
    "tambrix": (rec.BACKEND_TAMBRIX, 4711),
    "ppd": (rec.BACKEND_PPD, 0),
}
DEFAULT_HOST = "localhost"

# Names cross the C interface as UTF-8; bytes that are not come back as
# surrogates (as os.fsdecode gives them) and go out again unchanged.
_ENCODING = ("utf-8", "surrogateescape")

_TAMBRIX_GROUP_FILE = "%TBXDATA%/kivconfig/cache/tambrix/queuegroups.ini"
_UPPER_TO_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _folded(name: str) -> str:
    # Group names compare with A to Z folded, as in the library.
    return name.translate(_UPPER_TO_LOWER)


def _text(raw: bytes | None) -> str:
    return raw.decode(*_ENCODING) if raw is not None else ""


def _c_text(value: str | bytes, what: str) -> bytes:
    if isinstance(value, str):
        raw = value.encode(*_ENCODING)
    elif isinstance(value, bytes):
        raw = value
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in raw:
        raise ValueError(f"{what} contains a NUL character")
    return raw


def _base_name(name: str) -> str:
    # After the last backslash, then after the last slash, as the backend
    # looks a file up in the local directory.
    return name.rpartition("\\")[2].rpartition("/")[2]


def _float32(x: float) -> float:
    """The shortest decimal that reads back as the same 32-bit float: what
    the file said, not the float's binary tail."""
    if not math.isfinite(x):
        return x
    for digits in range(1, 10):
        shorter = float(f"{x:.{digits}g}")
        try:
            if struct.unpack("f", struct.pack("f", shorter))[0] == x:
                return shorter
        except OverflowError:
            continue
    return x


def _value_of(value: rec.KIVValue, data_type: int) -> Value:
    if value.unset:
        return None
    if data_type == DataType.INTEGER:
        return value.v.i
    if data_type == DataType.FLOAT:
        return _float32(value.v.f)
    if data_type == DataType.STRING:
        return _text(value.v.s) if value.v.s is not None else None
    return None


def _bound(bound: Any, data_type: int) -> int | float:
    return _float32(bound.f) if data_type == DataType.FLOAT else bound.i


def _range_of(record: rec.KIVParameter, subject: str) -> Range:
    kind, r, data_type = record.rangeKind, record.range, record.dataType
    if kind == rec.RANGE_MINMAX:
        return MinMax(_bound(r.first, data_type), _bound(r.second, data_type))
    if kind == rec.RANGE_LIST:
        count = r.first.i
        if count > 0 and not r.values:
            # The library could not allocate the list when it read the range.
            raise error_for(2, subject)
        return ValueList(tuple(_value_of(r.values[i], data_type) for i in range(count)))
    if kind == rec.RANGE_NUMBER:
        return MaxLength(r.first.i)
    return None


def _parameter_of(record: rec.KIVParameter) -> Parameter:
    name = _text(record.name)
    return Parameter(
        name=name,
        display_name=_text(record.displayName),
        type=ParamType(record.type),
        data_type=DataType(record.dataType),
        value=_value_of(record.value, record.dataType),
        range=_range_of(record, name),
    )


def _fetch_list(get: Callable[[Any, int, Any], int], item: Any, subject: str | None) -> list[Any]:
    """The count and capacity protocol: the length first, then the list."""
    count = c_uint32(0)
    code = get(None, 0, byref(count))
    while code == rec.BUFFER_TOO_SMALL:
        size = count.value
        array = (item * size)()
        code = get(array, size, byref(count))
        if code == 0:
            return array[: count.value]
    if code != 0:
        raise error_for(code, subject)
    return []


def _close_handle(lib: Library, handle: int) -> None:
    lib.KIVClose(handle)


class Installation:
    """The configuration of one installation, read through one handle of the
    kivconf library.

    Open it with :func:`kivconf.open`; close it with :meth:`close`, by
    leaving a ``with`` block, or by letting it be collected. Every method
    answers Python values, copied out of the library's records, and raises a
    :class:`kivconf.Error` subclass for a code of the library.

    Threads: the library serves each handle one thread at a time, so the
    calls on one Installation take turns (it holds a lock); separate
    Installations run side by side. The library reads its settings from the
    process environment and writes expanded ones into it: do not change
    ``os.environ`` in another thread while a call runs.

    ``init_error`` is the error of a backend-1 handle that loaded only part
    of its installation (the handle serves what was read), else None.
    """

    backend: Backend
    host: str
    port: int
    local: str | None
    init_error: Error | None

    def __init__(self, host: str | None = None, port: int | None = None,
                 backend: Backend = "tambrix", local: str | os.PathLike[str] | None = None) -> None:
        if backend not in _BACKENDS:
            raise ValueError(f"backend must be one of {', '.join(_BACKENDS)}, not {backend!r}")
        backend_type, default_port = _BACKENDS[backend]
        if port is not None and (isinstance(port, bool) or not isinstance(port, int)):
            raise TypeError(f"port must be int, not {type(port).__name__}")
        if port is not None and not 0 <= port <= 65535:
            raise ValueError(f"port must be 0 to 65535, not {port}")
        local_path = os.fspath(local) if local is not None else None
        if isinstance(local_path, bytes):
            local_path = local_path.decode(*_ENCODING)
        self.backend = backend
        self.host = DEFAULT_HOST if host is None else host
        self.port = default_port if port is None else port
        self.local = local_path
        self.init_error = None
        self._lock = threading.Lock()
        # Without a server named, what a TAMBRIX installation needs of its
        # local directory is looked for there before the library could ask
        # a server for it, as the tool does.
        self._local_only_dir: str | None = None
        if backend == "tambrix" and local_path and host is None and port is None:
            cut = max(local_path.rfind("/"), local_path.rfind("\\"))
            self._local_only_dir = local_path[: cut + 1]
            self._require_local(local_path)
            self._require_local(self._local_only_dir + "parameters.ini")

        c_host = _c_text(self.host, "host")
        c_local = _c_text(local_path, "local") if local_path is not None else None
        lib = library()
        error = c_uint32(0)
        handle = lib.KIVInit(c_host, self.port, backend_type, c_local, None, byref(error))
        if not handle:
            raise error_for(error.value or 5, self._server_name())
        self._lib: Library | None = lib
        self._handle: int | None = handle
        self._finalizer = weakref.finalize(self, _close_handle, lib, handle)
        if error.value:
            self.init_error = error_for(error.value, self._server_name())

    def _server_name(self) -> str:
        where = f"{self.host}:{self.port}" if self.port else self.host
        return f"{where}, local {self.local}" if self.local else where

    @staticmethod
    def _require_local(path: str) -> None:
        if not os.path.isfile(path):
            raise NoFileError(10, path)

    def _check_local(self, file: str) -> None:
        if self._local_only_dir is not None:
            self._require_local(self._local_only_dir + _base_name(file))

    @contextlib.contextmanager
    def _use(self) -> Iterator[tuple[Library, int]]:
        with self._lock:
            if self._handle is None or self._lib is None:
                raise ValueError("kivconf: the installation is closed")
            yield self._lib, self._handle

    def close(self) -> None:
        """Releases the handle and everything it holds; calling it again does
        nothing."""
        with self._lock:
            if self._handle is not None:
                self._finalizer()
                self._handle = None

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` has been called."""
        return self._handle is None

    def __enter__(self) -> Installation:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        return f"<kivconf.Installation {self.backend} {self._server_name()}{state}>"

    @property
    def servers(self) -> list[Server]:
        """The servers the installation knows, the one it was opened on first."""
        with self._use() as (lib, h):
            records = _fetch_list(
                lambda a, n, c: lib.KIVGetServers(h, a, n, c), ctypes.POINTER(rec.KIVServer), None)
            return [Server(_text(s.contents.name), _text(s.contents.host), s.contents.port)
                    for s in records]

    @property
    def system_parameters(self) -> list[Parameter]:
        """The system parameters with their defaults."""
        with self._use() as (lib, h):
            records = _fetch_list(lambda a, n, c: lib.KIVGetSysParameters(h, a, n, c),
                                  ctypes.POINTER(rec.KIVParameter), None)
            return [_parameter_of(p.contents) for p in records]

    def queues(self, group: str = "default") -> list[str]:
        """The names of a queue group's queues; "default" has every queue.
        A group the installation does not have raises NoGroupError."""
        c_group = _c_text(group, "group")
        try:
            with self._use() as (lib, h):
                names = _fetch_list(
                    lambda a, n, c: lib.KIVGetQueues(h, c_group, a, n, c), c_char_p, group)
                return [_text(name) for name in names]
        except ConnectError:
            # Backend 0 answers a group it does not know as it answers a
            # queue file it cannot fetch.
            if self.backend == "tambrix" and not self._tambrix_has_group(group):
                raise NoGroupError(13, group) from None
            raise

    def queue_parameters(self, queue: str) -> list[Parameter]:
        """A queue's parameters with their values. A queue the installation
        does not have raises NoQueueError."""
        c_queue = _c_text(queue, "queue")
        try:
            with self._use() as (lib, h):
                records = _fetch_list(lambda a, n, c: lib.KIVGetQueueParameters(h, c_queue, a, n, c),
                                      ctypes.POINTER(rec.KIVParameter), queue)
                parameters = [_parameter_of(p.contents) for p in records]
        except NoFileError:
            # A PPD queue is its file: found nowhere, there is no such queue.
            if self.backend == "ppd":
                raise NoQueueError(12, queue) from None
            raise
        # Backend 0 gives a queue that no file defines no parameters; every
        # queue it has is in the group "default".
        if not parameters and self.backend == "tambrix" and queue not in self.queues():
            raise NoQueueError(12, queue)
        return parameters

    def section(self, file: str, section: str | None = None) -> list[str]:
        """The lines of a whole file, or of one section of it beginning with
        its header line; empty lines are left out."""
        c_file = _c_text(file, "file")
        c_section = _c_text(section, "section") if section is not None else None
        return self._text_buffer(
            file, lambda lib, h, out: lib.KIVGetSection(h, c_file, c_section, out),
            subject=f"{file} [{section}]" if section is not None else file)

    def sections(self, file: str) -> list[str]:
        """The names of a file's sections, in file order, repeats kept."""
        c_file = _c_text(file, "file")
        return self._text_buffer(
            file, lambda lib, h, out: lib.KIVGetSections(h, c_file, out), subject=file)

    def language_table(self, language: str) -> list[str]:
        """The lines of a language's table (the file of that language)."""
        c_language = _c_text(language, "language")
        local_file = language + ".ini" if self.backend == "tambrix" else None
        return self._text_buffer(
            local_file, lambda lib, h, out: lib.KIVGetLanguageTable(h, c_language, out),
            subject=language)

    def entries(self, file: str, section: str | None = None) -> list[Entry]:
        """The "key = value" lines of :meth:`section`'s text, taken apart by
        the library's own line grammar, each with the section it stands in."""
        entries = []
        current = None
        for kind, key, value in self._raw_entries(file, section):
            if kind == rec.ENTRY_SECTION:
                current = key
            else:
                entries.append(Entry(current, key, value))
        return entries

    def _raw_entries(self, file: str, section: str | None) -> list[tuple[int, str, str]]:
        """Headers and "key = value" lines of the text, as KIVGetEntry reads them."""
        lines = self.section(file, section)
        taken = []
        with self._use() as (lib, h):
            for line in lines:
                key, value = c_char_p(), c_char_p()
                kind = lib.KIVGetEntry(h, _c_text(line, "line"), byref(key), byref(value))
                if kind in (rec.ENTRY_SECTION, rec.ENTRY_KEYVALUE):
                    taken.append((kind, _text(key.value), _text(value.value)))
        return taken

    def _tambrix_has_group(self, group: str) -> bool:
        # The groups of the group file as backend 0 reads them: each entry
        # of a group section is "file = group"; any header closes a group
        # section, a group header directly after one too.
        names = ["default"]
        in_group = False
        for entry_kind, key, value in self._raw_entries(_TAMBRIX_GROUP_FILE, None):
            if entry_kind == rec.ENTRY_SECTION:
                in_group = not in_group and _folded(key) in ("queuegroup", "systemgroup")
            elif in_group:
                names.append(value)
        return _folded(group) in {_folded(name) for name in names}

    def _text_buffer(self, local_file: str | None,
                     get: Callable[[Library, int, Any], int], subject: str) -> list[str]:
        if local_file is not None:
            self._check_local(local_file)
        buffer = c_void_p()
        with self._use() as (lib, h):
            code = get(lib, h, byref(buffer))
            try:
                if code != 0:
                    raise error_for(code, subject)
                return _lines_of(buffer.value)
            finally:
                if buffer.value:
                    lib.free(buffer.value)


def _lines_of(address: int | None) -> list[str]:
    """The lines of a section text buffer: each ended by a zero byte, the
    first empty one ending the buffer."""
    lines = []
    while address:
        line = ctypes.string_at(address)
        if not line:
            break
        lines.append(_text(line))
        address += len(line) + 1
    return lines


def open(host: str | None = None, port: int | None = None, backend: Backend = "tambrix",
         local: str | os.PathLike[str] | None = None) -> Installation:
    """Opens an installation.

    ``backend`` is "tambrix" (ini files) or "ppd" (PPD files). ``host`` and
    ``port`` name its server: without a host "localhost", without a port
    4711 for tambrix and, for ppd, ``KPPD_PORT``, else 2000. ``local`` is,
    for tambrix, the installation's server file (kivconfig.cfg) whose
    directory is read first, for ppd the local directory. With ``local``
    and neither host nor port, a TAMBRIX installation is read from the
    local directory as the tool reads it: the server file, parameters.ini
    or the file a call names missing there raises NoFileError before any
    server is asked (queue files the group file names are still fetched
    from the server when missing). The library puts the port of a PPD
    handle into the process's ``KPPD_PORT`` (where C code sees it, not
    ``os.environ``): a later ppd open without a port asks the same server.
    """
    return Installation(host=host, port=port, backend=backend, local=local)
