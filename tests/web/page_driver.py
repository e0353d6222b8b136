"""What the browser test and the benchmark share: the native tool, data
files made by it, the site served from a local port, headless Chromium as
this machine runs it, and a real drop of files onto the page."""
import functools
import http.server
import os
import socketserver
import subprocess
import tempfile
import threading
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

TOOL = os.environ.get("TOLVEX_BIN", "tolvex")
CHROMEDRIVER = "/usr/bin/chromedriver"


def tool(*args, cwd=None):
    return subprocess.run([TOOL, *args], capture_output=True, check=False, cwd=cwd)


def make_file(folder, name, layout, csv_text):
    path = os.path.join(folder, name)
    src = os.path.join(folder, name + ".csv")
    with open(src, "w", encoding="utf-8") as f:
        f.write(csv_text)
    r = tool("load", "--create", "--program", "PRUEBA:1.0", "--layout", layout, path, src)
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode())
    return path


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.paths.append(urllib.parse.urlsplit(self.path).path)
        super().do_GET()


def browser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-default-apps", "--window-size=1280,900",
                "--lang=en-US", "--user-data-dir=" + tempfile.mkdtemp(prefix="chromium-")]:
        options.add_argument(arg)
    # Chromium refuses its sandbox to root; anyone else keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    return driver


ADD_INPUT = """
const input = document.createElement('input');
input.type = 'file'; input.multiple = true; input.id = 'test-files';
document.body.appendChild(input);
"""
FIRE_DROP = """
const input = document.getElementById('test-files');
const dt = new DataTransfer();
for (const f of input.files) dt.items.add(f);
const zone = document.getElementById('drop');
zone.dispatchEvent(new DragEvent('dragover', {dataTransfer: dt, bubbles: true, cancelable: true}));
zone.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
input.remove();
"""


def serve(site):
    """The site on a free local port; the server keeps the paths asked for."""
    server = socketserver.TCPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
    server.paths = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


def drop(driver, *paths):
    """Drops the files on the page's drop zone, as a user's drag would."""
    driver.execute_script(ADD_INPUT)
    driver.find_element(By.ID, "test-files").send_keys("\n".join(paths))
    driver.execute_script(FIRE_DROP)
