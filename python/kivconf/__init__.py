"""Read-only access to the configuration of an output-management installation.

The kivconf library reads it from local ini or PPD files or from a TAMBRIX
or PPD server; this package calls it through ctypes and answers Python
values::

    import kivconf

    with kivconf.open(local="examples/tambrix/kivconfig.cfg") as inst:
        for queue in inst.queues("PrintRoom"):
            for p in inst.queue_parameters(queue):
                print(queue, p.name, p.value, p.range)

The library is the file KIVCONF_LIBRARY names, else a copy next to this
package, else the system's (libkivconf.so.1, KIVCONF.dll).
"""

from .errors import (
    ConnectError, Error, GenericError, InvalidParameterError, NoFileError, NoGroupError,
    NoQueueError, NoSectionError, NotImplementedByLibraryError, OutOfMemoryError,
    ParameterMissingError)
from .installation import Installation, open
from .model import (
    DataType, Entry, MaxLength, MinMax, Parameter, ParamType, Range, Server, Value, ValueList)

__version__ = "1.0.0"

__all__ = [
    "ConnectError", "DataType", "Entry", "Error", "GenericError", "Installation",
    "InvalidParameterError", "MaxLength", "MinMax", "NoFileError", "NoGroupError", "NoQueueError",
    "NoSectionError", "NotImplementedByLibraryError", "OutOfMemoryError", "ParamType",
    "Parameter", "ParameterMissingError", "Range", "Server", "Value", "ValueList", "open",
]
