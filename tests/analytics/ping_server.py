"""Stand-in usage endpoint for the ping tests.

Prints its port on the first line of standard output, then appends one JSON line per
request to the log file: method, path, headers in arrival order and the body.
Modes: "answer" replies 204; "silent" accepts the request and never answers.
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_http import serve  # noqa: E402

log_path, mode = sys.argv[1], sys.argv[2]
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        }
        with lock, open(log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        if mode == "silent":
            threading.Event().wait(120)
            return
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


serve(Handler)
