"""The library's result codes as exceptions."""

from __future__ import annotations

# The library's own texts, as its tool prints them; the library does not
# export its table.
TEXTS: dict[int, str] = {
    0: "No Error",
    1: "Unkwown error",
    2: "Error allocating memory",
    3: "Invalid parameter",
    4: "Parameter missing",
    5: "Invalid parameter",
    6: "Error connecting to server",
    10: "No such file",
    11: "No such section",
    12: "No such queue",
    13: "No such group",
    99: "Buffer to small",
    127: "Function not yet implemented",
}


class Error(Exception):
    """A failure the library reported.

    ``code`` is the library's result code, ``text`` its text for that code
    and ``subject`` what the call was about (a file, a queue, a group), or
    None.
    """

    code: int
    text: str
    subject: str | None

    def __init__(self, code: int, subject: str | None = None) -> None:
        self.code = code
        self.text = TEXTS.get(code, "")
        self.subject = subject
        super().__init__(code, subject)

    def __str__(self) -> str:
        message = f"error {self.code}: {self.text}"
        return f"{message}: {self.subject}" if self.subject else message


class GenericError(Error):
    """1: a local file exists but cannot be read, or a failure of backend 1."""


class OutOfMemoryError(Error):
    """2: the library ran out of memory."""


class InvalidParameterError(Error):
    """3 and 5: an argument the library refused."""


class ParameterMissingError(Error):
    """4: an argument the library needs was missing."""


class ConnectError(Error):
    """6: the server cannot be reached, or a file is neither local nor on it."""


class NoFileError(Error):
    """10: no such file."""


class NoSectionError(Error):
    """11: no such section in the file."""


class NoQueueError(Error):
    """12: no such queue."""


class NoGroupError(Error):
    """13: no such queue group."""


class NotImplementedByLibraryError(Error):
    """127: what was asked is not implemented."""


_CLASSES: dict[int, type[Error]] = {
    1: GenericError,
    2: OutOfMemoryError,
    3: InvalidParameterError,
    4: ParameterMissingError,
    5: InvalidParameterError,
    6: ConnectError,
    10: NoFileError,
    11: NoSectionError,
    12: NoQueueError,
    13: NoGroupError,
    127: NotImplementedByLibraryError,
}


def error_for(code: int, subject: str | None = None) -> Error:
    """The exception for a result code: its own class, else Error."""
    return _CLASSES.get(code, Error)(code, subject)
