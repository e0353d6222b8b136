"""tolvex: read and change the engine's data files from Python.

    import tolvex
    with tolvex.open("clientes.fil", "dummy") as t:
        for r in t:
            print(r.nombre, r.DNI)
    df = tolvex.read_dataframe("clientes.fil", layout="dummy")

A layout says what the bytes of a record mean: "dummy" (the console
program's record), a C declaration such as "struct r { char name[20]; long
n; };", or the path of a header file holding one, laid out as the DOS
compilers did (16-bit int, byte-packed; ``int_bits`` and ``align`` cover
others). Without one, the layout saved beside the file by ``tolvex layout
FILE --save`` is used, else dummy for the console program's files, else one
field of raw bytes. Texts are str (code page 850 in the file), numbers int
or float, raw bytes bytes; a value that does not fit its field raises
ValueError or TypeError naming the field, and nothing is written.

Engine failures raise tolvex.Error (``.code`` 0 to 8, ``.text``) or one of
its kinds: InUseError, DamagedError, PositionError (also an IndexError).
"""

import os as _os

from . import _core
from ._errors import DamagedError, Error, InUseError, PositionError
from ._frames import write_dataframe as _write_dataframe
from ._records import Field, Header, Marked
from ._records import record_class as _record_class
from ._table import Table

__all__ = [
    "open",
    "salvage",
    "read_dataframe",
    "write_dataframe",
    "Table",
    "Field",
    "Header",
    "Marked",
    "Salvaged",
    "Error",
    "InUseError",
    "DamagedError",
    "PositionError",
]

__version__ = _core.engine_version()


def open(path, layout=None, struct=None, *, mode="r", durable=False, int_bits=16, align=1,
         defines=(), model="small", program="", program_version=(0, 0), other=b""):
    """Opens the data file at ``path`` and returns a ``Table``.

    ``layout``: "dummy", a C declaration or a header file's path (see the
    package's help); ``struct`` picks one struct of several; ``defines``
    ("NAME" or "NAME=VALUE" each) are the macros the header's ``#if``
    lines see, and ``model`` ("small" or "large") sizes a pointer written
    without near or far (2 or 4 bytes), as the tool's --define and --model.
    ``mode``: "r" reads only, under a lock shared with other readers; "r+"
    reads and changes an existing file; "create" makes a new file (an
    existing one raises FileExistsError) whose header names ``program``
    (at most 15 characters), ``program_version`` (high, low) and ``other``
    (at most 200 bytes); the dummy layout gets the console program's header.
    ``durable``: every change reaches the disk before its call returns.

    A missing file raises FileNotFoundError; a file held open elsewhere
    InUseError; a damaged one DamagedError; a layout whose size is not the
    file's record size ValueError.
    """
    native = _core.Table(_os.fspath(path), layout, struct, int_bits, align, _defines(defines),
                         model, mode, durable, program, tuple(program_version), bytes(other))
    return Table(native)


class Salvaged(list):
    """The records ``salvage`` read, with ``notes``: the lines on what was
    passed over and why, as the tool prints them."""

    notes = ()


def _defines(defines):
    # One string is one macro, not a sequence of one-letter names.
    return [defines] if isinstance(defines, str) else list(defines)


def salvage(path, layout=None, struct=None, *, deleted=False, int_bits=16, align=1,
            defines=(), model="small"):
    """Every record that can still be read out of a damaged (or sound) file,
    as ``tolvex dump --salvage`` reads them, as a list of ``Marked``
    records: live ones in their logical order first, then the slots no
    entry names, as "unnamed" (with ``deleted=True``, those a free entry
    names as "deleted"). The file is only read; ``.notes`` says what was
    passed over."""
    layout_name, names, records, notes = _core.salvage(_os.fspath(path), layout, struct,
                                                       int_bits, align, _defines(defines), model,
                                                       deleted)
    Record = _record_class(layout_name, names)
    out = Salvaged(Marked(state, slot, Record._make(values)) for state, slot, values in records)
    out.notes = notes
    return out


def read_dataframe(path, layout=None, struct=None, *, progress=None, **open_args):
    """The records of the file at ``path`` as a pandas DataFrame (see
    ``Table.to_dataframe``), read under a shared lock."""
    with open(path, layout, struct, mode="r", **open_args) as t:
        return t.to_dataframe(progress)


def write_dataframe(df, path, layout=None, *, create=True, replace=False, progress=None,
                    **open_args):
    """Writes the rows of a pandas DataFrame as records of ``layout``.

    Columns are matched to fields by name; a field the frame lacks is zero
    or empty, a column the layout lacks raises ValueError. ``create=True``
    makes a new file (an existing one raises FileExistsError unless
    ``replace=True``, which replaces its records in one transaction and
    keeps its header); ``create=False`` appends to an existing file. All
    rows are written as one engine operation, or none."""
    _write_dataframe(df, path, layout, create=create, replace=replace, progress=progress,
                     **open_args)
