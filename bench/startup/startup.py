#!/usr/bin/env python3
"""Cold start of the application under Xvfb: when the window appears, when the page has
painted, and how much memory the application and its web processes hold when idle on the
Extract view.

    xvfb-run -a -s "-screen 0 1280x900x24" python3 bench/startup/startup.py build/glimmerdock [--runs 5]

Each run starts the application with an empty data directory and WebKit caches, so nothing is
warm but the operating system's file cache. Figures:
  window   time from start until the X server reports the window as viewable
  painted  time from start until the window shows the boot screen's crimson band
  pss      proportional set size of the application and every process below it, summed, 5 s
           after the paint, when the boot screen has given way to the Extract view
  idle     the same sum 30 s after the paint, once WebKit has collected and returned the memory
           the start used (it does so about 10 s after the page has loaded)
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

CRIMSON = (0xE1, 0x1D, 0x48)
# The boot screen shows for 1.8 s after the page mounts; the Extract view is then idle.
SETTLE_AFTER_PAINT = 5.0
IDLE_AFTER_PAINT = 30.0
POLL = 0.01


def run(*args):
    return subprocess.run(args, capture_output=True, timeout=30).stdout


def find_window(pid):
    ids = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Glimmerdock$").split()
    return ids[0].decode() if ids else None


def pixel(window, fx, fy):
    """The colour at a fraction of the window's size, read from an XWD dump of the window."""
    data = run("xwd", "-id", window, "-silent")
    if len(data) < 100:
        return None
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        return None
    x, y = int(width * fx), int(height * fy)
    offset = header_size + ncolors * 12 + y * bytes_per_line + x * 4
    if offset + 4 > len(data):
        return None
    value = struct.unpack("<I" if byte_order == 0 else ">I", data[offset : offset + 4])[0]
    return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def close_to(colour, target, tolerance=24):
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, target))


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, stack = [], [root]
    while stack:
        pid = stack.pop()
        found.append(pid)
        stack.extend(children.get(pid, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def pss_by_process(root):
    parts = {}
    for pid in descendants(root):
        name = process_name(pid)
        parts[name] = parts.get(name, 0) + pss_kib(pid)
    return parts


def one_run(app):
    home = tempfile.mkdtemp(prefix="gd-startup-")
    env = dict(
        os.environ,
        HOME=home,
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        XDG_CONFIG_HOME=os.path.join(home, "config"),
    )
    started = time.monotonic()
    process = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = started + 60
        window = None
        while window is None:
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError("the window never appeared")
            window = find_window(process.pid)
            if window is None:
                time.sleep(POLL)
        shown = time.monotonic() - started
        while not close_to(pixel(window, 0.8, 0.5), CRIMSON):
            if time.monotonic() > deadline:
                raise RuntimeError("the page never painted")
            time.sleep(POLL)
        painted = time.monotonic() - started
        time.sleep(SETTLE_AFTER_PAINT)
        parts = pss_by_process(process.pid)
        time.sleep(IDLE_AFTER_PAINT - SETTLE_AFTER_PAINT)
        idle = sum(pss_by_process(process.pid).values())
        return shown, painted, parts, idle
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("app")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("needs an X display: run it under xvfb-run")
    results = []
    for index in range(args.runs):
        shown, painted, parts, idle = one_run(args.app)
        total = sum(parts.values()) / 1024
        detail = ", ".join(f"{name} {kib / 1024:.0f}" for name, kib in sorted(parts.items()))
        print(
            f"run {index + 1}: window {shown:.2f} s, painted {painted:.2f} s, "
            f"pss {total:.0f} MB ({detail}), idle {idle / 1024:.0f} MB",
            flush=True,
        )
        results.append((shown, painted, total, idle / 1024))
    for label, column, unit in (
        ("window", 0, "s"),
        ("painted", 1, "s"),
        ("pss", 2, "MB"),
        ("idle", 3, "MB"),
    ):
        values = [r[column] for r in results]
        digits = 0 if unit == "MB" else 2
        print(
            f"{label}: median {statistics.median(values):.{digits}f} {unit}, "
            f"min {min(values):.{digits}f}, max {max(values):.{digits}f}"
        )


if __name__ == "__main__":
    main()
