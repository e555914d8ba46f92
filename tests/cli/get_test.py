#!/usr/bin/python3
"""glimmerdock-get end to end: the built executable crawls a local site with the real extractor
sidecar and Debian's /usr/bin/chromium, then lists or saves its pictures. Each test is one
CTest test.

usage: get_test.py GLIMMERDOCK_GET GetTest.test_name
"""

import http.server
import io
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from PIL import Image

GET = sys.argv.pop(1)
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# name: (size, format). Two copies of one picture at two sizes, for --dedupe.
PICTURES = {
    "wide.jpg": ((1200, 800), "JPEG"),
    "wide-300x200.jpg": ((300, 200), "JPEG"),
    "square.png": ((400, 400), "PNG"),
    "icon.gif": ((32, 32), "GIF"),
    "photo.webp": ((900, 600), "WEBP"),
    # A thumbnail whose address names square.png as its original, but shows another picture.
    "square-100x100.png": ((100, 100), "PNG"),
}


def picture_bytes(size, kind, seed):
    # A coarse grid of random shades, enlarged: copies of one grid at two sizes share a
    # fingerprint, grids of two seeds do not.
    shades = random.Random(seed)
    grid = Image.new("RGB", (9, 8))
    grid.putdata([(shades.randrange(256), shades.randrange(256), shades.randrange(256)) for _ in range(72)])
    out = io.BytesIO()
    grid.resize(size, Image.NEAREST).save(out, kind)
    return out.getvalue()


def make_bodies():
    # Both "wide" pictures show one grid.
    return {name: picture_bytes(size, kind, 0 if name.startswith("wide") else seed)
            for seed, (name, (size, kind)) in enumerate(PICTURES.items())}


BODIES = make_bodies()


def page(images, links=()):
    tags = "".join(f'<img src="{src}">' for src in images)
    anchors = "".join(f'<a href="{href}">{href}</a>' for href in links)
    return f"<!doctype html><html><body>{tags}{anchors}</body></html>".encode()


PAGES = {
    "/": page(["wide.jpg", "square.png", "icon.gif"], ["more.html"]),
    "/more.html": page(["photo.webp", "wide-300x200.jpg"]),
    "/failing.html": page(["wide.jpg", "gone/missing.jpg"]),
    "/slow.html": page(["square.png", "slow/late.jpg"]),
    "/hang.html": b"<!doctype html><html><body><img src='hang/forever.jpg'>",
    "/thumbs.html": page(["wide-300x200.jpg", "square-100x100.png", "icon.gif"]),
    # wide.jpg at a new address.
    "/moved.html": page(["moved/wide.jpg", "photo.webp"]),
}


class Site(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.slow_started = threading.Event()
        self.release = threading.Event()

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.server_port


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        name = path.lstrip("/")
        if path in PAGES:
            return self.send(200, "text/html", PAGES[path])
        if path.startswith("/moved/"):
            name = name[len("moved/"):]
        if name in BODIES:
            return self.send(200, "image/" + name.rsplit(".", 1)[1], BODIES[name])
        # The downloads present a browser's user agent too; only a browser sends fetch metadata.
        browser = "Sec-Fetch-Mode" in self.headers
        # Pictures the browser sees but the downloads do not find any more.
        if path.startswith("/gone/"):
            return self.send(200, "image/png", BODIES["square.png"]) if browser else self.send(404, "text/plain", b"gone")
        if path.startswith("/slow/") and browser:
            return self.send(200, "image/jpeg", BODIES["wide.jpg"])
        if path.startswith("/slow/") or path.startswith("/hang/"):
            # Half a picture, then nothing until the test ends: /slow/ only for the downloads,
            # /hang/ for the browser too.
            body = BODIES["wide.jpg"]
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.server.slow_started.set()
            self.server.release.wait(60)
            return
        self.send(404, "text/plain", b"not found")


def process_group_members(pgid):
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == pgid:
            members.append(int(entry))
    return members


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


class GetTest(unittest.TestCase):
    def setUp(self):
        self.site = Site()
        threading.Thread(target=self.site.serve_forever, daemon=True).start()
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.addCleanup(self.site.server_close)
        self.addCleanup(self.site.shutdown)
        self.addCleanup(self.site.release.set)
        self.work = self.home.name
        self.env = dict(os.environ, HOME=self.work, XDG_DATA_HOME=os.path.join(self.work, "data"))
        self.env.pop("NO_COLOR", None)

    def get(self, *args, path="/"):
        return subprocess.run([GET, *args, self.site.base + path], cwd=self.work, env=self.env,
                              capture_output=True, text=True, timeout=240)

    def start(self, *args, path="/"):
        return subprocess.Popen([GET, *args, self.site.base + path], cwd=self.work, env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def history(self):
        path = os.path.join(self.work, "data", "glimmerdock", "history.json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)

    def url(self, name):
        return self.site.base + "/" + name

    def test_list_prints_every_address_and_records_the_run(self):
        result = self.get("--list", "-p", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(),
                         [self.url(n) for n in ["wide.jpg", "square.png", "icon.gif", "photo.webp",
                                                "wide-300x200.jpg"]])
        self.assertIn("Listed 5 of 5 pictures found", result.stderr)
        self.assertNotIn("[sidecar stderr]", result.stderr)
        self.assertNotIn("\x1b", result.stderr)
        [entry] = self.history()
        self.assertEqual((entry["url"], entry["image_count"]), (self.site.base + "/", 5))

    def test_options_narrow_as_the_page_does(self):
        cases = [
            (["--type", "png,gif"], ["square.png", "icon.gif"]),
            (["--min-width", "900"], ["wide.jpg", "photo.webp"]),
            (["--min-width", "300", "--min-height", "300"], ["wide.jpg", "square.png", "photo.webp"]),
            (["--min-size", "%d" % (len(BODIES["square.png"]) + 1)],
             [n for n in PICTURES if len(BODIES[n]) > len(BODIES["square.png"])]),
            (["--match", "*.JPG", "--match", "icon"], ["wide.jpg", "icon.gif", "wide-300x200.jpg"]),
            (["--exclude", "*-300x200.*", "--exclude", "ICON"], ["wide.jpg", "square.png", "photo.webp"]),
            (["--dedupe"], ["wide.jpg", "square.png", "icon.gif", "photo.webp"]),
        ]
        order = ["wide.jpg", "square.png", "icon.gif", "photo.webp", "wide-300x200.jpg"]
        for options, kept in cases:
            with self.subTest(options=options):
                result = self.get("--list", "--no-history", "-p", "2", *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                expected = [self.url(n) for n in order if n in kept]
                self.assertEqual(result.stdout.splitlines(), expected)

    def test_folder_holds_whole_pictures_under_their_names(self):
        names = ["01-wide.jpg", "02-square.png", "03-icon.gif", "04-photo.webp", "05-wide-300x200.jpg"]
        for folder, options in (("at-once", ["--connections", "4", "--per-site", "3"]), ("pictures", [])):
            with self.subTest(options=options):
                result = self.get("-p", "2", "-o", folder, "--names", "{n:00}-{name}.{ext}", "--no-history",
                                  *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(sorted(os.listdir(os.path.join(self.work, folder))), sorted(names))
                for name in names:
                    with open(os.path.join(self.work, folder, name), "rb") as f:
                        self.assertEqual(f.read(), BODIES[name[3:]], name)
                self.assertIn("Saved 5 of 5 pictures into " + folder, result.stderr)
        self.assertIsNone(self.history())
        again = self.get("-p", "2", "-o", "pictures", "--names", "{n:00}-{name}.{ext}", "--no-history")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("Saved 0 of 5 pictures into pictures (5 skipped, 0 failed)", again.stderr)

    def test_default_folder_is_named_after_the_host(self):
        result = self.get("-p", "1", "--type", "png", "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(os.listdir(os.path.join(self.work, "127.0.0.1")), ["0001_square.png"])

    def test_zip_holds_the_pictures(self):
        result = self.get("-p", "2", "--zip", "site.zip", "--exclude", "*.gif")
        self.assertEqual(result.returncode, 0, result.stderr)
        with zipfile.ZipFile(os.path.join(self.work, "site.zip")) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.namelist(),
                             ["0001_wide.jpg", "0002_square.png", "0003_photo.webp", "0004_wide-300x200.jpg"])
            self.assertEqual(archive.read("0003_photo.webp"), BODIES["photo.webp"])

    def test_json_describes_each_picture_and_ends_with_a_summary(self):
        result = self.get("--json", "--no-history", "-o", "out", path="/failing.html")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual(lines[0], {"url": self.url("wide.jpg"), "file": "out/0001_wide.jpg", "width": 1200,
                                    "height": 800, "bytes": len(BODIES["wide.jpg"]), "format": "jpeg",
                                    "outcome": "saved"})
        self.assertEqual((lines[1]["url"], lines[1]["outcome"], lines[1]["width"]),
                         (self.url("gone/missing.jpg"), "failed", None))
        self.assertEqual(lines[2], {"summary": {
            "url": self.site.base + "/failing.html", "pages": 1, "found": 2, "kept": 2, "saved": 1,
            "skipped": 0, "failed": 1, "destination": "out", "interrupted": False}})
        self.assertIn("FAIL", result.stderr)

    def test_the_library_leaves_out_what_was_saved(self):
        first = self.get("-p", "1", "-o", "kept", "--type", "jpg,png", "--no-history")
        self.assertEqual(first.returncode, 0, first.stderr)

        def listed(*options, path="/"):
            result = self.get("--list", "--no-history", "-p", "1", *options, path=path)
            self.assertEqual(result.returncode, 0, result.stderr)
            return [line.rsplit("/", 1)[1] for line in result.stdout.splitlines()]

        everything = ["wide.jpg", "square.png", "icon.gif"]
        self.assertEqual(listed(), everything)
        self.assertEqual(listed("--skip-have"), ["icon.gif"])
        self.assertEqual(listed("--new-only"), ["icon.gif"])
        # The site moved a saved picture to a new address: its fingerprint still knows it.
        self.assertEqual(listed("--new-only", path="/moved.html"), ["photo.webp"])
        # Saves without remembering leave the library as it was.
        self.assertEqual(self.get("-p", "1", "-o", "forgotten", "--no-remember", "--no-history").returncode, 0)
        self.assertEqual(listed("--new-only"), ["icon.gif"])

        # A save the user deleted is asked for again, but it is not new.
        os.remove(os.path.join(self.work, "kept", "0001_wide.jpg"))
        self.assertEqual(listed("--skip-have"), ["wide.jpg", "icon.gif"])
        self.assertEqual(listed("--new-only"), ["icon.gif"])

        # Saving with --skip-have counts what the library has as skipped.
        result = self.get("--json", "--skip-have", "-p", "1", "-o", "again", "--no-history")
        self.assertEqual(result.returncode, 0, result.stderr)
        outcomes = [(line.get("url", "").rsplit("/", 1)[-1], line.get("outcome"))
                    for line in map(json.loads, result.stdout.splitlines())]
        self.assertEqual(outcomes, [("wide.jpg", "saved"), ("square.png", "skipped"), ("icon.gif", "saved"),
                                    ("", None)])
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "again"))), ["0001_wide.jpg", "0003_icon.gif"])
        self.assertEqual(listed("--new-only"), [])

    def test_originals_replace_resized_copies_only_when_proven(self):
        result = self.get("--json", "--originals", "--no-history", "-o", "out", path="/thumbs.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual([(line["url"], line["thumbnail"], line["file"], line["width"]) for line in lines[:-1]],
                         [(self.url("wide.jpg"), self.url("wide-300x200.jpg"), "out/0001_wide.jpg", 1200),
                          (self.url("square-100x100.png"), None, "out/0002_square-100x100.png", 100),
                          (self.url("icon.gif"), None, "out/0003_icon.gif", 32)])
        with open(os.path.join(self.work, "out", "0001_wide.jpg"), "rb") as f:
            self.assertEqual(f.read(), BODIES["wide.jpg"])
        self.assertIn("found the original of 1 of 3 pictures", result.stderr)

    def test_exit_codes(self):
        blocker = os.path.join(self.work, "a-file")
        open(blocker, "w").close()
        cases = [
            ("a start page that fails", ["--list"], "/nothing-here.html", 3, "the server answered HTTP 404"),
            ("no browser", ["--list", "--browser", "/nonexistent/chromium"], "/", 3, "is not installed"),
            ("a folder that cannot be written", ["-o", os.path.join(blocker, "sub")], "/", 3,
             "cannot write into " + os.path.join(blocker, "sub")),
            ("a usage error", ["--pages", "0"], "/", 2,
             "option --pages: expected a whole number from 1 to 50, got '0'\n"
             "Try 'glimmerdock-get --help' for more information.\n"),
        ]
        for name, options, path, status, text in cases:
            with self.subTest(name):
                result = self.get("--no-history", *options, path=path)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(text, result.stderr)
                self.assertEqual(result.stdout, "")
        if os.geteuid() != 0:  # permissions do not bind root
            locked = os.path.join(self.work, "locked")
            os.mkdir(locked, 0o555)
            result = self.get("--no-history", "-o", locked)
            self.assertEqual(result.returncode, 3, result.stderr)

    def interrupt(self, process, signals, after):
        """Waits for `after`, sends SIGINT `signals` times and answers the exit status, the
        seconds it took to end after the first, and the sidecar's process group."""
        deadline = time.monotonic() + 120
        while not after() and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.05)
        self.assertIsNone(process.poll(), "ended before it could be interrupted")
        sidecars = children_of(process.pid)
        groups = {os.getpgid(pid) for pid in sidecars if os.path.exists(f"/proc/{pid}")}
        sent = time.monotonic()
        for _ in range(signals):
            process.send_signal(signal.SIGINT)
            time.sleep(0.1)
        process.communicate(timeout=30)
        took = time.monotonic() - sent
        time.sleep(0.3)  # the killed group is reaped by then
        for group in groups:
            self.assertEqual(process_group_members(group), [], "a browser process is left")
        return process.returncode, took

    def test_ctrl_c_during_the_crawl_stops_the_browser(self):
        process = self.start("--list", "--no-history", path="/hang.html")
        status, took = self.interrupt(process, 1, lambda: self.site.slow_started.is_set())
        self.assertEqual(status, 130)
        self.assertLess(took, 2.0)

    def test_ctrl_c_during_a_download_leaves_no_partial_file(self):
        for signals in (1, 2):
            for option, name in (("-o", "saved"), ("--zip", "saved.zip")):
                with self.subTest(signals=signals, mode=option):
                    # Each case in a folder of its own, so that one failing leaves the next alone.
                    case = os.path.join(self.work, f"{signals}{option}")
                    os.mkdir(case)
                    self.site.slow_started.clear()
                    process = self.start("--no-history", option, os.path.join(case, name), path="/slow.html")
                    status, took = self.interrupt(process, signals, self.site.slow_started.is_set)
                    self.assertEqual(status, 130)
                    self.assertLess(took, 2.0)
                    leftovers = os.listdir(case)
                    if option == "-o":
                        self.assertEqual(leftovers, ["saved"])
                        self.assertEqual(os.listdir(os.path.join(case, "saved")), ["0001_square.png"])
                    else:
                        self.assertIn(leftovers, ([], ["saved.zip"]))
                        if leftovers:
                            with zipfile.ZipFile(os.path.join(case, "saved.zip")) as archive:
                                self.assertEqual(archive.namelist(), ["0001_square.png"])

    def test_help_and_version_go_to_standard_output(self):
        for option, text in (("--help", "usage: glimmerdock-get [options] URL"), ("--version", "glimmerdock-get ")):
            result = subprocess.run([GET, option], capture_output=True, text=True, timeout=30)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertTrue(result.stdout.startswith(text), result.stdout)

    def test_manual_and_completion_name_every_option(self):
        manual = os.path.join(SOURCE, "packaging", "glimmerdock-get.1.in")
        rendered = subprocess.run(["man", "--warnings", "-l", manual], capture_output=True, text=True,
                                  env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat"), timeout=60)
        self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
        help_text = subprocess.run([GET, "--help"], capture_output=True, text=True, timeout=30).stdout
        options = sorted({word.rstrip(",") for word in help_text.split() if word.startswith("--")
                          and len(word) > 2} | {"-p", "-o", "-q", "-v"})
        with open(os.path.join(SOURCE, "packaging", "glimmerdock-get.bash-completion")) as f:
            completion = f.read()
        with open(manual) as f:
            source = f.read().replace("\\-", "-")
        spelled = re.compile(r"(?<![\w-])--?[a-z][a-z-]*")
        self.assertLessEqual(set(options), set(spelled.findall(completion)))
        self.assertLessEqual(set(options), set(spelled.findall(source)))


if __name__ == "__main__":
    unittest.main()
