"""Stand-in update server: serves the files of a directory.

Prints its port on the first line of standard output. Besides plain paths, two prefixes
change how a file is sent: /nolength/<path> without a Content-Length (the end of the
connection ends the body), /short/<path> announcing the whole length but sending only
its first half before closing, and /drip/<path> sending 12 bytes every 5 seconds.
"""
import os
import sys
import time
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_http import serve  # noqa: E402

root = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        mode, path = "plain", self.path
        for prefix in ("nolength", "short", "drip"):
            if path.startswith("/" + prefix + "/"):
                mode, path = prefix, path[len(prefix) + 1:]
        file = os.path.join(root, path.lstrip("/"))
        if not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "nolength":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if mode == "short":
            data = data[: len(data) // 2]
        if mode == "drip":
            try:
                for start in range(0, len(data), 12):
                    self.wfile.write(data[start:start + 12])
                    self.wfile.flush()
                    time.sleep(5)
            except OSError:
                pass
            return
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


serve(Handler)
