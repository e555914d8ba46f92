"""A small W3C WebDriver client on the standard library, for driving the real application
window through WebKitWebDriver."""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Session:
    """Starts WebKitWebDriver, which starts the application with --automation."""

    def __init__(self, app, env=None, timeout=60):
        self.port = free_port()
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )
        deadline = time.time() + 20
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": ["--automation"]}}}}
        self.id = self._request("POST", "/session", caps, timeout=timeout)["sessionId"]

    def _request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise WebDriverError(error.read().decode(errors="replace")) from None

    def call(self, method, path, body=None, timeout=60):
        return self._request(method, f"/session/{self.id}{path}", body, timeout)

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args, timeout=60):
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)}, timeout=timeout)

    def url(self):
        return self.call("GET", "/url")

    def wait_for(self, source, timeout=30, *args):
        """Polls a script until it answers something truthy; answers that value."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.script(source, *args)
            if value:
                return value
            time.sleep(0.25)
        raise AssertionError(f"timed out waiting for: {source}")

    def screenshot(self, path):
        import base64
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.call("GET", "/screenshot")))

    def close(self):
        try:
            self._request("DELETE", f"/session/{self.id}", timeout=20)
        except Exception:  # the application may already be gone
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
