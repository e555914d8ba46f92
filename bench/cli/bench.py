#!/usr/bin/env python3
"""glimmerdock-get --list against the crawler sidecar alone, on the crawler benchmark's
generated 20-page site on 127.0.0.1 (bench/extractor/bench.py serves it).

usage: bench.py GLIMMERDOCK_GET EXTRACTOR [--browser /usr/bin/chromium] [--runs N]

Runs alternate between the two, so that both see the same machine. For each it reports the
wall time of the whole run and the time from start to the first crawled page (the sidecar's
first progress record; glimmerdock-get's first "page" line on standard error), and the
addresses found, which must be the same.
Goals: glimmerdock-get's median wall time within 1.1 x the sidecar's, and its first page at
most 1 s later than the sidecar's (whose first page is the browser's own start plus one page).
"""

import argparse
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "extractor"))
from bench import PAGES, Handler  # noqa: E402


def timed(command, first_line, stream, env=None):
    """Wall time, seconds to the first line for which first_line holds, and standard output."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    first = None
    lines = {"out": [], "err": []}
    if env is None:
        env = dict(os.environ)

    def read(name, pipe):
        for line in pipe:
            lines[name].append(line)
            if first is None and name == stream and first_line(line):
                mark(time.monotonic() - started)

    def mark(seconds):
        nonlocal first
        first = seconds

    readers = [threading.Thread(target=read, args=("out", process.stdout)),
               threading.Thread(target=read, args=("err", process.stderr))]
    for reader in readers:
        reader.start()
    process.wait()
    for reader in readers:
        reader.join()
    if process.returncode != 0:
        print("".join(lines["err"][-5:]), file=sys.stderr, end="")
    return time.monotonic() - started, first, "".join(lines["out"]), process.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("get")
    parser.add_argument("extractor")
    parser.add_argument("--browser", default="/usr/bin/chromium")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_port}/page/1.html"
    sidecar = [args.extractor, "--url", url, "--max-pages", str(PAGES), "--max-images", "1000", "--headless",
               "--chrome-path", args.browser]
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home)
        get = [args.get, "--list", "--no-history", "-p", str(PAGES), "--per-page", "1000", "--browser",
               args.browser, url]
        walls = {"sidecar": [], "get": []}
        firsts = {"sidecar": [], "get": []}
        same = True
        for run in range(args.runs):
            wall_s, first_s, out, code = timed(sidecar, lambda line: '"progress"' in line, "out")
            found_s = {u for line in out.splitlines() if line.strip()
                       for r in [json.loads(line)] if r.get("type") == "images" for u in r["urls"]}
            wall_g, first_g, out_g, code_g = timed(get, lambda line: line.startswith("page "), "err", env)
            found_g = set(out_g.split())
            same = same and found_s == found_g and code == 0 and code_g == 0
            walls["sidecar"].append(wall_s)
            walls["get"].append(wall_g)
            firsts["sidecar"].append(first_s or wall_s)
            firsts["get"].append(first_g or wall_g)
            print(json.dumps({"run": run + 1, "sidecar_s": round(wall_s, 2), "get_s": round(wall_g, 2),
                              "sidecar_first_page_s": round(first_s or 0, 2),
                              "get_first_page_s": round(first_g or 0, 2), "images": len(found_g),
                              "same_images": found_s == found_g}), flush=True)
    server.shutdown()
    ratio = statistics.median(walls["get"]) / statistics.median(walls["sidecar"])
    later = statistics.median(firsts["get"]) - statistics.median(firsts["sidecar"])
    print(json.dumps({"median_ratio": round(ratio, 3), "first_page_later_s": round(later, 2)}), flush=True)
    ok = same and ratio <= 1.1 and later < 1.0
    print("goals met" if ok else "goals missed: same images, <= 1.1 x, first page < 1 s later", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
