#!/usr/bin/python3
"""Reading a data file into pandas from Python, beside what a user would do
instead: pandas.read_csv of the tool's CSV dump of the same file, and
pandas.read_sql through the SQLite module (a virtual table over the file)
and over an ordinary SQLite table holding the same rows.

    python3 bench/python_bench.py --build BUILD [--records N] [--repeat R]

BUILD is a build tree configured with -DTOLVEX_BUILD_PYTHON=ON (the package,
the tool and the SQLite module are taken from it). Every reading starts
from a file in the page cache (each is read once before it is timed); the
table shows the fastest and the median of R runs, in seconds.
"""

import argparse
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time


def timed(repeat, call):
    call()  # warms the page cache and the imports
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
        del result
    return min(times), statistics.median(times)


FIRST = ("Ana Luis José María Íñigo Zoe Iker Begoña Ramón Pilar Jesús Nuria Óscar "
         "Inés").split()
LAST = ("López García Muñoz Peña Álvarez Ruiz Sáez Martínez Fernández Gómez Díaz Pérez "
        "Sánchez Romero Núñez Ibáñez Castaño Domínguez Vázquez Ortiz").split()


def make_file(tolvex, np, path, n):
    """n records of the console program's layout: a first name, two surnames
    and numbers, drawn at random, accents included."""
    rng = np.random.default_rng(1)
    first = np.array([f.encode("cp850") for f in FIRST])
    last = np.array([f"{a} {b}".encode("cp850") for a in LAST for b in LAST])
    with tolvex.open(path, "dummy", mode="create") as t:
        a = np.zeros(n, dtype=t.dtype)
        a["nombre"] = first[rng.integers(0, len(first), n)]
        a["apellidos"] = last[rng.integers(0, len(last), n)]
        a["DNI"] = rng.integers(0, 99_999_999, n)
        a["Grupo"] = rng.integers(1, 20, n)
        t.extend(a)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import numpy as np
    import pandas as pd

    import tolvex

    tool = os.path.join(args.build, "src", "tolvex-cli", "tolvex")
    module = os.path.join(args.build, "src", "tolvex-sqlite", "libtolvex_sqlite.so")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "dummy.fil")
        csv = os.path.join(folder, "dummy.csv")
        db = os.path.join(folder, "dummy.sqlite")
        make_file(tolvex, np, path, args.records)
        subprocess.run([tool, "dump", "--format", "csv", "-o", csv, path], check=True)

        vt = sqlite3.connect(":memory:")
        vt.enable_load_extension(True)
        vt.load_extension(module)
        vt.execute(f"CREATE VIRTUAL TABLE temp.d USING tolvex(file='{path}', mode=ro)")
        plain = sqlite3.connect(db)
        plain.execute("CREATE TABLE d (nombre text, apellidos text, DNI integer, Grupo integer)")
        plain.executemany("INSERT INTO d VALUES (?, ?, ?, ?)",
                          tolvex.read_dataframe(path).itertuples(index=False))
        plain.commit()

        # Every way gives the same frame.
        ours = tolvex.read_dataframe(path)
        for other in (pd.read_csv(csv, keep_default_na=False),
                      pd.read_sql("SELECT * FROM d", vt), pd.read_sql("SELECT * FROM d", plain)):
            pd.testing.assert_frame_equal(ours, other, check_dtype=False)

        rows = [
            ("tolvex.read_dataframe", lambda: tolvex.read_dataframe(path)),
            ("tolvex Table.to_numpy", lambda: tolvex.open(path).to_numpy()),
            ("pandas.read_csv of the tool's CSV dump",
             lambda: pd.read_csv(csv, keep_default_na=False)),
            ("pandas.read_sql, SQLite module", lambda: pd.read_sql("SELECT * FROM d", vt)),
            ("pandas.read_sql, SQLite table", lambda: pd.read_sql("SELECT * FROM d", plain)),
        ]
        print(f"{args.records:,} records of the dummy layout (71 bytes), best and median of "
              f"{args.repeat} runs")
        print()
        print("| reading into pandas | best s | median s | x of tolvex |")
        print("|---|---:|---:|---:|")
        base = None
        for name, call in rows:
            best, median = timed(args.repeat, call)
            base = base or median
            print(f"| {name} | {best:.3f} | {median:.3f} | {median / base:.1f} |")


if __name__ == "__main__":
    main()
