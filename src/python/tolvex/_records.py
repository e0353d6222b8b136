"""The small value classes of the package: fields, headers, marked records
and the record class each table makes for its layout."""

import collections
import keyword

Field = collections.namedtuple("Field", "name kind ctype offset size")
Field.__doc__ = """One field of a layout: ``name``, ``kind`` ("text", "bytes",
"int", "uint" or "float"), its C type, and its ``offset`` and ``size`` in
bytes. An array member gives one field per element (``name_0``, ...)."""

Header = collections.namedtuple("Header", "program version other")
Header.__doc__ = """The creating program's header stored in the file:
``program`` (str), ``version`` as (high, low) and ``other`` (200 bytes)."""

Marked = collections.namedtuple("Marked", "state slot record")
Marked.__doc__ = """A record as salvage and deleted() give it: ``state`` is
"live", "deleted" (named by a free entry, not yet reused) or "unnamed"
(named by no usable entry), ``slot`` the data slot holding it."""


def attribute_name(field):
    """The attribute a field takes in a record class: its own name, with a
    trailing "_" for a Python keyword and a leading "f" for a leading "_"."""
    if field.startswith("_"):
        return "f" + field
    if keyword.iskeyword(field):
        return field + "_"
    return field


def record_class(layout_name, fields):
    """A record class (a named tuple) with one attribute per field."""
    usable = layout_name.isidentifier() and not keyword.iskeyword(layout_name)
    name = layout_name if usable else "Record"
    cls = collections.namedtuple(name, [attribute_name(f) for f in fields])
    cls.__doc__ = f"A record of layout {layout_name}; _asdict() gives its fields by name."
    return cls
