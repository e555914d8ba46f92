#!/usr/bin/env python3
"""The real application window under Xvfb: title, size, centring, minimum size, the
embedded page painted, and a clean exit when the window is closed."""

import ctypes
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

APP = sys.argv.pop(1)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webdriver import Session  # noqa: E402


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=60).stdout


def find_window(deadline, pid):
    # By process: a window of an earlier test's application may still be closing.
    while time.time() < deadline:
        ids = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Glimmerdock$").split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    return None


def geometry(window, timeout=30):
    """The window's placement once the X server reports it as viewable."""
    deadline = time.time() + timeout
    while True:
        info = run("xwininfo", "-id", window)
        values = {}
        for line in info.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        if "IsViewable" in info and len(values) == 4:
            return values
        if time.time() > deadline:
            raise AssertionError(f"window {window} never became viewable: {info!r}")
        time.sleep(0.3)


def request_close(window):
    """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def screen_size():
    for line in run("xwininfo", "-root").splitlines():
        line = line.strip()
        if line.startswith("Width:"):
            width = int(line.split(":")[1])
        if line.startswith("Height:"):
            height = int(line.split(":")[1])
    return width, height


class RealWindow(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        # As a user starts it: on a machine without a GPU the window chooses how to paint.
        env = dict(os.environ, XDG_DATA_HOME=self.home)
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        self.log = open(os.path.join(self.home, "stderr.txt"), "w+b")
        self.app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        self.window = find_window(time.time() + 60, self.app.pid)
        self.assertIsNotNone(self.window, "the window never appeared")

    def tearDown(self):
        if self.app.poll() is None:
            self.app.kill()
            self.app.wait(10)
        self.log.close()

    def test_opens_centred_at_its_start_size_and_keeps_its_minimum_size(self):
        g = geometry(self.window)
        width, height = screen_size()
        self.assertEqual((g["Width"], g["Height"]), (900, 680))
        self.assertEqual(g["Absolute upper-left X"], (width - 900) // 2)
        self.assertEqual(g["Absolute upper-left Y"], (height - 680) // 2)
        run("xdotool", "windowsize", "--sync", self.window, "300", "200")
        time.sleep(0.5)
        g = geometry(self.window)
        self.assertGreaterEqual(g["Width"], 700)
        self.assertGreaterEqual(g["Height"], 500)

    def test_paints_the_embedded_page_and_exits_cleanly_when_closed(self):
        shot = os.path.join(self.home, "window.png")
        colours = 0
        deadline = time.time() + 60
        # The boot screen paints within a few seconds; a blank web view is one colour.
        while colours < 8 and time.time() < deadline:
            time.sleep(1)
            # A window that is gone would leave import waiting for a click on another one.
            if self.app.poll() is not None:
                self.log.seek(0)
                self.fail(f"the application ended ({self.app.returncode}): {self.log.read()[-4000:]!r}")
            if subprocess.run(["import", "-window", self.window, shot], timeout=60).returncode == 0:
                colours = int(run("identify", "-format", "%k", shot) or 0)
        self.assertGreaterEqual(colours, 8, "the page did not paint")
        request_close(self.window)
        self.assertEqual(self.app.wait(20), 0)
        self.log.seek(0)
        self.assertNotIn(b"error while running", self.log.read())


class RealBridge(unittest.TestCase):
    """Drives the real window through WebKitWebDriver."""

    def setUp(self):
        self.home = tempfile.mkdtemp()
        data = os.path.join(self.home, "data")
        os.makedirs(os.path.join(data, "glimmerdock"))
        with open(os.path.join(data, "glimmerdock", "history.json"), "w") as f:
            f.write('[{"url":"https://known.test","image_count":3,"last_extracted_at":1}]')
        # The system's default web browser, as GIO finds it, is a script that notes the address.
        self.opened = os.path.join(self.home, "opened.txt")
        apps = os.path.join(data, "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "note-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Note\n"
                    f"Exec=sh -c 'echo \"$1\" >> {self.opened}' sh %u\n"
                    "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
        config = os.path.join(self.home, "config")
        os.makedirs(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=note-browser.desktop\n"
                    "x-scheme-handler/http=note-browser.desktop\n")
        env = dict(os.environ, XDG_DATA_HOME=data, XDG_CONFIG_HOME=config, WEBKIT_DISABLE_COMPOSITING_MODE="1")
        self.session = Session(APP, env=env, timeout=170)

    def tearDown(self):
        self.session.close()

    def test_a_command_is_answered_through_the_page_bridge(self):
        reply = self.session.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.glimmerdock.postMessage("
            "  JSON.stringify({kind: 'invoke', cmd: 'get_history', args: {}})).then(done, e => done('rejected ' + e));",
            timeout=90)
        self.assertEqual(json.loads(reply)["ok"][0]["url"], "https://known.test")
        reply = self.session.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.glimmerdock.postMessage('not json').then(done, e => done('rejected ' + e));",
            timeout=90)
        self.assertIn("invalid message", json.loads(reply)["err"])
        # A kind that is no text is answered with the bridge's own failure, not a rejection.
        reply = self.session.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.glimmerdock.postMessage("
            "  JSON.stringify({kind: 5, cmd: 'get_history'})).then(done, e => done('rejected ' + e));",
            timeout=90)
        self.assertEqual(json.loads(reply), {"err": 'invalid message: "kind" is not a text'})

    def test_the_page_runs_under_a_policy_that_blocks_scripts_slipped_into_it(self):
        outcome = self.session.async_script(
            "const done = arguments[arguments.length - 1];"
            "const seen = [];"
            "document.addEventListener('securitypolicyviolation', e => seen.push(e.effectiveDirective));"
            "window.__ran = false;"
            "const s = document.createElement('script'); s.textContent = 'window.__ran = true';"
            "document.body.appendChild(s);"
            "setTimeout(() => done({ran: window.__ran, seen: seen,"
            "  rendered: document.getElementById('root').childElementCount > 0}), 500);",
            timeout=90)
        self.assertFalse(outcome["ran"])
        self.assertTrue(any(d.startswith("script-src") for d in outcome["seen"]), outcome["seen"])
        self.assertTrue(outcome["rendered"], "the page's own module script ran")

    def test_a_blank_target_link_goes_to_the_system_browser_and_the_page_stays(self):
        self.session.script(
            "const a = document.createElement('a'); a.id = 'out'; a.target = '_blank';"
            "a.href = 'https://example.test/page?q=1'; a.textContent = 'out';"
            "a.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:20px;background:#fff';"
            "document.body.appendChild(a);")
        element = self.session.call("POST", "/element", {"using": "css selector", "value": "#out"})
        element_id = next(iter(element.values()))
        self.session.call("POST", f"/element/{element_id}/click", {})
        deadline = time.time() + 30
        while not os.path.exists(self.opened) and time.time() < deadline:
            time.sleep(0.25)
        with open(self.opened) as f:
            self.assertEqual(f.read().strip(), "https://example.test/page?q=1")
        self.assertEqual(self.session.url(), "glimmerdock://app/index.html")


if __name__ == "__main__":
    unittest.main(verbosity=2)
