"""What an installation's configuration holds, as Python values."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import NamedTuple, TypeAlias


class ParamType(enum.IntEnum):
    """Which part of printing a parameter belongs to."""

    DEVICE = 0
    JOB = 1
    QUEUE = 2


class DataType(enum.IntEnum):
    """How a parameter's value and range are read."""

    INTEGER = 0
    FLOAT = 1
    STRING = 2


Value: TypeAlias = int | float | str | None
"""A parameter value: int, float or str by the data type; None when unset."""


@dataclass(frozen=True)
class MinMax:
    """The range "min,max" of an integer or float parameter."""

    min: int | float
    max: int | float


@dataclass(frozen=True)
class ValueList:
    """The range "a|b|c": the values allowed, read by the data type."""

    values: tuple[Value, ...]


@dataclass(frozen=True)
class MaxLength:
    """The range "n" of a string parameter: its longest length."""

    length: int


Range: TypeAlias = MinMax | ValueList | MaxLength | None
"""A parameter's range; None when it has none."""


class Server(NamedTuple):
    """A server the installation knows."""

    name: str
    host: str
    port: int


@dataclass(frozen=True)
class Parameter:
    """A system parameter, or a queue's parameter."""

    name: str
    display_name: str
    type: ParamType
    data_type: DataType
    value: Value
    range: Range


class Entry(NamedTuple):
    """One "key = value" line of a section, with the name of the section
    header it stands under (None before the first header)."""

    section: str | None
    key: str
    value: str
