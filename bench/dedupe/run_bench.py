"""hash_images against a Pillow reference, side by side in one run.

Usage: run_bench.py BUILD_DIR [ROUNDS]

Generates 20 photograph-like 4000 x 3000 JPEGs (once, into BUILD_DIR/bench-dedupe-photos),
serves them from 127.0.0.1 with Python's threaded http.server, and alternates, ROUNDS times:
BUILD_DIR/hash_images_bench, pillow_reference.py, pillow_reference.py --draft, each under
/usr/bin/time -v. Reports the median wall time, the peak resident memory, the speed-up, and
the Hamming distance between our fingerprints and the reference's, per image.
"""
import base64
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, with python3-pil
build = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
photos = os.path.join(build, "bench-dedupe-photos")
subprocess.run([PYTHON, os.path.join(HERE, "make_photos.py"), photos, "20"], check=True)

server = subprocess.Popen([PYTHON, "-u", "-c", """
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *a: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
""", photos], stdout=subprocess.PIPE, text=True)
try:
    port = int(server.stdout.readline())
    names = sorted(n for n in os.listdir(photos) if n.endswith(".jpg"))
    urls = [f"http://127.0.0.1:{port}/{n}" for n in names]
    total_bytes = sum(os.path.getsize(os.path.join(photos, n)) for n in names)

    def timed(command):
        result = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True, check=True)
        wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", result.stderr)
        seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
        rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
        return seconds, rss_kb / 1024, json.loads(result.stdout)

    runs = {
        "hash_images": [os.path.join(build, "hash_images_bench")] + urls,
        "pillow": [PYTHON, os.path.join(HERE, "pillow_reference.py")] + urls,
        "pillow --draft": [PYTHON, os.path.join(HERE, "pillow_reference.py"), "--draft"] + urls,
    }
    results = {name: [] for name in runs}
    for _ in range(rounds):
        for name, command in runs.items():
            results[name].append(timed(command))
            time.sleep(0.5)
finally:
    server.terminate()
    server.wait()


def bits(text):
    return int.from_bytes(base64.b64decode(text + "="), "little")


print(f"{len(urls)} JPEGs of 4000 x 3000, {total_bytes / 1e6:.1f} MB in all, {rounds} rounds, {os.cpu_count()} cores")
ours = statistics.median(r[0] for r in results["hash_images"])
for name, rows in results.items():
    wall = statistics.median(r[0] for r in rows)
    rss = max(r[1] for r in rows)
    print(f"{name:15s} wall median {wall:6.2f} s  (runs: {', '.join(f'{r[0]:.2f}' for r in rows)})"
          f"  peak RSS {rss:6.1f} MB  speed-up of hash_images {wall / ours:5.1f}x")
answers = results["hash_images"][0][2]
for name in ("pillow", "pillow --draft"):
    reference = results[name][0][2]
    distances = [bin(bits(a) ^ bits(b)).count("1") if a and b else None for a, b in zip(answers, reference)]
    print(f"Hamming distance to {name}: {distances}")
