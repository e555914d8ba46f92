"""What scripts/release wrote, checked as users and the shipped updater meet it: the Debian
package by lintian, the portable archive's install.sh in a home of its own, and the feed,
signatures and packages through glimmerdock-backend of the same build against a local server.

Run by CTest in a release's build folder (build-release*/build), one test per case:
  release_test.py BUILD_DIR ReleaseTest.<case>
"""
import base64
import functools
import glob
import hashlib
import http.server
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest
import urllib.parse
import zipfile

BUILD = os.path.abspath(sys.argv.pop(1))
RELEASE = os.path.dirname(BUILD)


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise KeyError(name)


VERSION = cache_value("CMAKE_PROJECT_VERSION")
SERVER = cache_value("GLIMMERDOCK_UPDATE_SERVER")
NAME = f"glimmerdock-{VERSION}-linux-x86_64"


def release_file(pattern):
    found = glob.glob(os.path.join(RELEASE, pattern))
    assert len(found) == 1, f"{pattern} in {RELEASE}: {found}"
    return found[0]


def backend(options, requests, env=None):
    """Runs glimmerdock-backend of this build; its replies by id."""
    done = subprocess.run([os.path.join(BUILD, "glimmerdock-backend"), *options],
                          input="".join(json.dumps(r) + "\n" for r in requests), capture_output=True,
                          text=True, timeout=90, env=env, check=True)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    return {line["id"]: line for line in lines if "id" in line}, lines


class Server:
    """Serves the release folder at the address built into the application."""

    def __enter__(self):
        address = urllib.parse.urlsplit(SERVER)
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=RELEASE)
        handler.log_message = lambda *args: None
        self.server = http.server.ThreadingHTTPServer((address.hostname, address.port), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def snapshot(folder):
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = (f.read(), os.stat(path).st_mode & 0o777)
    return files


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_lintian_finds_no_error_or_warning(self):
        found = subprocess.run(["lintian", "--fail-on", "error,warning", release_file("glimmerdock_*.deb")],
                               capture_output=True, text=True)
        tags = [line for line in found.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [])
        self.assertEqual(found.returncode, 0, found.stdout + found.stderr)

    def test_every_signature_names_its_version_platform_and_file(self):
        key = os.path.join(self.dir, "key.pub")
        with open(key, "wb") as f:
            f.write(base64.b64decode(cache_value("GLIMMERDOCK_UPDATE_PUBLIC_KEY")))
        for pattern, platform in (("glimmerdock_*.deb", "linux-x86_64-deb"), (NAME + ".tar.gz", "linux-x86_64"),
                                  (NAME + ".zip", "linux-x86_64")):
            file = release_file(pattern)
            checked = subprocess.run(["minisign", "-V", "-p", key, "-m", file], capture_output=True, text=True)
            self.assertEqual(checked.returncode, 0, checked.stderr)
            self.assertIn(f"Trusted comment: version:{VERSION} platform:{platform} file:{os.path.basename(file)}\n",
                          checked.stdout)

    def test_portable_install_puts_entry_and_icons_in_the_home_only(self):
        # A folder name that needs every kind of quoting in the desktop entry.
        place = os.path.join(self.dir, "my apps $HOME")
        with tarfile.open(release_file(NAME + ".tar.gz")) as archive:
            archive.extractall(place)
        folder = os.path.join(place, NAME)
        home = os.path.join(self.dir, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home)
        subprocess.run([os.path.join(folder, "install.sh")], check=True, env=env, capture_output=True)
        data = os.path.join(".local", "share")
        self.assertEqual(sorted(snapshot(home)), [
            os.path.join(data, "applications", "glimmerdock.desktop"),
            *[os.path.join(data, "icons", "hicolor", size, "apps", "glimmerdock.png")
              for size in ("128x128", "256x256", "32x32")]])
        entry = os.path.join(home, data, "applications", "glimmerdock.desktop")
        with open(entry, encoding="utf-8") as f:
            self.assertIn('Exec="' + os.path.join(folder, "glimmerdock").replace("$", "\\\\$") + '"\n', f.read())
        validated = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((validated.returncode, validated.stdout), (0, ""))
        subprocess.run([os.path.join(folder, "install.sh"), "--remove"], check=True, env=env)
        self.assertEqual(snapshot(home), {})

    def test_portable_installation_updates_itself_from_the_feed(self):
        with tarfile.open(release_file(NAME + ".tar.gz")) as archive:
            archive.extractall(self.dir)
        folder = os.path.join(self.dir, NAME)
        os.remove(os.path.join(folder, "install.sh"))
        with Server():
            replies, lines = backend(["--data-dir", os.path.join(self.dir, "data"), "--install-dir", folder,
                                      "--running-version", "0.0.1"],
                                     [{"id": 1, "op": "update_check"}, {"id": 2, "op": "update_install"}])
        self.assertEqual(replies[1], {"id": 1, "ok": {"version": VERSION, "notes": "Faster crawls."}})
        self.assertEqual(replies[2], {"id": 2, "ok": None})
        self.assertIn({"event": "shell:update-finished", "payload": {}}, lines)
        with zipfile.ZipFile(release_file(NAME + ".zip")) as package:
            expected = {info.filename: (package.read(info), (info.external_attr >> 16) & 0o777)
                        for info in package.infolist()}
        self.assertEqual(snapshot(folder), expected)

    def test_package_installation_gets_the_debian_package_and_keeps_its_files(self):
        folder = os.path.join(self.dir, "lib", "glimmerdock")
        os.makedirs(folder)
        with open(os.path.join(folder, "glimmerdock"), "w", encoding="utf-8") as f:
            f.write("installed by dpkg")
        os.makedirs(os.path.join(self.dir, "dpkg", "info"))
        with open(os.path.join(self.dir, "dpkg", "info", "glimmerdock.list"), "w", encoding="utf-8") as f:
            f.write(f"/.\n{folder}\n{folder}/glimmerdock\n")
        handler = os.path.join(self.dir, "handler")
        with open(handler, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > {self.dir}/handed\n")
        os.chmod(handler, 0o755)
        home = os.path.join(self.dir, "home")
        env = {k: v for k, v in os.environ.items() if k != "XDG_CONFIG_HOME"}
        env["HOME"] = home
        with Server():
            replies, _ = backend(["--data-dir", os.path.join(self.dir, "data"), "--install-dir", folder,
                                  "--running-version", "0.0.1", "--package-database",
                                  os.path.join(self.dir, "dpkg"), "--open-with", handler],
                                 [{"id": 1, "op": "update_install"}], env=env)
        deb = release_file("glimmerdock_*.deb")
        saved = os.path.join(home, "Downloads", os.path.basename(deb))
        with open(deb, "rb") as published:
            digest = hashlib.sha256(published.read()).hexdigest()
        self.assertEqual(replies[1]["ok"], {"saved": saved, "opened": True,
                                            "command": "sudo apt-get install " + saved, "sha256": digest})
        with open(saved, "rb") as got, open(deb, "rb") as published:
            self.assertEqual(got.read(), published.read())
        with open(os.path.join(self.dir, "handed"), encoding="utf-8") as f:
            self.assertEqual(f.read(), saved)
        self.assertEqual({name: data for name, (data, _) in snapshot(folder).items()},
                         {"glimmerdock": b"installed by dpkg"})


if __name__ == "__main__":
    unittest.main()
