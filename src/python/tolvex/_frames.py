"""numpy and pandas: records as structured arrays and DataFrames. Both are
imported only when one of these functions is called."""

import os
import sys

from . import _core

_NUMBER_CODES = {"int": "i", "uint": "u", "float": "f"}


def numpy_if_loaded():
    """numpy when the program has imported it, else None (never imports it)."""
    return sys.modules.get("numpy")


def record_dtype(fields, record_size):
    import numpy as np

    formats = []
    for f in fields:
        if f.kind == "text":
            formats.append(f"S{f.size}")
        elif f.kind == "bytes":
            formats.append(f"V{f.size}")
        else:
            formats.append(f"<{_NUMBER_CODES[f.kind]}{f.size}")
    return np.dtype(
        {
            "names": [f.name for f in fields],
            "formats": formats,
            "offsets": [f.offset for f in fields],
            "itemsize": record_size,
        }
    )


def to_numpy(table, progress=None):
    import numpy as np

    array = np.empty(len(table), dtype=table.dtype)
    table._t.read_into(array, 0, progress)
    return array


def to_dataframe(table, progress=None):
    import numpy as np
    import pandas as pd

    array = to_numpy(table, progress)
    columns = {}
    for f in table.fields:
        if f.kind == "text":
            columns[f.name] = np.empty(len(array), dtype=object)
            _core.decode_texts(array, f.offset, f.size, columns[f.name])
        elif f.kind == "bytes":
            columns[f.name] = np.array([v.tobytes() for v in array[f.name]], dtype=object)
        else:
            columns[f.name] = np.ascontiguousarray(array[f.name])
    # Each column is a fresh array of its own, which the frame may keep.
    return pd.DataFrame(columns, columns=[f.name for f in table.fields], copy=False)


def _default(field):
    return {"text": "", "bytes": b"", "float": 0.0}.get(field.kind, 0)


def rows_of(df, table):
    """The DataFrame's rows as tuples of every field of the table; a field
    the frame lacks is zero or empty, a column the layout lacks is refused."""
    names = {f.name for f in table.fields}
    extra = [c for c in df.columns if c not in names]
    if extra:
        listed = ", ".join(map(str, extra))
        raise ValueError(f"columns not in layout {table._t.layout_name}: {listed}")
    columns = []
    for f in table.fields:
        if f.name in df.columns:
            columns.append(df[f.name].tolist())
        else:
            columns.append([_default(f)] * len(df))
    return zip(*columns)


def write_dataframe(df, path, layout=None, *, create=True, replace=False, progress=None,
                    **open_args):
    from . import open as open_table

    path = os.fspath(path)
    exists = os.path.exists(path)
    if create and exists and not replace:
        raise FileExistsError(17, "File exists", path)
    if not exists:
        if not create:
            raise FileNotFoundError(2, "No such file or directory", path)
        with open_table(path, layout, mode="create", **open_args) as t:
            t.extend(rows_of(df, t), progress)
        return
    with open_table(path, layout, mode="r+", **open_args) as t:
        rows = rows_of(df, t)
        with t.transaction():
            if create:
                del t[:]
            t.extend(rows, progress)
            t.compact()
