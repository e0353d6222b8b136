#!/usr/bin/python3
"""The rescue page against the native tool, on the same machine and files:
open (from the drop to the first rows shown; natively 'tolvex check'), the
CSV dump, and the SQLite database file (natively the tool's SQL for SQLite
run by sqlite3), for 10^5 and 10^6 records of a layout of whole numbers and
one of floating-point numbers. Each figure is the median of three runs.
Not a test: it prints a table.

usage: web_bench.py SITE_DIR  (TOLVEX_BIN names the native tool)"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from page_driver import TOOL, browser, drop, make_file, serve  # noqa: E402

LAYOUTS = {
    "integers": ("struct whole { long id; short a; short b; long c; char name[10]; };",
                 lambda i: "%d,%d,%d,%d,n%d\n" % (i, i % 30000, i % 7, i * 3, i % 10000)),
    "floats": ("struct real { long id; double x; double y; float z; };",
               lambda i: "%d,%r,%r,%r\n" % (i, i / 7, i * 1.1, (i % 1000) / 3)),
}
SIZES = [int(n) for n in os.environ.get("SIZES", "100000 1000000").split()]
RUNS = 3

TIMED = """
const [op, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const start = performance.now();
ask(op, args).then((r) => done([performance.now() - start, r.ok]));
"""
DRAWN = """
return performance.measure('open', 'tolvex-given', 'tolvex-drawn').duration;
"""
OPENED = """
const rows = document.querySelectorAll('#grid-rows .row span[data-col]');
return rows.length > 0 && rows[0].textContent === arguments[0];
"""


def native(*commands):
    """Seconds the shell commands take, the median of RUNS."""
    times = []
    for _ in range(RUNS):
        start = time.monotonic()
        for c in commands:
            subprocess.run(c, shell=True, check=True, stdout=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def in_page(driver, path, header, first_cell):
    opened = []
    for _ in range(RUNS):
        driver.refresh()
        drop(driver, path, header)
        while not driver.execute_script(OPENED, first_cell):
            time.sleep(0.005)
        opened.append(driver.execute_script(DRAWN) / 1000)
    out = [statistics.median(opened)]
    for op, args in [("dump", {"format": "csv"}), ("sqlite", {})]:
        times = []
        for _ in range(RUNS):
            ms, ok = driver.execute_async_script(TIMED, op, args)
            assert ok, op
            times.append(ms / 1000)
        out.append(statistics.median(times))
    return out


def main(site):
    work = tempfile.mkdtemp(prefix="tolvex-web-bench-")
    server, origin = serve(site)
    driver = browser(work)
    driver.set_script_timeout(600)
    driver.get(origin + "/index.html")
    print("| layout | records | step | page (s) | native (s) | page / native |")
    print("| --- | ---: | --- | ---: | ---: | ---: |")
    try:
        for name, (declaration, row) in LAYOUTS.items():
            header = os.path.join(work, name + ".h")
            with open(header, "w") as f:
                f.write(declaration + "\n")
            for n in SIZES:
                path = make_file(work, "%s%d.FIL" % (name.upper(), n), header,
                                 "".join(row(i) for i in range(n)))
                page = in_page(driver, path, header, "0")
                db = os.path.join(work, "native.sqlite")
                nat = [
                    native("%s check %s" % (TOOL, path)),
                    native("%s dump --format csv --layout %s %s -o %s/native.csv" % (TOOL, header, path, work)),
                    native("rm -f %s" % db,
                           "%s dump --format sql --layout %s %s | sqlite3 %s" % (TOOL, header, path, db)),
                ]
                for step, p, q in zip(["open", "CSV", "SQLite file"], page, nat):
                    print("| %s | %d | %s | %.3f | %.3f | %.1fx |" % (name, n, step, p, q, p / q))
                os.remove(path)
    finally:
        driver.quit()
        server.shutdown()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]))
