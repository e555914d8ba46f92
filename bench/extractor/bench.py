#!/usr/bin/env python3
"""Whole-run benchmark of the crawler sidecar against a generated 20-page site on 127.0.0.1.

usage: bench.py EXTRACTOR [--browser /usr/bin/chromium] [--runs N] [--named N]

Every page holds images in several ways that only show up over time: plain ones, native lazy
ones far below the fold, data-src ones swapped in by an observer when scrolled into view, ones
added by a timer a second after load, three batches of infinite scroll, and a CSS background.
The run crawls all 20 pages under /usr/bin/time -v and reports wall time, images found against
the images the site holds, and the sidecar's peak resident set size.
Goals: every image found, the whole site in under 30 s, peak RSS under 50 MB.

With --named N it instead crawls one page whose inline script names N picture addresses, none
of which the page loads, and reports the wall time and how many were reported (asked for first,
at most 500). Goal: the page ends within a normal page's limits, at most 500 reported.
"""

import argparse
import http.server
import json
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

PAGES = 20


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\x10\x80\xf0\xff"))
            + chunk(b"IEND", b""))


PNG = tiny_png()


def expected_images(page):
    names = [f"p{page}-plain-{i}" for i in range(4)]
    names += [f"p{page}-native-lazy-{i}" for i in range(2)]
    names += [f"p{page}-observed-{i}" for i in range(2)]
    names += [f"p{page}-timed-{i}" for i in range(2)]
    names += [f"p{page}-scroll-{batch}" for batch in range(1, 4)]
    names += [f"p{page}-background"]
    return [f"/img/{name}.png" for name in names]


def page_html(page):
    links = "".join(f'<a href="/page/{other}.html">page {other}</a> ' for other in range(1, PAGES + 1))
    plain = "".join(f'<img src="/img/p{page}-plain-{i}.png" width="50" height="50">' for i in range(4))
    native = "".join(f'<img loading="lazy" src="/img/p{page}-native-lazy-{i}.png" width="50" height="50">'
                     for i in range(2))
    observed = "".join(f'<img class="lazy" data-src="/img/p{page}-observed-{i}.png" width="50" height="50">'
                       for i in range(2))
    return f"""<!doctype html><html><head><title>page {page}</title>
<style>.spacer {{ height: 2500px }} .bg {{ width: 50px; height: 50px;
background-image: url(/img/p{page}-background.png) }} .batch {{ height: 900px }}</style></head>
<body><nav>{links}</nav>{plain}<div class="bg"></div>
<div class="spacer"></div>{native}<div class="spacer"></div>{observed}
<div id="timed"></div><div id="feed"></div><div id="sentinel" style="height: 10px"></div>
<script>
const io = new IntersectionObserver((entries) => {{
  for (const e of entries) {{
    if (!e.isIntersecting) continue;
    e.target.src = e.target.dataset.src; e.target.removeAttribute('data-src'); io.unobserve(e.target);
  }}
}});
document.querySelectorAll('img.lazy').forEach((img) => io.observe(img));
setTimeout(() => {{
  document.getElementById('timed').innerHTML =
    '<img src="/img/p{page}-timed-0.png"><img src="/img/p{page}-timed-1.png">';
}}, 1000);
let batches = 0;
new IntersectionObserver((entries) => {{
  if (!entries.some((e) => e.isIntersecting) || batches >= 3) return;
  // Each batch keeps its own number: a second request within the delay must not repeat the first.
  const batch = ++batches;
  setTimeout(() => {{
    const div = document.createElement('div');
    div.className = 'batch';
    div.innerHTML = '<img src="/img/p{page}-scroll-' + batch + '.png">';
    document.getElementById('feed').appendChild(div);
  }}, 150);
}}).observe(document.getElementById('sentinel'));
</script></body></html>""".encode()


def named_html(count):
    names = ",".join(f'"/img/named-{i}.png"' for i in range(count))
    return f"<!doctype html><title>named</title><script>const slides = [{names}];</script>".encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        match = re.fullmatch(r"/page/(\d+)\.html", self.path)
        named = re.fullmatch(r"/named/(\d+)\.html", self.path)
        if match and 1 <= int(match.group(1)) <= PAGES:
            body, kind = page_html(int(match.group(1))), "text/html; charset=utf-8"
        elif named:
            body, kind = named_html(int(named.group(1))), "text/html; charset=utf-8"
        elif self.path.startswith("/img/"):
            time.sleep(0.02)
            body, kind = PNG, "image/png"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def run_once(extractor, browser, port):
    url = f"http://127.0.0.1:{port}/page/1.html"
    with tempfile.NamedTemporaryFile("r") as timing:
        started = time.monotonic()
        done = subprocess.run(
            ["/usr/bin/time", "-v", "-o", timing.name, extractor, "--url", url, "--max-pages", str(PAGES),
             "--max-images", "1000", "--headless", "--chrome-path", browser],
            capture_output=True, text=True, check=False)
        wall = time.monotonic() - started
        peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", timing.read()).group(1))
    records = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    found = {url for r in records if r.get("type") == "images" for url in r["urls"]}
    pages = sum(1 for r in records if r.get("type") == "progress")
    base = f"http://127.0.0.1:{port}"
    expected = {base + path for page in range(1, PAGES + 1) for path in expected_images(page)}
    missing = sorted(expected - found)
    return {
        "wall_s": round(wall, 2),
        "exit": done.returncode,
        "pages": pages,
        "images_expected": len(expected),
        "images_found": len(expected & found),
        "missing_kinds": sorted({re.sub(r"^p\d+-|-\d+$", "", u.rsplit("/", 1)[1][:-4]) for u in missing}),
        "peak_rss_mb": round(peak_kb / 1024, 1),
        "done": bool(records) and records[-1].get("type") == "done",
    }


def run_named(extractor, browser, port, count):
    url = f"http://127.0.0.1:{port}/named/{count}.html"
    started = time.monotonic()
    done = subprocess.run(
        [extractor, "--url", url, "--max-pages", "1", "--max-images", "100000", "--headless", "--chrome-path",
         browser], capture_output=True, text=True, check=False)
    wall = time.monotonic() - started
    records = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    found = [url for r in records if r.get("type") == "images" for url in r["urls"]]
    return {"wall_s": round(wall, 2), "exit": done.returncode, "named": count, "reported": len(found),
            "done": bool(records) and records[-1].get("type") == "done"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("extractor")
    parser.add_argument("--browser", default="/usr/bin/chromium")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--named", type=int, default=0)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    ok = True
    if args.named:
        for run in range(args.runs):
            result = run_named(args.extractor, args.browser, server.server_port, args.named)
            print(json.dumps({"run": run + 1, **result}), flush=True)
            ok = ok and result["done"] and result["reported"] <= 500
        server.shutdown()
        print("goals met" if ok else "goals missed: done, at most 500 reported", flush=True)
        return 0 if ok else 1
    for run in range(args.runs):
        result = run_once(args.extractor, args.browser, server.server_port)
        print(json.dumps({"run": run + 1, **result}), flush=True)
        ok = ok and result["done"] and not result["missing_kinds"]
        ok = ok and result["wall_s"] < 30 and result["peak_rss_mb"] < 50
    server.shutdown()
    print("goals met" if ok else "goals missed: all images, < 30 s, < 50 MB", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
