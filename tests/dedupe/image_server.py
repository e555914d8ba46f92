"""HTTP server for the hash_images tests. Prints its port on the first line of standard output.

Usage: image_server.py IMAGE_DIR

  /img/NAME[/ANY/TAIL]      the file NAME; the Content-Type follows the last path segment,
                            so /img/rising.png/photo.svg is a PNG sent as image/svg+xml
  /padded/NAME/SIZE         the file NAME followed by zero bytes, exactly SIZE bytes in all
  /status/CODE              an empty answer with that status
  /redirect/N/NAME          N 301 hops, then /img/NAME
  /stats                    JSON: the largest number of requests served at once, and per
                            path the request count and the last User-Agent and Referer
Every path takes ?delay=MS, waited before answering.
"""
import json
import mimetypes
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_http import serve  # noqa: E402

IMAGE_DIR = sys.argv[1]
lock = threading.Lock()
active = 0
max_active = 0
requests = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", content_type="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def read_image(self, name):
        with open(os.path.join(IMAGE_DIR, os.path.basename(name)), "rb") as f:
            return f.read()

    def do_GET(self):
        global active, max_active
        url = urllib.parse.urlsplit(self.path)
        parts = [urllib.parse.unquote(p) for p in url.path.split("/")[1:]]
        if parts == ["stats"]:
            with lock:
                body = json.dumps({"max_active": max_active, "requests": requests}).encode()
            self.send(200, body, "application/json")
            return
        with lock:
            active += 1
            max_active = max(max_active, active)
            entry = requests.setdefault(url.path, {"count": 0})
            entry["count"] += 1
            entry["user_agent"] = self.headers.get("User-Agent")
            entry["referer"] = self.headers.get("Referer")
        try:
            delay = int(urllib.parse.parse_qs(url.query).get("delay", ["0"])[0])
            time.sleep(delay / 1000)
            self.answer(parts, url.query)
        finally:
            with lock:
                active -= 1

    def answer(self, parts, query):
        kind = parts[0] if parts else ""
        if kind == "img" and len(parts) >= 2:
            content_type = mimetypes.guess_type(parts[-1])[0] or "application/octet-stream"
            self.send(200, self.read_image(parts[1]), content_type)
        elif kind == "padded" and len(parts) == 3:
            data = self.read_image(parts[1])
            self.send(200, data + bytes(int(parts[2]) - len(data)))
        elif kind == "status" and len(parts) == 2:
            self.send(int(parts[1]))
        elif kind == "redirect" and len(parts) == 3:
            hops = int(parts[1])
            target = f"/redirect/{hops - 1}/{parts[2]}" if hops > 1 else f"/img/{parts[2]}"
            self.send(301, headers=[("Location", target + ("?" + query if query else ""))])
        else:
            self.send(404)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that drops an oversized body mid-transfer is expected, not an error.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


serve(Handler, server_class=Server)
