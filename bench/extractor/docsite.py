#!/usr/bin/env python3
"""Whole-run benchmark of the crawler sidecar on a real documentation site served from disk.

usage: docsite.py DOCS_DIR EXTRACTOR [EXTRACTOR ...] [--start index.html] [--max-pages 50] [--runs N]

Debian's documentation packages ship real HTML manuals with pictures; for instance
  apt-get install -y libgtk-3-doc
  bench/extractor/docsite.py /usr/share/gtk-doc/html/gtk3 build/extractor --runs 3
The folder is served on 127.0.0.1 and crawled from its start page. With several extractors
(say, a copy of an earlier build beside the current one) the runs alternate between them, so
that a busy machine weighs on each alike, and the medians are compared at the end.

Recall counts, on the pages each run visited, the <img src> pictures that exist on disk and
that the run reported; pictures only found in other ways (CSS, links) count as extra.
"""

import argparse
import functools
import html.parser
import http.server
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse


class QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class ImageSources(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.sources = []

    def handle_starttag(self, tag, attrs):
        if tag == "img":
            src = dict(attrs).get("src")
            if src:
                self.sources.append(src)


def served_file(root, url):
    path = urllib.parse.unquote(urllib.parse.urlsplit(url).path).lstrip("/")
    full = os.path.realpath(os.path.join(root, path))
    return full if os.path.isfile(full) else None


def expected_images(root, page_url):
    page_file = served_file(root, page_url)
    if not page_file:
        return set()
    parser = ImageSources()
    with open(page_file, encoding="utf-8", errors="replace") as text:
        parser.feed(text.read())
    urls = {urllib.parse.urldefrag(urllib.parse.urljoin(page_url, src)).url for src in parser.sources}
    return {url for url in urls if url.startswith("http") and served_file(root, url)}


def run_once(extractor, browser, root, start_url, max_pages):
    started = time.monotonic()
    done = subprocess.run(
        [extractor, "--url", start_url, "--max-pages", str(max_pages), "--max-images", "1000", "--headless",
         "--chrome-path", browser],
        capture_output=True, text=True, check=False)
    wall = time.monotonic() - started
    records = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    found = {url for r in records if r.get("type") == "images" for url in r["urls"]}
    # "Page 3 of 50: <address> - 2 new images, 9 in total"
    pages = [re.match(r"Page \d+ of \d+: (\S+) - ", r["message"]) for r in records if r.get("type") == "progress"]
    pages = [match.group(1) for match in pages if match]
    expected = set().union(*(expected_images(root, page) for page in pages)) if pages else set()
    return {
        "wall_s": round(wall, 2),
        "exit": done.returncode,
        "pages": len(pages),
        "images_found": len(found),
        "img_expected": len(expected),
        "img_found": len(expected & found),
        "extra": len(found - expected),
        "done": bool(records) and records[-1].get("type") == "done",
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("docs")
    parser.add_argument("extractors", nargs="+")
    parser.add_argument("--start", default="index.html")
    parser.add_argument("--max-pages", type=int, default=50)
    parser.add_argument("--browser", default="/usr/bin/chromium")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()

    root = os.path.realpath(args.docs)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietFiles, directory=root))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    start_url = f"http://127.0.0.1:{server.server_port}/{args.start}"
    walls = {extractor: [] for extractor in args.extractors}
    for run in range(args.runs):
        for extractor in args.extractors:
            result = run_once(extractor, args.browser, root, start_url, args.max_pages)
            walls[extractor].append(result["wall_s"])
            print(json.dumps({"run": run + 1, "extractor": extractor, **result}), flush=True)
    server.shutdown()
    for extractor, times in walls.items():
        print(json.dumps({"extractor": extractor, "median_wall_s": statistics.median(times)}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
