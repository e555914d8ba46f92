#!/usr/bin/env python3
"""A local HTTP/1.1 image server for the download tests and benchmark.

Listens on 127.0.0.1 on a free port and prints that port as its first line. Routes:
  /image/<name>?bytes=N         200 image/png, N deterministic bytes (default 64)
  /ct/<kind>/<name>             200 with Content-Type from kind: none (no header), empty,
                                or the percent-decoded kind itself (e.g. text%2Fhtml)
  /status/<code>/<name>         that status with a small text body
  /redirect/<n>/<name>          n chained 302s, then /image/<name>
  /redirect-to?url=<location>   302 to any location (file:, gopher:, ...)
  /delay/<ms>/<name>            the image after a pause before the head
  /truncated/<name>             head announces 100 bytes, 10 are sent, connection closed
  /slow-body/<name>             head at once, half the body, the rest after 16 s
  /busy/<status>/<k>/<after>/<name>
                                that status for the first k requests of this path, then
                                the image; <after> is the Retry-After header: none, s<N>
                                (N seconds), d<N> (an HTTP date N seconds ahead)
  /reset/<k>/<name>             the connection reset for the first k requests, then the image
  /jitter/<ms>/<name>?bytes=N   the image after a random pause of 0 to ms before the head
  /every/<n>/<after>/<name>?bytes=N
                                429 (Retry-After as for /busy) for every n-th request to any
                                /every/ path, else the image
  /headers                      200 image/png whose body is the raw request head
Every route but /stats takes ?delay=MS, waited before answering.
  /stats                        {"connections": c, "requests": {path: count}, "max_open": the most
                                requests open at once, "starts": [[path, seconds], ...] when each
                                request arrived, "answers": {path: [[status, seconds], ...]}}
"""
import email.utils
import json
import os
import random
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_http import serve  # noqa: E402

LOCK = threading.Lock()
CONNECTIONS = 0
REQUESTS = {}
BODIES = {}
OPEN = 0
MAX_OPEN = 0
STARTS = []
ANSWERS = {}
EVERY = 0


def retry_after_headers(after):
    if after.startswith("s"):
        return [("Retry-After", after[1:])]
    if after.startswith("d"):
        return [("Retry-After", email.utils.formatdate(time.time() + int(after[1:]), usegmt=True))]
    return []


def image_bytes(name, size):
    key = (name, size)
    with LOCK:
        cached = BODIES.get(key)
    if cached is None:
        seed = name.encode() + b"\x00\xff"
        cached = (seed * (size // len(seed) + 1))[:size]
        with LOCK:
            BODIES[key] = cached
    return cached


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        global CONNECTIONS
        with LOCK:
            CONNECTIONS += 1
        super().setup()

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="image/png", headers=()):
        with LOCK:
            ANSWERS.setdefault(urllib.parse.urlsplit(self.path).path, []).append([status, time.monotonic()])
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        global OPEN, MAX_OPEN
        path = urllib.parse.urlsplit(self.path).path
        if path == "/stats":
            self.answer()
            return
        with LOCK:
            OPEN += 1
            MAX_OPEN = max(MAX_OPEN, OPEN)
            STARTS.append([path, time.monotonic()])
        try:
            self.answer()
        finally:
            with LOCK:
                OPEN -= 1

    def answer(self):
        global EVERY
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.split("/")[1:]
        with LOCK:
            REQUESTS[url.path] = REQUESTS.get(url.path, 0) + 1
            seen = REQUESTS[url.path]
        route = parts[0] if parts else ""
        if "delay" in query:
            time.sleep(int(query["delay"][0]) / 1000)
        if route == "image":
            self.send(200, image_bytes(parts[-1], int(query.get("bytes", ["64"])[0])))
        elif route == "ct":
            kind = parts[1]
            content_type = None if kind == "none" else "" if kind == "empty" else urllib.parse.unquote(kind)
            self.send(200, image_bytes(parts[-1], 64), content_type)
        elif route == "status":
            code = int(parts[1])
            self.send(code, b"" if code in (204, 304) else b"status body", "text/plain")
        elif route == "redirect":
            remaining = int(parts[1])
            target = f"/redirect/{remaining - 1}/{parts[2]}" if remaining > 1 else f"/image/{parts[2]}"
            self.send(302, b"", None, [("Location", target)])
        elif route == "redirect-to":
            self.send(302, b"", None, [("Location", query["url"][0])])
        elif route == "delay":
            time.sleep(int(parts[1]) / 1000)
            self.send(200, image_bytes(parts[-1], 64))
        elif route == "truncated":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif route == "slow-body":
            body = image_bytes(parts[-1], 64)
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:32])
            self.wfile.flush()
            time.sleep(16)
            try:
                self.wfile.write(body[32:])
            except OSError:
                pass
        elif route == "busy":
            status, count, after = int(parts[1]), int(parts[2]), parts[3]
            if seen > count:
                self.send(200, image_bytes(parts[-1], 64))
                return
            self.send(status, b"slow down", "text/plain", retry_after_headers(after))
        elif route == "jitter":
            time.sleep(random.uniform(0, int(parts[1]) / 1000))
            self.send(200, image_bytes(parts[-1], int(query.get("bytes", ["64"])[0])))
        elif route == "every":
            with LOCK:
                EVERY += 1
                refuse = EVERY % int(parts[1]) == 0
            if refuse:
                self.send(429, b"slow down", "text/plain", retry_after_headers(parts[2]))
            else:
                self.send(200, image_bytes(parts[-1], int(query.get("bytes", ["64"])[0])))
        elif route == "reset":
            if seen > int(parts[1]):
                self.send(200, image_bytes(parts[-1], 64))
                return
            # SO_LINGER with a zero time turns close() into a TCP reset.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif route == "reset-mid":
            # The first tries break off with a reset half way through the body.
            body = image_bytes(parts[-1], 64 * 1024)
            if seen > int(parts[1]):
                self.send(200, body)
                return
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif route == "headers":
            self.send(200, str(self.headers).encode())
        elif route == "stats":
            with LOCK:
                stats = {
                    "connections": CONNECTIONS,
                    "requests": dict(REQUESTS),
                    "max_open": MAX_OPEN,
                    "starts": STARTS,
                    "answers": dict(ANSWERS),
                }
            self.send(200, json.dumps(stats).encode(), "application/json")
        else:
            self.send(404, b"no such route", "text/plain")


def main():
    serve(Handler)


if __name__ == "__main__":
    main()
