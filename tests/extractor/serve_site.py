"""Serves the extractor's fixture site on 127.0.0.1 and prints the port on the first line.

usage: serve_site.py SITE_DIR

- "__PORT__" in an .html file is replaced by the server's port, so that pages can link to
  http://localhost:__PORT__/ as another site.
- /img/<anything> answers with a tiny picture of the type its extension names, so that every
  image address of the fixtures loads.
- /redirect/<path> answers 302 with Location /<path>.
- /away/<path> answers 302 with Location http://localhost:<port>/<path>, another host.
- /slow/<path> waits two seconds, then serves /<path>; /hang/<path> waits twenty.
- /html-body/<anything> answers 200 with an HTML page, whatever the extension says.
- /typed-as-text/<anything> answers 200 with a picture typed text/plain.
- /named-many/<count> answers a page whose script names <count> pictures, /img/named-<i>.png.
"""

import http.server
import os
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_http import serve  # noqa: E402


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    pixels = zlib.compress(b"\x00\x10\x80\xf0\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


PNG = tiny_png()
GIF = bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b")
TYPES = {".png": "image/png", ".gif": "image/gif", ".jpg": "image/png", ".jpeg": "image/png",
         ".webp": "image/png", ".svg": "image/png", ".ico": "image/png"}


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_body(self, status, content_type, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        if path.startswith("/redirect/"):
            self.send_body(302, "text/plain", b"moved", [("Location", "/" + path[len("/redirect/"):])])
            return
        if path.startswith("/away/"):
            target = "http://localhost:%d/%s" % (self.server.server_port, path[len("/away/"):])
            self.send_body(302, "text/plain", b"moved", [("Location", target)])
            return
        if path.startswith("/html-body/"):
            self.send_body(200, "text/html", b"<!doctype html><h1>a page, not a picture</h1>")
            return
        if path.startswith("/named-many/"):
            count = int(path[len("/named-many/"):])
            names = ",".join('"/img/named-%d.png"' % i for i in range(1, count + 1))
            self.send_body(200, "text/html", ("<!doctype html><script>var pictures = [%s];</script>" % names).encode())
            return
        if path.startswith("/typed-as-text/"):
            self.send_body(200, "text/plain", PNG)
            return
        for prefix, seconds in (("/slow/", 2), ("/hang/", 20)):
            if path.startswith(prefix):
                time.sleep(seconds)
                path = "/" + path[len(prefix):]
        if path.startswith("/img/"):
            ext = os.path.splitext(path)[1].lower()
            self.send_body(200, TYPES.get(ext, "image/png"), GIF if ext == ".gif" else PNG)
            return
        if path.endswith("/"):
            path += "index.html"
        local = os.path.normpath(os.path.join(self.directory, path.lstrip("/")))
        if not local.startswith(os.path.abspath(self.directory)) or not os.path.isfile(local):
            self.send_body(404, "text/html", b"<h1>not here</h1>")
            return
        with open(local, "rb") as f:
            body = f.read()
        content_type = self.guess_type(local)
        if local.endswith(".html"):
            body = body.replace(b"__PORT__", str(self.server.server_port).encode())
            content_type = "text/html; charset=utf-8"
        self.send_body(200, content_type, body)


def main():
    directory = os.path.abspath(sys.argv[1])
    serve(lambda *a, **k: Handler(*a, directory=directory, **k))


if __name__ == "__main__":
    main()
