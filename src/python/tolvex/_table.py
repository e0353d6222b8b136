"""tolvex.Table: one data file opened from Python."""

import contextlib
import operator

from . import _core, _frames
from ._errors import PositionError
from ._records import Field, Header, Marked, attribute_name, record_class

# Records read per call while iterating.
_CHUNK = 4096


class Table:
    """A data file opened by ``tolvex.open``: a mutable sequence of records.

    ``len(t)``, ``t[i]`` (negative positions count from the end), ``t[a:b:c]``
    (a list) and iteration give records in logical order, each an instance of
    ``t.Record``, a named tuple with one attribute per field and
    ``_asdict()``. ``t[i] = {"field": value}`` changes only the fields
    given; ``t[i] = record`` (any sequence of every field's value) replaces
    the whole record. ``del t[i]`` and ``del t[a:b]`` delete.

    The table is a context manager that closes the file; a table dropped
    without ``close()`` is closed when it is collected, and a transaction
    still open then is rolled back, as the engine does.
    """

    def __init__(self, native):
        self._t = native
        self.fields = [Field(*c) for c in native.columns]
        self._names = [f.name for f in self.fields]
        self.Record = record_class(native.layout_name, self._names)
        for i, f in enumerate(self._names):
            if attribute_name(f) != f:
                native.alias(attribute_name(f), i)

    # -- the file -------------------------------------------------------------

    @property
    def path(self):
        """The path the table was opened with."""
        return self._t.path

    @property
    def closed(self):
        """True once the table is closed."""
        return self._t.closed

    @property
    def read_only(self):
        """True for a table opened with mode "r"."""
        return self._t.read_only

    @property
    def record_size(self):
        """The size of one record in bytes."""
        return self._t.record_size

    @property
    def layout(self):
        """The layout as one C declaration in explicit widths."""
        return self._t.declaration

    @property
    def header(self):
        """The creating program's header stored in the file (a ``Header``)."""
        program, version, other = self._t.header()
        return Header(program, version, other)

    def close(self):
        """Closes the file, syncing it; a transaction still open is rolled
        back. Closing a closed table does nothing."""
        self._t.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self)} records"
        return f"<tolvex.Table {self.path!r} layout {self._t.layout_name}, {state}>"

    def info(self):
        """What ``tolvex info`` reports of the file, as a dict of its lines
        (label: text); ``note`` lines, when any, are a list."""
        return _info(self.path)

    def check(self):
        """The faults ``tolvex check`` finds, one line each; empty when the
        file is sound."""
        return _core.check(self.path)

    def deleted(self):
        """The deleted records not yet reused, top of the free stack first,
        as ``Marked`` records (state "deleted")."""
        for state, slot, values in self._t.deleted():
            yield Marked(state, slot, self.Record._make(values))

    # -- reading --------------------------------------------------------------

    def __len__(self):
        return self._t.size()

    def _position(self, i):
        n = self._t.size()
        i = operator.index(i)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise PositionError(4, f"{self.path}: no record at position {i} of {n}")
        return i

    def __getitem__(self, i):
        make = self.Record._make
        if isinstance(i, slice):
            start, stop, step = i.indices(self._t.size())
            return [make(v) for v in self._t.read(start, stop, step)]
        return make(self._t.read(self._position(i), self._position(i) + 1, 1)[0])

    def __iter__(self):
        make = self.Record._make
        at = 0
        while True:
            chunk = self._t.read(at, min(at + _CHUNK, self._t.size()), 1)
            if not chunk:
                return
            for values in chunk:
                yield make(values)
            at += len(chunk)

    # -- changes --------------------------------------------------------------

    def __setitem__(self, i, value):
        if isinstance(value, dict):
            self._t.update(self._position(i), value)
        else:
            self._t.replace(self._position(i), value)

    def __delitem__(self, i):
        if isinstance(i, slice):
            start, stop, step = i.indices(self._t.size())
            if step != 1:
                raise ValueError("only a slice of step 1 is deleted at once")
            self._t.delete_range(start, max(start, stop))
        else:
            self._t.delete(self._position(i))

    def insert(self, i, record, after=False):
        """Inserts ``record`` (a dict of some fields, the rest zero or empty,
        or a sequence of every field's value) at position ``i`` (negative
        counts from the end), or right after the record at ``i`` with
        ``after=True``."""
        i = operator.index(i)
        self._t.insert(i + self._t.size() if i < 0 else i, record, after)

    def append(self, record):
        """Appends one record after the last (as ``insert``)."""
        self._t.append(record)

    def extend(self, records, progress=None):
        """Appends every record of the iterable as one engine operation: all
        of them or, on any failure, none. A numpy array of ``t.dtype`` is
        written as its bytes stand. ``progress(done, total)`` is called now
        and then."""
        np = _frames.numpy_if_loaded()
        if np is not None and isinstance(records, np.ndarray) and records.dtype == self.dtype:
            self._t.extend_bytes(np.ascontiguousarray(records), progress)
        else:
            self._t.extend(records, progress)

    def sort(self, fields=None, *, key=None, cmp=None, reverse=False, progress=None):
        """Sorts the records through the engine's sort, in one transaction
        of its own (inside ``t.transaction()``, in that one).

        ``fields``: a field name or a list of them, compared in C++ with the
        GIL released (texts by their code page 850 bytes, numbers by value);
        a name with a leading "-" sorts that field descending.
        ``key(record)``: Python values compared with "<"; ``cmp(a, b)``: a
        comparison returning a negative, zero or positive int. Both call
        Python for every comparison and hold the GIL. ``reverse`` flips the
        order. An exception raised by key, cmp or progress rolls the sort
        back and is raised. ``progress(done, total)`` (fields only) counts
        comparisons against an estimate.
        """
        given = [a is not None for a in (fields, key, cmp)]
        if sum(given) != 1:
            raise TypeError("sort takes one of fields, key or cmp")
        if fields is not None:
            if isinstance(fields, str):
                fields = [fields]
            keys = []
            for f in fields:
                descending = f.startswith("-")
                name = f[1:] if descending else f
                if name not in self._names:
                    raise KeyError(f"no field named {name}")
                keys.append((self._names.index(name), descending != reverse))
            self._t.sort_fields(keys, progress)
            return
        sign = -1 if reverse else 1
        make = self.Record._make
        if key is not None:
            keys = {}  # each record's key computed once, as list.sort does

            def key_of(values):
                k = keys.get(values, keys)
                if k is keys:
                    k = keys[values] = key(make(values))
                return k

            def compare(a, b):
                ka, kb = key_of(a), key_of(b)
                return sign * ((kb < ka) - (ka < kb))

        else:

            def compare(a, b):
                return sign * cmp(make(a), make(b))

        self._t.sort_compare(compare)

    def compact(self):
        """Moves the live records into the lowest slots and cuts the free
        ones off the file."""
        self._t.compact()

    @property
    def in_transaction(self):
        """True while a transaction is open."""
        return self._t.in_transaction

    @contextlib.contextmanager
    def transaction(self):
        """``with t.transaction():`` runs the block as one transaction: it
        commits at the end, and an exception rolls the file back byte for
        byte to what it was at the start (and is raised)."""
        self._t.begin()
        try:
            yield self
        except BaseException:
            self._t.rollback()
            raise
        self._t.commit()

    # -- numpy and pandas -----------------------------------------------------

    @property
    def dtype(self):
        """The numpy structured dtype of one record (needs numpy)."""
        return _frames.record_dtype(self.fields, self.record_size)

    def to_numpy(self, progress=None):
        """Every record, in logical order, as a numpy structured array of
        ``t.dtype``: one copy from the file in C++, the GIL released."""
        return _frames.to_numpy(self, progress)

    def to_dataframe(self, progress=None):
        """Every record as a pandas DataFrame: one typed column per field
        (int8 to int64, uint, float32, float64; str for texts, bytes for raw
        bytes)."""
        return _frames.to_dataframe(self, progress)


def _info(path):
    out = {}
    for label, text in _core.info(path):
        if label == "note":
            out.setdefault("note", []).append(text)
        else:
            out[label] = text
    return out
