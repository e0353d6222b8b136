#!/usr/bin/python3
"""The rescue page in headless Chromium, against the native tool.

The site is served from a local port; files reach the page by a real drop
event (a DragEvent carrying the files) or its file dialog; downloads land in
a folder of the test and are compared with what the native tool writes of the
same file. Ends with the browser's network log: no request beyond the page's
own files.

usage: page_test.py SITE_DIR  (TOLVEX_BIN names the native tool; OUT_DIR,
where the screenshot goes, defaults to a folder of the test)"""
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from page_driver import browser, drop, make_file, serve, tool

SITE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None

CLIENTES_H = """struct cliente {
  char nombre[20];
  short edad;
  long saldo;
  double tasa;
  float peso;
};
"""
CLIENTES_CSV = ("nombre,edad,saldo,tasa,peso\n"
                "Ana María,34,1200,0.1,61.5\n"
                "\"Pérez, José\",51,-30,3.25,80.25\n"
                "Zoé,0,0,1e+20,0.001\n"
                "Iñaki,77,123456,-2.5e-07,1.1754944e-38\n")
ARTICULO = "struct articulo { char codigo[12]; long stock; short pasillo; };"
BIG = "struct big { long id; char name[8]; double price; };"
BIG_RECORDS = 1000000


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tolvex-web-")
        cls.out = os.environ.get("OUT_DIR", cls.work)
        cls.downloads = os.path.join(cls.work, "downloads")
        os.makedirs(cls.downloads)
        w = cls.work
        with open(os.path.join(w, "CLIENTES.H"), "w") as f:
            f.write(CLIENTES_H)
        cls.clientes = make_file(w, "CLIENTES.FIL", os.path.join(w, "CLIENTES.H"), CLIENTES_CSV)
        rows = "".join("A%05d,%d,%d\n" % (i, i * 7, i % 13) for i in range(40))
        cls.articulo = make_file(w, "ARTICULO.FIL", ARTICULO, "codigo,stock,pasillo\n" + rows)
        big = "".join("%d,n%d,%d.25\n" % (i, i % 1000, i) for i in range(BIG_RECORDS))
        cls.big = make_file(w, "BIG.FIL", BIG, "id,name,price\n" + big)
        # A damaged copy: the second live entry names the first's slot too.
        cls.damaged = os.path.join(w, "ROTO.FIL")
        shutil.copy(cls.articulo, cls.damaged)
        with open(cls.damaged, "r+b") as f:
            size = 12 + 4 + 2
            f.seek(245 + (5 + size) * 1 + 1)
            f.write((0).to_bytes(4, "little"))
        assert tool("check", cls.damaged).returncode == 1
        cls.server, cls.origin = serve(SITE)
        cls.driver = browser(cls.downloads)
        cls.driver.get(cls.origin + "/index.html")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.work, ignore_errors=True)

    # Helpers

    def drop(self, *paths):
        drop(self.driver, *paths)

    def wait_for(self, condition, timeout=20):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(lambda d: condition())

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def shown(self, name):
        """Waits for the page to show `name` and its records."""
        self.wait_for(lambda: name in self.text("files") and self.text("count") != ""
                      and self.driver.execute_script(
                          "return document.querySelectorAll('#grid-rows .row span[data-col]').length"
                          " > 0 && !document.querySelector('#grid-rows .row').textContent"
                          ".startsWith('…') || document.getElementById('layout-error').textContent"
                          " !== ''"))

    def cells(self, rows=5):
        return self.driver.execute_script("""
            return [...document.querySelectorAll('#grid-rows .row')].slice(0, arguments[0]).map(
              (r) => [...r.querySelectorAll('span[data-col]')].map((s) => s.textContent));""", rows)

    def download(self, which, name):
        path = os.path.join(self.downloads, name)
        if os.path.exists(path):
            os.remove(path)
        self.driver.find_element(By.CSS_SELECTOR, '[data-download="%s"]' % which).click()
        self.wait_for(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"), 60)
        time.sleep(0.2)
        with open(path, "rb") as f:
            return f.read()

    def set_csv_options(self, delimiter, decimal_comma, encoding, crlf):
        Select(self.driver.find_element(By.ID, "csv-delimiter")).select_by_value(delimiter)
        Select(self.driver.find_element(By.ID, "csv-encoding")).select_by_value(encoding)
        for box, want in (("csv-decimal-comma", decimal_comma), ("csv-crlf", crlf)):
            element = self.driver.find_element(By.ID, box)
            if element.is_selected() != want:
                element.click()

    def set_layout(self, declaration):
        box = self.driver.find_element(By.ID, "declaration")
        self.driver.execute_script("arguments[0].value = arguments[1]", box, declaration)
        self.driver.find_element(By.ID, "apply").click()

    # The page

    def test_1_drop_with_header_shows_records(self):
        self.drop(self.clientes, os.path.join(self.work, "CLIENTES.H"))
        self.shown("CLIENTES.FIL")
        self.assertIn("Sound", self.text("verdict"))
        self.assertEqual(self.text("journal"), "No journal given.")
        self.assertIn("PRUEBA", self.text("header"))
        heads = self.driver.find_element(By.ID, "grid-head").text.split("\n")
        self.assertEqual(heads[1:], ["nombre", "edad", "saldo", "tasa", "peso"])
        self.assertEqual(self.cells(2), [["Ana María", "34", "1200", "0.1", "61.5"],
                                         ["Pérez, José", "51", "-30", "3.25", "80.25"]])
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.driver.save_screenshot(os.path.join(self.out, "page.png"))

    def test_2_csv_and_sqlite_match_the_tool(self):
        self.drop(self.clientes, os.path.join(self.work, "CLIENTES.H"))
        self.shown("CLIENTES.FIL")
        layout = os.path.join(self.work, "CLIENTES.H")
        native = tool("dump", "--format", "csv", "--layout", layout, self.clientes).stdout
        self.assertEqual(self.download("csv", "CLIENTES.csv"), native)
        # The options row, as a Spanish spreadsheet wants it.
        options = ["--delimiter", ";", "--decimal-comma", "--encoding", "cp1252", "--crlf"]
        native = tool("dump", "--format", "csv", *options, "--layout", layout, self.clientes).stdout
        self.assertIn("Pérez, José".encode("cp1252"), native)
        self.set_csv_options(";", True, "cp1252", True)
        try:
            self.assertEqual(self.download("csv", "CLIENTES.csv"), native)
        finally:
            self.set_csv_options(",", False, "utf-8", False)
        data = self.download("sqlite", "CLIENTES.sqlite")
        path = os.path.join(self.work, "page.sqlite")
        with open(path, "wb") as f:
            f.write(data)
        db = sqlite3.connect(path)
        rows = db.execute('SELECT * FROM "CLIENTES"').fetchall()
        schema = db.execute("SELECT sql FROM sqlite_master WHERE name = 'CLIENTES'").fetchone()[0]
        db.close()
        self.assertEqual(len(rows), 4)
        self.assertEqual(rows[2][0], "Zoé")
        self.assertEqual(rows[3][3], -2.5e-07)
        ddl = tool("schema", "--dialect", "sqlite", "--layout", layout, self.clientes)
        self.assertEqual(schema + ";\n", ddl.stdout.decode())

    def test_3_guess_then_corrected_layout(self):
        self.drop(self.articulo)
        self.shown("ARTICULO.FIL")
        guess = tool("layout", "ARTICULO.FIL", cwd=self.work).stdout.decode()
        self.assertEqual(self.driver.find_element(By.ID, "declaration").get_attribute("value"), guess)
        self.set_layout(ARTICULO)
        self.wait_for(lambda: "codigo" in self.driver.find_element(By.ID, "grid-head").text)
        self.wait_for(lambda: self.cells(1) == [["A00000", "0", "0"]])
        # A layout of the wrong size is refused with both sizes; nothing shown.
        self.set_layout("struct w { char a[3]; };")
        self.wait_for(lambda: "18 bytes" in self.text("layout-error"))

    def test_4_damaged_file_salvaged(self):
        self.drop(self.damaged)
        self.shown("ROTO.FIL")
        self.assertIn("Damaged", self.text("verdict"))
        self.assertTrue(self.driver.find_element(By.ID, "salvage").is_selected())
        self.set_layout(ARTICULO)
        self.wait_for(lambda: "codigo" in self.driver.find_element(By.ID, "grid-head").text)
        native = tool("dump", "--salvage", "--format", "csv", "--layout", ARTICULO, self.damaged)
        self.assertEqual(self.download("csv", "ROTO.csv"), native.stdout)
        # The record whose entry was damaged comes last, told live by the
        # header's counts (every free slot is named by a free entry).
        self.assertTrue(native.stdout.endswith(b"\nlive,1,A00001,7,1\n"))

    def test_5_edit_then_the_tool_finds_it_sound(self):
        self.drop(self.clientes, os.path.join(self.work, "CLIENTES.H"))
        self.shown("CLIENTES.FIL")
        grid = self.driver.find_element(By.ID, "grid")
        grid.click()
        grid.send_keys(Keys.HOME, Keys.ARROW_DOWN, Keys.ARROW_RIGHT, Keys.ENTER)
        editor = self.driver.switch_to.active_element
        editor.send_keys(Keys.CONTROL, "a")
        editor.send_keys("52", Keys.ENTER)
        self.wait_for(lambda: self.cells(2)[1][1] == "52")
        # A value out of range is refused and changes nothing.
        grid.send_keys(Keys.ENTER)
        editor = self.driver.switch_to.active_element
        editor.send_keys(Keys.CONTROL, "a")
        editor.send_keys("99999", Keys.ENTER)
        self.wait_for(lambda: "out of range" in self.text("message"))
        self.driver.find_element(By.ID, "delete").click()  # the record at 1
        self.wait_for(lambda: "3 records" in self.text("count"))
        data = self.download("data", "CLIENTES.FIL")
        path = os.path.join(self.work, "edited", "CLIENTES.FIL")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.assertEqual(tool("check", path).returncode, 0)
        csv = tool("dump", "--format", "csv", "--layout", os.path.join(self.work, "CLIENTES.H"), path)
        self.assertNotIn("José", csv.stdout.decode())
        self.assertEqual(csv.stdout.decode().count("\n"), 4)
        # Edit then check the change itself: an insert, then a cell.
        self.driver.find_element(By.ID, "insert").click()
        self.wait_for(lambda: "4 records" in self.text("count"))
        grid.send_keys(Keys.ARROW_LEFT, Keys.ENTER)
        editor = self.driver.switch_to.active_element
        editor.send_keys("Nuevo", Keys.ENTER)
        self.wait_for(lambda: "Nuevo" in str(self.cells(5)))
        data = self.download("data", "CLIENTES.FIL")
        with open(path, "wb") as f:
            f.write(data)
        self.assertEqual(tool("check", path).returncode, 0)
        csv = tool("dump", "--format", "csv", "--layout", os.path.join(self.work, "CLIENTES.H"), path)
        self.assertIn("Nuevo,0,0,0,0", csv.stdout.decode())

    def test_6_a_million_records(self):
        self.drop(self.big)
        self.wait_for(lambda: self.cells(1) and self.cells(1)[0][:1] == ["0"], 30)
        # From the files given to the rows drawn, as the page marks them.
        first_rows = self.driver.execute_script(
            "return performance.measure('open', 'tolvex-given', 'tolvex-drawn').duration") / 1000
        self.set_layout(BIG)
        self.wait_for(lambda: self.cells(1) == [["0", "n0", "0.25"]], 30)
        self.driver.execute_script("""
            window.longTasks = [];
            new PerformanceObserver((l) => l.getEntries().forEach((e) => longTasks.push(e.duration)))
              .observe({type: 'longtask', buffered: false});""")
        grid = self.driver.find_element(By.ID, "grid")
        grid.click()
        for key in [Keys.PAGE_DOWN] * 20 + [Keys.END, Keys.HOME, Keys.END]:
            grid.send_keys(key)
        for top in range(0, 8000000, 400000):
            self.driver.execute_script("document.getElementById('grid').scrollTop = arguments[0]", top)
            time.sleep(0.02)
        grid.send_keys(Keys.END)
        self.wait_for(lambda: self.cells(30)[-1:] and self.cells(30)[-1][0] == str(BIG_RECORDS - 1))
        long_tasks = self.driver.execute_script("return longTasks")
        print("\n1,000,000 records: first rows after %.2f s; longest main-thread task while "
              "scrolling %.0f ms" % (first_rows, max(long_tasks or [0])), file=sys.stderr)
        self.assertLess(first_rows, 2.0 * float(os.environ.get("SLOW", "1")))
        self.assertFalse([t for t in long_tasks if t > 100], long_tasks)

    def test_7_spanish_and_a_file_too_large(self):
        d = self.driver
        # Refused by its size before a byte is read (a sparse file, so cheap).
        huge = os.path.join(self.work, "HUGE.FIL")
        with open(huge, "wb") as f:
            f.truncate(1100 * 1024 * 1024)
        self.drop(huge)
        self.wait_for(lambda: "too large for this page" in self.text("message"))
        os.remove(huge)
        d.execute_script("const s = document.getElementById('lang'); s.value = 'es';"
                         "s.dispatchEvent(new Event('change'))")
        self.assertIn("Nada sale de este ordenador", self.text("drop") + d.find_element(By.TAG_NAME, "header").text)
        d.execute_script("const s = document.getElementById('lang'); s.value = 'en';"
                         "s.dispatchEvent(new Event('change'))")

    def test_8_no_connection_and_no_request_beyond_the_page(self):
        # The policy forbids any connection from the page itself.
        blocked = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(location.origin + '/index.html').then(() => done(false), () => done(true));""")
        self.assertTrue(blocked)
        own = {"/" + n for n in os.listdir(SITE)}
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        self.assertTrue(urls)
        for url in urls:
            parts = urllib.parse.urlsplit(url)
            # The browser's own pages (its new tab) and the page's Blobs are no network.
            if parts.scheme in ("blob", "data", "chrome", "about"):
                continue
            self.assertEqual("%s://%s" % (parts.scheme, parts.netloc), self.origin, url)
            self.assertIn(parts.path, own, url)
        self.assertTrue(set(self.server.paths) <= own, self.server.paths)

    def test_9_single_file_from_disk(self):
        d = self.driver
        d.get("file://" + os.path.join(SITE, "tolvex.html"))
        d.get_log("browser")  # what the served page said (the refused fetch) is not this one's
        self.drop(self.clientes, os.path.join(self.work, "CLIENTES.H"))
        self.shown("CLIENTES.FIL")
        self.assertEqual(self.cells(1), [["Ana María", "34", "1200", "0.1", "61.5"]])
        layout = os.path.join(self.work, "CLIENTES.H")
        native = tool("dump", "--format", "csv", "--layout", layout, self.clientes).stdout
        self.assertEqual(self.download("csv", "CLIENTES.csv"), native)
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertFalse(errors)


if __name__ == "__main__":
    if SITE is None or not os.path.exists(os.path.join(SITE, "index.html")):
        sys.exit(__doc__)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    bad = len(result.failures) + len(result.errors)
    print("page: %d passed, %d failed" % (max(0, result.testsRun - bad), bad))
    sys.exit(1 if bad else 0)
