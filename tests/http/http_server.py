#!/usr/bin/env python3
"""A local HTTP/1.1 server for the HTTP client tests. Prints its port on the first line.

Routes:
  /bytes/N             200, N bytes of "0123456789..." with a Content-Length
  /chunked/N           200, the same N bytes chunked, without a Content-Length
  /status/CODE         that status, a Retry-After: 7 field and a short body
  /redirect/N          N chained 302s, then /bytes/16
  /redirect-to?url=U   302 to any location
  /truncated           announces 100 bytes, sends 10, closes
  /drip                announces 1000 bytes, sends 12 every 0.5 s
  /echo                200, JSON of the request: method, headers in order, body
  /stats               {"connections": c}
"""
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_http import serve  # noqa: E402

LOCK = threading.Lock()
CONNECTIONS = 0


def digits(n):
    return (b"0123456789" * (n // 10 + 1))[:n]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        global CONNECTIONS
        with LOCK:
            CONNECTIONS += 1
        super().setup()

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=()):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self, body):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/")[1:]
        route = parts[0]
        if route == "bytes":
            self.send(200, digits(int(parts[1])))
        elif route == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = digits(int(parts[1]))
            for start in range(0, len(data), 4096):
                piece = data[start:start + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif route == "status":
            self.send(int(parts[1]), b"status body", [("Retry-After", "7")])
        elif route == "redirect":
            remaining = int(parts[1])
            target = f"/redirect/{remaining - 1}" if remaining > 1 else "/bytes/16"
            self.send(302, b"", [("Location", target)])
        elif route == "redirect-to":
            self.send(302, b"", [("Location", urllib.parse.parse_qs(url.query)["url"][0])])
        elif route == "truncated":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif route == "drip":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(83):
                    self.wfile.write(b"dripdripdrip")
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
            self.close_connection = True
        elif route == "echo":
            request = {
                "method": self.command,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
            }
            self.send(200, json.dumps(request).encode())
        elif route == "stats":
            with LOCK:
                self.send(200, json.dumps({"connections": CONNECTIONS}).encode())
        else:
            self.send(404, b"no such route")

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        self.answer(self.rfile.read(int(self.headers.get("Content-Length", "0"))))


def main():
    serve(Handler)


if __name__ == "__main__":
    main()
