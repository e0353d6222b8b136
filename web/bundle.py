#!/usr/bin/env python3
"""Lays out the rescue page: the served site (index.html and its files) and
the single file tolvex.html, which holds everything inline (its worker comes
from a Blob) so it opens from disk. The wasm modules travel inside scripts
as base64, handed to each module as wasmBinary: the page fetches nothing.
Prints the sizes and fails when the engine's wasm passes 1 MiB.

usage: bundle.py WASM_DIR SQLJS_DIST OUT_DIR"""
import base64
import gzip
import hashlib
import os
import re
import shutil
import sys

WASM_LIMIT = 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
PAGE_SCRIPTS = ["texts.js", "grid.js", "app.js"]
WORKER_SCRIPTS = ["tolvex-web.js", "tolvex-wasm.js", "sql-wasm.js", "sql-wasm-binary.js"]


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def base64_script(name, path):
    return "self.%s = \"%s\";\n" % (name, base64.b64encode(read(path, "rb")).decode("ascii"))


def digest(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()


def inline(text):
    # Inside a script element only "</script" would end it early.
    return text.replace("</script", "<\\/script")


def main(wasm_dir, sqljs, out):
    os.makedirs(out, exist_ok=True)
    for name in ["index.html", "style.css", "worker.js"] + PAGE_SCRIPTS:
        shutil.copy(os.path.join(HERE, name), os.path.join(out, name))
    shutil.copy(os.path.join(wasm_dir, "tolvex-web.js"), os.path.join(out, "tolvex-web.js"))
    shutil.copy(os.path.join(sqljs, "sql-wasm.js"), os.path.join(out, "sql-wasm.js"))
    write(os.path.join(out, "tolvex-wasm.js"),
          base64_script("TOLVEX_WASM", os.path.join(wasm_dir, "tolvex-web.wasm")))
    write(os.path.join(out, "sql-wasm-binary.js"),
          base64_script("SQL_WASM", os.path.join(sqljs, "sql-wasm.wasm")))

    page = read(os.path.join(HERE, "index.html"))
    css = read(os.path.join(HERE, "style.css"))
    app = "\n".join(read(os.path.join(HERE, n)) for n in PAGE_SCRIPTS)
    worker = "\n".join(read(os.path.join(out, n)) for n in WORKER_SCRIPTS)
    worker += "\n" + read(os.path.join(HERE, "worker.js"))
    policy = ("default-src 'none'; script-src %s 'wasm-unsafe-eval'; worker-src blob:; "
              "style-src %s; img-src data: blob:; connect-src 'none'; form-action 'none'; "
              "base-uri 'none'; object-src 'none'") % (digest(app), digest(css))
    single = re.sub(r'content="default-src[^"]*"', lambda m: 'content="%s"' % policy, page, count=1)
    single = single.replace('<link rel="stylesheet" href="style.css">', "<style>%s</style>" % css)
    scripts = "".join('<script src="%s"></script>\n' % n for n in PAGE_SCRIPTS)
    if scripts not in single:
        sys.exit("bundle.py: index.html does not load its scripts as expected")
    single = single.replace(
        scripts,
        '<script type="text/plain" id="worker-source">%s</script>\n<script>%s</script>\n'
        % (inline(worker), inline(app)))
    write(os.path.join(out, "tolvex.html"), single)

    wasm = os.path.getsize(os.path.join(wasm_dir, "tolvex-web.wasm"))
    wasm_gz = len(gzip.compress(read(os.path.join(wasm_dir, "tolvex-web.wasm"), "rb"), 9))
    site = sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out) if n != "tolvex.html")
    print("engine wasm: %d bytes (%d gzipped); sql.js wasm: %d bytes" %
          (wasm, wasm_gz, os.path.getsize(os.path.join(sqljs, "sql-wasm.wasm"))))
    print("site: %d bytes; tolvex.html: %d bytes" %
          (site, os.path.getsize(os.path.join(out, "tolvex.html"))))
    if wasm > WASM_LIMIT:
        sys.exit("bundle.py: the engine's wasm is %d bytes, over the limit of %d" % (wasm, WASM_LIMIT))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
