"""HTTP server for the measuring tests and benchmark. Listens on COUNT ports of 127.0.0.1
and prints them, separated by blanks, on the first line of standard output.

Usage: probe_server.py IMAGE_DIR [COUNT]

  /range/NAME          the file, honouring a single Range (206 with Content-Range; 416 with
                       "bytes */SIZE" when the range starts past the end)
  /plain/NAME          the file whole with Content-Length, whatever the Range
  /refuse/NAME         416 to any Range request; the file whole without one
  /unsized/NAME        the file whole, no Content-Length, the connection closed at its end
  /guarded/NAME        the file whole; a missing one redirects (302) to the sign-in page
  /login               a sign-in page (HTML)
  /lying/TOTAL/NAME    the first 64 KiB as 206 with a Content-Range naming TOTAL as the size
  /status/CODE         an empty answer with that status
NAME may name a file in a subfolder (/plain/gallery/thumbs/cat.jpg); a missing file is a 404.
  /stats               JSON: the most requests served at once, overall and per port, and
                       per path the Range headers received in order
Every path takes ?delay=MS, waited before answering.
"""
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_http import serve  # noqa: E402

IMAGE_DIR = sys.argv[1]
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 1
lock = threading.Lock()
active = {"all": 0}
most = {"all": 0}
ranges = {}
cache = {}


def image(parts):
    """The file under IMAGE_DIR that the path parts name, or None."""
    if any(part in ("", ".", "..") for part in parts):
        return None
    name = os.path.join(IMAGE_DIR, *parts)
    if name not in cache:
        if not os.path.isfile(name):
            return None
        with open(name, "rb") as f:
            cache[name] = f.read()
    return cache[name]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out in separate writes: without this, a kept-alive connection's next
    # answer waits for the client's delayed acknowledgement (about 40 ms), which real servers
    # avoid the same way.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def handle(self):
        # The client drops a connection as soon as it knows a picture's size.
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def answer(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        try:
            for at in range(0, len(body), 65536):
                self.wfile.write(body[at:at + 65536])
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def do_GET(self):
        port = str(self.server.server_address[1])
        url = urllib.parse.urlsplit(self.path)
        parts = [urllib.parse.unquote(p) for p in url.path.split("/")[1:]]
        if parts == ["stats"]:
            with lock:
                body = json.dumps({"most": most, "ranges": ranges}).encode()
            self.answer(200, body)
            return
        with lock:
            for key in ("all", port):
                active[key] = active.get(key, 0) + 1
                most[key] = max(most.get(key, 0), active[key])
            ranges.setdefault(url.path, []).append(self.headers.get("Range"))
        try:
            delay = urllib.parse.parse_qs(url.query).get("delay")
            if delay:
                time.sleep(int(delay[0]) / 1000)
            self.route(parts)
        finally:
            with lock:
                for key in ("all", port):
                    active[key] -= 1

    def route(self, parts):
        kind = parts[0]
        if kind == "status":
            self.answer(int(parts[1]))
            return
        if kind == "login":
            self.answer(200, b"<!DOCTYPE html><html><body><form>Sign in</form></body></html>",
                        headers=[("X-Page", "sign-in")])
            return
        if kind == "lying":
            body = (image(parts[2:]) or b"")[:65536]
            self.answer(206, body,
                        headers=[("Content-Range", "bytes 0-%d/%s" % (len(body) - 1, parts[1]))])
            return
        body = image(parts[1:])
        if body is None:
            if kind == "guarded":
                self.answer(302, headers=[("Location", "/login")])
            else:
                self.answer(404)
            return
        wanted = self.headers.get("Range")
        if kind in ("plain", "guarded"):
            self.answer(200, body)
        elif kind == "unsized":
            self.answer(200, body, length=False)
        elif kind == "refuse":
            if wanted:
                self.answer(416, headers=[("Content-Range", "bytes */%d" % len(body))])
            else:
                self.answer(200, body)
        elif kind == "range":
            match = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted or "")
            if not match:
                self.answer(200, body)
                return
            first = int(match.group(1))
            last = min(int(match.group(2)) if match.group(2) else len(body) - 1, len(body) - 1)
            if first >= len(body):
                self.answer(416, headers=[("Content-Range", "bytes */%d" % len(body))])
                return
            self.answer(206, body[first:last + 1],
                        headers=[("Content-Range", "bytes %d-%d/%d" % (first, last, len(body)))])
        else:
            self.answer(404)


serve(Handler, COUNT)
