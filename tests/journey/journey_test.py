#!/usr/bin/python3
"""The whole user journey in the real application under Xvfb, driven through WebKitWebDriver:
extract a local site with the real crawler and Chromium, filter, select, remove duplicates,
download into a folder and a ZIP, export CSV, find the site in History, restart and find it
again. Native dialogs are answered by typing into them, as a user would."""

import csv
import functools
import http.server
import io
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from PIL import Image, ImageDraw

APP = sys.argv.pop(1)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webdriver import Session  # noqa: E402

PAGES = {
    "index.html": '<h1>Home</h1><img src="photo.jpg"><img src="logo.png"><a href="more.html">more</a>',
    "more.html": '<h1>More</h1><img src="photo-small.jpg"><img src="banner.png">',
}


def make_site(root):
    photo = Image.new("RGB", (640, 480))
    draw = ImageDraw.Draw(photo)
    for x in range(0, 640, 8):
        draw.rectangle([x, 0, x + 8, 480], fill=(x * 255 // 640, 90, 255 - x * 255 // 640))
    draw.ellipse([200, 120, 440, 360], fill=(250, 240, 40))
    photo.save(os.path.join(root, "photo.jpg"), quality=90)
    photo.resize((320, 240), Image.LANCZOS).save(os.path.join(root, "photo-small.jpg"), quality=80)
    logo = Image.new("RGB", (200, 200), (20, 20, 20))
    ImageDraw.Draw(logo).rectangle([0, 0, 100, 200], fill=(230, 30, 80))
    logo.save(os.path.join(root, "logo.png"))
    banner = Image.new("RGB", (600, 150), (255, 255, 255))
    ImageDraw.Draw(banner).polygon([(0, 150), (300, 0), (600, 150)], fill=(10, 120, 60))
    banner.save(os.path.join(root, "banner.png"))
    for name, body in PAGES.items():
        with open(os.path.join(root, name), "w") as f:
            f.write(f"<!doctype html><html><body>{body}</body></html>")


# Pictures told apart only by their measured facts: wide and narrow, a thumbnail that is
# wide all the same, and a WebP served under a .jpg name.
MEASURED = {
    "wide.jpg": ((1200, 800), "JPEG"),
    "banner-thumb.jpg": ((1000, 300), "JPEG"),
    "narrow.png": ((300, 300), "PNG"),
    "photo.jpg": ((1600, 900), "WEBP"),
    "tiny-thumb.png": ((100, 100), "PNG"),
}


def make_measured_site(root):
    for index, (name, (size, kind)) in enumerate(MEASURED.items()):
        picture = Image.new("RGB", size, (40 * index, 120, 200 - 30 * index))
        ImageDraw.Draw(picture).ellipse([0, 0, size[0] // 2, size[1] // 2], fill=(250, 240, 40))
        picture.save(os.path.join(root, name), kind)
    body = "".join(f'<img src="{name}">' for name in MEASURED)
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write(f"<!doctype html><html><body>{body}</body></html>")


def scene(size, seed):
    """A picture of a few large shapes, so that a resized or re-encoded copy keeps its
    fingerprint and another seed gives another one."""
    width, height = size
    picture = Image.new("RGB", size, ((seed * 70) % 256, 60, 200 - seed * 40))
    draw = ImageDraw.Draw(picture)
    for k in range(4):
        x = (seed * 37 + k * 53) % 70 / 100
        y = (seed * 23 + k * 41) % 70 / 100
        draw.rectangle([x * width, y * height, (x + 0.3) * width, (y + 0.3) * height],
                       fill=((k * 90 + seed * 50) % 256, (k * 40) % 256, (255 - k * 60) % 256))
    return picture


def make_known_site(root, mine):
    """A page of three pictures: one the user keeps at half size in `mine`, a thumbnail whose
    original sits beside it, and one the user has never had."""
    big = scene((1200, 900), 1)
    big.save(os.path.join(root, "big.jpg"), quality=90)
    big.resize((600, 450), Image.LANCZOS).save(os.path.join(mine, "IMG_0042.jpg"), quality=60)
    kite = scene((1200, 800), 2)
    kite.save(os.path.join(root, "kite.jpg"), quality=90)
    kite.resize((300, 200), Image.LANCZOS).save(os.path.join(root, "kite-300x200.jpg"), quality=80)
    scene((400, 400), 3).save(os.path.join(root, "other.png"))
    body = "".join(f'<img src="{name}">' for name in ("big.jpg", "kite-300x200.jpg", "other.png"))
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write(f"<!doctype html><html><body>{body}</body></html>")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def make_slow_site(root, count):
    """`count` small pictures of distinct colours on one page, served by SlowHandler."""
    for index in range(count):
        Image.new("RGB", (64, 48), (index * 4 % 256, 255 - index * 4 % 256, 90)).save(
            os.path.join(root, f"p{index:03}.png"))
    body = "".join(f'<img src="p{index:03}.png">' for index in range(count))
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write(f"<!doctype html><html><body>{body}</body></html>")


class SlowHandler(QuietHandler):
    """A slow site (50 ms an answer) that asks the downloads, not the browser, to slow down:
    every 7th picture request answers 429 with Retry-After: 1."""
    lock = threading.Lock()
    requests = 0

    def do_GET(self):
        time.sleep(0.05)
        if "/slow/p" in self.path and "Sec-Fetch-Mode" not in self.headers:
            with SlowHandler.lock:
                SlowHandler.requests += 1
                refuse = SlowHandler.requests % 7 == 0
            if refuse:
                self.send_response(429)
                self.send_header("Retry-After", "1")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        super().do_GET()


def serve(root):
    handler = functools.partial(SlowHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def find_dialog(title, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                             capture_output=True, text=True).stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.3)
    raise AssertionError(f"no dialog titled {title}")


def dialog_open(window):
    return subprocess.run(["xdotool", "getwindowname", window], capture_output=True).returncode == 0 and \
        window in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                 capture_output=True, text=True).stdout.split()


def answer_dialog(title, path, replace_name=False):
    """Types a path into a GTK file dialog and confirms it, as a user would."""
    window = find_dialog(title)
    for _ in range(3):
        time.sleep(1)
        # Without a window manager nobody hands the dialog the keyboard: focus it. In a folder
        # dialog, typing "/" opens the location field; in a save dialog the name field has
        # the focus with the proposed name, which the path replaces.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
        subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300"], check=True)
        if replace_name:
            subprocess.run(["xdotool", "key", "--window", window, "ctrl+a"], check=True)
        subprocess.run(["xdotool", "type", "--window", window, "--delay", "30", path], check=True)
        time.sleep(0.7)
        subprocess.run(["xdotool", "key", "--window", window, "Return"], check=True)
        deadline = time.time() + 5
        while time.time() < deadline and dialog_open(window):
            time.sleep(0.3)
        if not dialog_open(window):
            return
    raise AssertionError(f"the dialog {title} did not take {path}")


def wait_until(predicate, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.5)
    shot = os.path.join(tempfile.gettempdir(), "journey-failure.png")
    subprocess.run(["import", "-window", "root", shot])
    raise AssertionError(f"timed out: {what} (screen in {shot})")


class Journey(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.site = os.path.join(self.tmp, "site")
        os.makedirs(self.site)
        make_site(self.site)
        self.server = serve(self.site)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(self.tmp, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.tmp, "config"), GTK_USE_PORTAL="0",
                        WEBKIT_DISABLE_COMPOSITING_MODE="1")
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        self.server.shutdown()
        self.server.server_close()

    def start(self):
        self.session = Session(APP, env=self.env, timeout=170)
        self.session.wait_for("return document.querySelector('[role=tablist]') !== null", 60)

    def text(self):
        return self.session.script("return document.body.innerText")

    def click_button(self, label):
        found = self.session.script(
            "const b = [...document.querySelectorAll('button')].find("
            "  x => x.textContent.trim().startsWith(arguments[0]) && !x.disabled);"
            "if (b) b.click(); return !!b;", label)
        self.assertTrue(found, f"no enabled button {label}")

    def type_into(self, selector, text):
        element = self.session.call("POST", "/element", {"using": "css selector", "value": selector})
        element_id = next(iter(element.values()))
        self.session.call("POST", f"/element/{element_id}/clear", {})
        self.session.call("POST", f"/element/{element_id}/value", {"text": text})

    def download_into(self, name, count):
        """Downloads the selection into a new folder through the folder dialog; the saved names."""
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder)
        self.click_button(f"Download {count}")
        answer_dialog("Choose a folder", folder)
        self.console_seen = set()

        def saved():
            # The console's download lines go when the download ends; keep what it showed.
            self.console_seen.update(self.session.script(
                "const c = document.querySelector('[data-testid=console-body]');"
                "return c ? c.innerText.split('\\n') : []"))
            return sorted(os.listdir(folder)) if len(os.listdir(folder)) == count else None

        files = wait_until(saved, 120, f"{count} files saved")
        return folder, files

    def count_line(self):
        return self.session.script(
            "const c = document.querySelector('[data-testid=count-line]'); return c ? c.textContent : ''")

    def test_keeps_pictures_by_measured_size(self):
        measured = os.path.join(self.site, "measured")
        os.makedirs(measured)
        make_measured_site(measured)
        self.start()
        s = self.session
        s.script("document.querySelector('[aria-label=\"Show browser\"]').click()")
        self.type_into('input[placeholder^="Paste a URL"]', f"{self.base}/measured/index.html\ue007")
        wait_until(lambda: self.count_line() == "5 images", 180, "five pictures found")
        facts = lambda: s.script(  # noqa: E731
            "return [...document.querySelectorAll('[data-testid=card]')].map(c => c.textContent)")
        wait_until(lambda: not any("pending" in card for card in facts()), 60, "every picture measured")
        self.assertTrue(any("1600 × 900" in card and "not .jpg" in card for card in facts()), facts())

        s.script("[...document.querySelectorAll('button')].find(b => b.textContent === 'Exact size').click()")
        self.type_into(".exact-field input[type=number]", "800")
        wait_until(lambda: self.count_line().startswith("3 of 5"), 20, "only the wide ones")
        self.type_into('input[placeholder="*thumb*"]', "*thumb*")
        s.script("document.querySelector('.exact-not').click()")
        wait_until(lambda: self.count_line().startswith("2 of 5"), 20, "thumbnails dropped")
        s.script("[...document.querySelectorAll('button[aria-pressed]')].find(b => b.textContent === 'Size').click()")
        order = wait_until(lambda: s.script(
            "return [...document.querySelectorAll('[data-testid=card] .card-name')].map(n => n.textContent)"),
            20, "the cards in order")
        self.assertEqual(order, ["photo.jpg", "wide.jpg"])

        # "Select all" takes hidden pictures too: the user picks the two shown.
        s.script("document.querySelectorAll('[data-testid=card]').forEach(c => c.click())")
        folder, files = self.download_into("kept", 2)
        self.assertEqual(sorted(name.split("_", 1)[1] for name in files), ["photo.jpg", "wide.jpg"])
        for name in files:
            with open(os.path.join(folder, name), "rb") as saved, \
                    open(os.path.join(measured, name.split("_", 1)[1]), "rb") as original:
                self.assertEqual(saved.read(), original.read())

    def open_tab(self, label):
        self.session.script(
            "[...document.querySelectorAll('[role=tab]')].find(t => t.textContent.includes(arguments[0])).click()",
            label)

    def card_texts(self):
        return self.session.script(
            "return Object.fromEntries([...document.querySelectorAll('[data-testid=card]')]"
            "  .map(c => [c.querySelector('.card-name').textContent, c.textContent]))")

    def extract(self, address, line):
        self.open_tab("Extract")
        self.type_into('input[placeholder^="Paste a URL"]', address + "\ue007")
        wait_until(lambda: self.count_line() == line, 180, line)

    def test_knows_what_the_user_has_and_takes_originals(self):
        known = os.path.join(self.site, "known")
        mine = os.path.join(self.tmp, "my-pictures", "holiday")
        os.makedirs(known)
        os.makedirs(mine)
        make_known_site(known, mine)
        self.start()
        s = self.session
        s.script("document.querySelector('[aria-label=\"Show browser\"]').click()")

        # Settings: watch the picture folder, and download over four connections.
        self.open_tab("Settings")
        self.click_button("Add folder")
        answer_dialog("Choose a folder", os.path.dirname(mine))
        wait_until(lambda: "my-pictures" in self.text(), 30, "the folder watched")
        self.click_button("Scan now")
        wait_until(lambda: "1 pictures" in self.text(), 60, "the folder scanned")
        self.choose("settings-connections", "4")

        # The half-size re-encoded copy is recognised; hiding it leaves two.
        self.extract(f"{self.base}/known/index.html", "3 images")
        self.click_button("Check pictures against my library")
        wait_until(lambda: "In library" in self.card_texts().get("big.jpg", ""), 120, "big.jpg in the library")
        self.assertIn("holiday/IMG_0042.jpg", self.card_texts()["big.jpg"])
        self.assertNotIn("In library", self.card_texts()["other.png"])
        s.script("[...document.querySelectorAll('.library-toggle')].find(l => l.textContent.includes("
                 "'Hide what I have')).querySelector('input').click()")
        wait_until(lambda: self.count_line().startswith("2 of 3"), 20, "what the user has hidden")

        # The thumbnail's original is found, shown, and downloaded in its place.
        self.click_button("Find originals")
        wait_until(lambda: "300 × 200 → 1200 × 800" in self.card_texts().get("kite-300x200.jpg", ""), 120,
                   "the kite's original found")
        s.script("[...document.querySelectorAll('.originals-toggle input')].forEach(i => i.click())")
        s.script("document.querySelectorAll('[data-testid=card]').forEach(c => c.click())")
        folder, files = self.download_into("rest", 2)
        self.assertEqual([name.split("_", 1)[1] for name in files], ["kite.jpg", "other.png"])
        with open(os.path.join(folder, files[0]), "rb") as saved, open(os.path.join(known, "kite.jpg"), "rb") as big:
            self.assertEqual(saved.read(), big.read())

        # A second extraction of the site knows everything at once, without a check: the
        # saves by address or by the fingerprint kept for the thumbnail, the folder's copy by
        # picture. With "Hide what I have" still on, nothing is left to show.
        wait_until(lambda: s.script(
            "return [...document.querySelectorAll('button')].some(b => b.textContent.startsWith('Export') && !b.disabled)"),
            60, "download finished")
        self.extract(f"{self.base}/known/index.html#again", "0 of 3 images")
        s.script("[...document.querySelectorAll('.library-toggle')].find(l => l.textContent.includes("
                 "'Hide what I have')).querySelector('input').click()")
        wait_until(lambda: len(self.card_texts()) == 3, 20, "every picture shown again")
        marks = self.card_texts()
        self.assertTrue(all("In library" in text for text in marks.values()), marks)
        self.assertIn("rest/", marks["other.png"])
        self.assertIn("rest/", marks["kite-300x200.jpg"])

    def choose(self, field, value):
        self.open_tab("Settings")
        # Chosen again until the view, once drawn, shows the choice.
        wait_until(lambda: self.session.script(
            "const field = document.getElementById(arguments[0]);"
            "if (!field) return false;"
            "if (field.value !== arguments[1]) {"
            "  field.value = arguments[1]; field.dispatchEvent(new Event('change', {bubbles: true})); return false;"
            "}"
            "return true;", field, value), 20, f"{field} set to {value}")

    def export_zip(self, name):
        archive = os.path.join(self.tmp, name)
        self.click_button("Export")
        self.click_button("Download as ZIP")
        answer_dialog("Save", archive, replace_name=True)
        wait_until(lambda: self.export_enabled() and zipfile.is_zipfile(archive), 120, f"{name} written")
        with zipfile.ZipFile(archive) as z:
            return [(entry, z.read(entry)) for entry in z.namelist()]

    def export_enabled(self):
        return self.session.script(
            "return [...document.querySelectorAll('button')].some(b => b.textContent.startsWith('Export') && !b.disabled)")

    def test_downloads_over_six_connections_as_one_would(self):
        slow = os.path.join(self.site, "slow")
        os.makedirs(slow)
        make_slow_site(slow, 60)
        self.start()
        self.session.script("document.querySelector('[aria-label=\"Show browser\"]').click()")
        saved = {}
        for connections in ("6", "1"):
            self.choose("settings-connections", connections)
            self.extract(f"{self.base}/slow/index.html#{connections}", "60 images")
            self.click_button("Select all")
            folder, files = self.download_into(f"at-{connections}", 60)
            wait_until(self.export_enabled, 120, "download finished")
            contents = []
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    contents.append((name, f.read()))
            saved[connections] = (contents, self.export_zip(f"at-{connections}.zip"))
            if connections == "6":
                self.assertIn(f"127.0.0.1:{self.server.server_address[1]}: slowing to 1 at a time (429)",
                              self.console_seen)
        self.assertEqual(saved["6"], saved["1"])
        self.assertEqual([name for name, _ in saved["6"][1]], [f"{n:04}_p{n - 1:03}.png" for n in range(1, 61)])

    def test_extract_keep_and_find_again(self):
        self.start()
        s = self.session
        # Headless crawl: the switch shows the browser by default.
        s.script("document.querySelector('[aria-label=\"Show browser\"]').click()")
        self.type_into('input[placeholder^="Paste a URL"]', f"{self.base}/index.html\ue007")
        wait_until(lambda: "4" in self.count_line(), 180, "four pictures found")

        self.type_into('input[placeholder^="Search"]', "photo")
        wait_until(lambda: self.count_line().startswith("2"), 20, "search narrows to two")
        self.click_button("× Clear filters")
        wait_until(lambda: self.count_line().startswith("4"), 20, "filters cleared")

        self.click_button("Remove duplicates")
        wait_until(lambda: self.count_line().startswith("3"), 120, "the smaller copy removed")
        self.click_button("Select all")

        folder, files = self.download_into("saved", 3)
        self.assertIn("0001_photo.jpg", files)
        with open(os.path.join(folder, "0001_photo.jpg"), "rb") as saved, \
                open(os.path.join(self.site, "photo.jpg"), "rb") as original:
            self.assertEqual(saved.read(), original.read())

        archive = os.path.join(self.tmp, "pictures.zip")
        wait_until(lambda: s.script(
            "return [...document.querySelectorAll('button')].some(b => b.textContent.startsWith('Export') && !b.disabled)"),
            60, "download finished")
        self.click_button("Export")
        self.click_button("Download as ZIP")
        answer_dialog("Save", archive, replace_name=True)
        wait_until(lambda: os.path.exists(archive) and zipfile.is_zipfile(archive), 60, "archive written")
        wait_until(lambda: len(zipfile.ZipFile(archive).namelist()) == 3, 30, "archive finished")
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), files)

        table = os.path.join(self.tmp, "urls.csv")
        wait_until(lambda: s.script(
            "return [...document.querySelectorAll('button')].some(b => b.textContent.startsWith('Export') && !b.disabled)"),
            60, "archive finished on the page")
        self.click_button("Export")
        self.click_button("URLs as CSV")
        answer_dialog("Save", table, replace_name=True)
        wait_until(lambda: os.path.exists(table), 30, "CSV written")
        with open(table, newline="") as f:
            rows = list(csv.reader(io.StringIO(f.read())))
        self.assertEqual(len(rows), 4)
        self.assertIn(f"{self.base}/photo.jpg", [cell for row in rows for cell in row])

        host = f"127.0.0.1:{self.server.server_address[1]}"
        s.script("[...document.querySelectorAll('[role=tab]')].find(t => t.textContent.includes('History')).click()")
        wait_until(lambda: host in self.text(), 20, "the site in History")

        s.close()
        self.session = None
        self.start()
        self.session.script(
            "[...document.querySelectorAll('[role=tab]')].find(t => t.textContent.includes('History')).click()")
        wait_until(lambda: host in self.text(), 30, "the site in History after a restart")


if __name__ == "__main__":
    unittest.main(verbosity=2)
