#!/usr/bin/env python3
"""Makes the application icons from the logo: PNG at 32 and 128 pixels and a double-density
128-pixel one, a Windows .ico and a macOS .icns. Usage: make_icons.py LOGO.png OUT_DIR"""

import os
import struct
import subprocess
import sys


def resize(logo, size, out):
    subprocess.run(["convert", logo, "-resize", f"{size}x{size}", "-strip", out], check=True)


def write_icns(entries, out):
    # Apple Icon Image format: "icns" + total length, then (type, length, PNG data) chunks.
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    with open(out, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


def main():
    logo, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    resize(logo, 32, os.path.join(out_dir, "32x32.png"))
    resize(logo, 128, os.path.join(out_dir, "128x128.png"))
    resize(logo, 256, os.path.join(out_dir, "128x128@2x.png"))
    sizes = []
    for size in (16, 32, 48, 256):
        path = os.path.join(out_dir, f".ico-{size}.png")
        resize(logo, size, path)
        sizes.append(path)
    subprocess.run(["convert", *sizes, os.path.join(out_dir, "icon.ico")], check=True)
    for path in sizes:
        os.remove(path)
    with open(os.path.join(out_dir, "128x128.png"), "rb") as f128, \
            open(os.path.join(out_dir, "128x128@2x.png"), "rb") as f256:
        write_icns([(b"ic07", f128.read()), (b"ic08", f256.read())], os.path.join(out_dir, "icon.icns"))


if __name__ == "__main__":
    main()
