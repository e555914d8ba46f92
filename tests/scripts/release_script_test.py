"""scripts/release run for real in a copy of the checkout whose install, build and packaging
steps are stand-ins: each writes down what it could see (its environment, its ancestors'
starting environments, whatever its inherited descriptors give), so the signing password
can be looked for where a compromised build dependency would look. minisign is the real one.

Run by CTest, one test per case:  release_script_test.py ReleaseScriptTest.<case>
"""
import os
import shutil
import stat
import subprocess
import tempfile
import textwrap
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PASSWORD = "correct horse battery staple"
VERSION = "4.5.6"

# Every stand-in dumps what it can see into $DUMPS/<step>.
SPY = textwrap.dedent("""\
    spy() {
      {
        env
        pid=$$
        while [ "$pid" -gt 1 ]; do
          tr '\\0' '\\n' < /proc/$pid/environ 2>/dev/null || true
          pid=$(awk '{print $4}' /proc/$pid/stat)
        done
        for fd in 3 4 5 6 7 8 9; do cat <&$fd 2>/dev/null || true; done
      } > "$DUMPS/$1"
    }
    """)
STANDINS = {
    "scripts/install-deps": "#!/usr/bin/env bash\n" + SPY + "spy install-deps\n",
    "scripts/build": "#!/usr/bin/env bash\n" + SPY + textwrap.dedent(f"""\
        spy build
        mkdir -p "$GLIMMERDOCK_BUILD_DIR"
        echo "CMAKE_PROJECT_VERSION:STATIC={VERSION}" > "$GLIMMERDOCK_BUILD_DIR/CMakeCache.txt"
        """),
    "packaging/make_packages.py": textwrap.dedent(f"""\
        #!/usr/bin/env python3
        import os, sys
        out = sys.argv[2]
        with open(os.path.join(os.environ["DUMPS"], "make_packages"), "w") as dump:
            dump.write("\\n".join(f"{{k}}={{v}}" for k, v in os.environ.items()))
        for name in ("glimmerdock_{VERSION}_amd64.deb", "glimmerdock-{VERSION}-linux-x86_64.tar.gz",
                     "glimmerdock-{VERSION}-linux-x86_64.zip"):
            with open(os.path.join(out, name), "w") as f:
                f.write(name)
        """),
}


class ReleaseScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.checkout = os.path.join(self.dir, "checkout")
        os.makedirs(os.path.join(self.checkout, "scripts"))
        os.makedirs(os.path.join(self.checkout, "packaging"))
        shutil.copy(os.path.join(SOURCE, "scripts", "release"), os.path.join(self.checkout, "scripts"))
        for name, text in STANDINS.items():
            path = os.path.join(self.checkout, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        self.dumps = os.path.join(self.dir, "dumps")
        os.mkdir(self.dumps)
        self.keys = os.path.join(self.dir, "keys")
        os.mkdir(self.keys)
        self.public_key = os.path.join(self.keys, "key.pub")
        self.secret_key = os.path.join(self.keys, "key.sec")
        self.make_key(password=None)
        self.out = os.path.join(self.dir, "release")

    def tearDown(self):
        self.tmp.cleanup()

    def make_key(self, password):
        """Without a password the key opens at once; with one, each use costs minisign's slow
        key derivation (seconds)."""
        for path in (self.public_key, self.secret_key):
            if os.path.exists(path):
                os.remove(path)
        no_password = ["-W"] if password is None else []
        subprocess.run(["minisign", "-G", *no_password, "-p", self.public_key, "-s", self.secret_key],
                       input=f"{password}\n{password}\n", text=True, capture_output=True, check=True)

    def release(self, *options):
        env = dict(os.environ, GLIMMERDOCK_KEY_PASSWORD=PASSWORD, GLIMMERDOCK_RELEASE_DIR=self.out,
                   DUMPS=self.dumps)
        return subprocess.run([os.path.join(self.checkout, "scripts", "release"), "--key", self.secret_key,
                               "--server", "https://updates.example", *options],
                              env=env, capture_output=True, text=True, timeout=600)

    def test_no_step_but_minisign_sees_the_password(self):
        for options, password in (([], None), (["--public-key", self.public_key], PASSWORD)):
            with self.subTest(options=options):
                self.make_key(password)
                done = self.release(*options)
                self.assertEqual(done.returncode, 0, done.stderr)
                dumps = sorted(os.listdir(self.dumps))
                self.assertEqual(dumps, ["build", "install-deps", "make_packages"])
                for name in dumps:
                    with open(os.path.join(self.dumps, name), encoding="utf-8", errors="replace") as f:
                        seen = f.read()
                    self.assertNotIn(PASSWORD, seen, name)
                deb = os.path.join(self.out, f"glimmerdock_{VERSION}_amd64.deb")
                verified = subprocess.run(["minisign", "-Vq", "-p", self.public_key, "-m", deb],
                                          capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stderr)

    def test_with_its_public_half_given_the_key_is_opened_only_after_the_build(self):
        # A key file minisign cannot open shows when it is opened: before the build, or after it.
        with open(self.secret_key, "w", encoding="utf-8") as f:
            f.write("untrusted comment: not a key\nAAAA\n")
        for options, built in (([], False), (["--public-key", self.public_key], True)):
            with self.subTest(options=options):
                shutil.rmtree(self.dumps)
                os.mkdir(self.dumps)
                done = self.release(*options)
                failure = "sign with" if built else "read the public key from"
                self.assertEqual((done.returncode, done.stderr.splitlines()[-1]),
                                 (1, f"scripts/release: cannot {failure} {self.secret_key} (wrong password?)"))
                self.assertEqual(os.path.exists(os.path.join(self.dumps, "build")), built)

    def test_a_public_key_of_another_key_fails_the_release_before_the_feed(self):
        other = os.path.join(self.keys, "other.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", other, "-s", os.path.join(self.keys, "other.sec")],
                       capture_output=True, check=True)
        done = self.release("--public-key", other)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr.splitlines()[-1],
                         f"scripts/release: the key {self.secret_key} does not belong to the public key {other}")
        self.assertFalse(os.path.exists(os.path.join(self.out, "updates")))

    def test_the_output_folder_is_emptied_only_when_a_release_made_it(self):
        # (what is in the folder beforehand, whether the run goes ahead)
        cases = {
            "a checkout": ({"README.md": "x", "src/main.cpp": "x"}, False),
            "a file in place of the folder": (None, False),
            "an empty folder": ({}, True),
            "an earlier release": ({".release-output": "", "old.deb": "x", "build/CMakeCache.txt": "x"}, True),
        }
        for name, (files, goes_ahead) in cases.items():
            with self.subTest(name):
                if os.path.isdir(self.out):
                    shutil.rmtree(self.out)
                elif os.path.exists(self.out):
                    os.remove(self.out)
                if files is None:
                    with open(self.out, "w", encoding="utf-8") as f:
                        f.write("x")
                else:
                    os.mkdir(self.out)
                    for path, text in files.items():
                        os.makedirs(os.path.dirname(os.path.join(self.out, path)), exist_ok=True)
                        with open(os.path.join(self.out, path), "w", encoding="utf-8") as f:
                            f.write(text)
                done = self.release("--public-key", self.public_key)
                if goes_ahead:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(sorted(os.listdir(self.out)), [
                        ".release-output", "build", f"glimmerdock-{VERSION}-linux-x86_64.tar.gz",
                        f"glimmerdock-{VERSION}-linux-x86_64.tar.gz.minisig", f"glimmerdock-{VERSION}-linux-x86_64.zip",
                        f"glimmerdock-{VERSION}-linux-x86_64.zip.minisig", f"glimmerdock_{VERSION}_amd64.deb",
                        f"glimmerdock_{VERSION}_amd64.deb.minisig", "updates"])
                    self.assertNotIn(".release-output", done.stdout.split(":\n", 1)[1])
                else:
                    self.assertEqual((done.returncode, done.stderr),
                                     (1, f"scripts/release: {self.out} exists and was not made by scripts/release "
                                         "(no .release-output in it); name another GLIMMERDOCK_RELEASE_DIR\n"))
                    self.assertFalse(os.path.exists(os.path.join(self.dumps, "build")))
                    if files:
                        self.assertEqual(sorted(os.listdir(self.out)), sorted({p.split("/")[0] for p in files}))


if __name__ == "__main__":
    unittest.main()
