"""The picture library's figures, each against what it is compared with, in one run.

Usage: run_bench.py BUILD_DIR [PHOTOS] [ROUNDS]
(BUILD_DIR configured with -DGLIMMERDOCK_BENCH=ON, library_bench and hash_images_bench built)

1. Scan against hash_images: PHOTOS photograph-like 4000 x 3000 JPEGs (default 20; made once
   into BUILD_DIR/bench-dedupe-photos by the dedupe benchmark's make_photos.py) are scanned
   from disk by library_bench and fingerprinted over 127.0.0.1 by hash_images_bench,
   alternately, ROUNDS times (default 3), each under /usr/bin/time -v. Prints the median time
   per picture of each, their ratio (goal: at most 1.2) and the peak resident memory.
2. Re-scan of 10,000 unchanged files (goal: under 1 s).
3. library_match of 10,000 addresses against 100,000 library fingerprints (goal: under
   300 ms), and the database's bytes per picture (goal: at most 400).
4. A folder download of the photos (the list five times over, so that the run is long enough
   to time) with and without remembering what it saves, alternately: the download's median
   time either way (goal: at most 5 % apart).
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, with python3-pil
build = os.path.abspath(sys.argv[1])
count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
photos = os.path.join(build, "bench-dedupe-photos")
subprocess.run([PYTHON, os.path.join(HERE, "..", "dedupe", "make_photos.py"), photos, str(count)], check=True)
names = sorted(n for n in os.listdir(photos) if n.endswith(".jpg"))[:count]
scan_dir = tempfile.mkdtemp(prefix="gd-library-photos-")
for name in names:
    os.link(os.path.join(photos, name), os.path.join(scan_dir, name))

server = subprocess.Popen([PYTHON, "-u", "-c", """
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *a: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
""", photos], stdout=subprocess.PIPE, text=True)


def timed(command):
    result = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True, check=True)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", result.stderr)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    return seconds, rss_kb / 1024, json.loads(result.stdout.splitlines()[-1]) if result.stdout.strip() else None


try:
    port = int(server.stdout.readline())
    urls = [f"http://127.0.0.1:{port}/{n}" for n in names]
    library_bench = os.path.join(build, "library_bench")

    walls = {"scan": [], "hash_images": []}
    rss = {"scan": [], "hash_images": []}
    for _ in range(rounds):
        for label, command in (("scan", [library_bench, "scan", scan_dir]),
                               ("hash_images", [os.path.join(build, "hash_images_bench")] + urls)):
            seconds, peak, _ = timed(command)
            walls[label].append(seconds)
            rss[label].append(peak)
    per = {k: statistics.median(v) / len(names) for k, v in walls.items()}
    print(f"1. {len(names)} pictures of 4000 x 3000, {rounds} rounds, median per picture:")
    print(f"   scan from disk   {per['scan'] * 1000:8.1f} ms   peak {max(rss['scan']):6.0f} MiB")
    print(f"   hash_images HTTP {per['hash_images'] * 1000:8.1f} ms   peak {max(rss['hash_images']):6.0f} MiB")
    print(f"   ratio scan / hash_images: {per['scan'] / per['hash_images']:.2f} (goal <= 1.2)")

    _, _, figures = timed([library_bench, "rescan", tempfile.mkdtemp(prefix="gd-library-rescan-"), "10000"])
    print(f"2. re-scan of {figures['files']} unchanged files: {figures['rescan_seconds'] * 1000:.0f} ms "
          f"(first scan {figures['first_scan_seconds']:.1f} s; goal < 1000 ms)")

    _, peak, figures = timed([library_bench, "match", "100000", "10000"])
    print(f"3. library_match of {figures['queries']} against {figures['pictures']} fingerprints: "
          f"{figures['match_seconds_first'] * 1000:.0f} ms first (index built), "
          f"{figures['match_seconds_again'] * 1000:.0f} ms again; {figures['matched']} matched (goal < 300 ms)")
    print(f"   database: {figures['database_bytes_per_picture']:.0f} bytes per picture (goal <= 400)")

    runs = {"off": [], "on": []}
    recorded = []
    target = tempfile.mkdtemp(prefix="gd-library-download-")
    for _ in range(rounds):
        for mode in ("off", "on"):
            _, _, figures = timed([library_bench, "download", os.path.join(target, mode), mode] + urls * 5)
            runs[mode].append(figures["run_seconds"])
            if mode == "on":
                recorded.append(figures["recorded_seconds"])
    off, on = statistics.median(runs["off"]), statistics.median(runs["on"])
    print(f"4. folder download of {len(names)} photos five times over, median of {rounds}: {off:.2f} s without remembering, "
          f"{on:.2f} s with ({(on / off - 1) * 100:+.1f} %; goal <= 5 %); every save recorded after "
          f"{statistics.median(recorded):.2f} s")
finally:
    server.terminate()
