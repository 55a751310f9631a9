"""The records of kivconf.h as ctypes structures, field for field."""

from __future__ import annotations

import ctypes
from ctypes import c_char_p, c_float, c_int32, c_uint32, c_void_p


class KIVServer(ctypes.Structure):
    _fields_ = [("name", c_char_p), ("host", c_char_p), ("port", c_int32)]


class _ValueSlot(ctypes.Union):
    _fields_ = [("i", c_int32), ("f", c_float), ("s", c_char_p), ("p", c_void_p)]


class KIVValue(ctypes.Structure):
    _fields_ = [("unset", c_uint32), ("v", _ValueSlot)]


class _RangeBound(ctypes.Union):
    _fields_ = [("i", c_int32), ("f", c_float)]


class KIVRange(ctypes.Structure):
    _fields_ = [("first", _RangeBound), ("second", _RangeBound), ("values", ctypes.POINTER(KIVValue))]


class KIVParameter(ctypes.Structure):
    _fields_ = [
        ("name", c_char_p),
        ("displayName", c_char_p),
        ("type", c_uint32),
        ("dataType", c_uint32),
        ("rangeKind", c_uint32),
        ("value", KIVValue),
        ("range", KIVRange),
    ]


# Range kinds.
RANGE_MINMAX = 0
RANGE_LIST = 1
RANGE_NUMBER = 2

# Results of KIVGetEntry.
ENTRY_SECTION = 0
ENTRY_KEYVALUE = 1

# Backend types.
BACKEND_TAMBRIX = 0
BACKEND_PPD = 1

# The list protocol's answer to a short array.
BUFFER_TOO_SMALL = 99
