"""Writes the benchmark's pictures: JPEG (baseline and progressive), PNG, GIF and WebP from
about 50 KB to 8 MB, noise so that they do not compress away.

Usage: make_images.py OUTPUT_DIR
"""
import io
import os
import random
import sys

from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(15)


def noise(width, height):
    return Image.frombytes("RGB", (width, height), rng.randbytes(width * height * 3))


def save(name, image, fmt, **options):
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    with open(os.path.join(out, name), "wb") as f:
        f.write(buffer.getvalue())


for i, (w, h) in enumerate([(160, 120), (400, 300), (800, 600), (1600, 1200), (2400, 1800)]):
    picture = noise(w, h)
    save(f"b{i}.jpg", picture, "JPEG", quality=90)
    save(f"p{i}.jpg", picture, "JPEG", quality=90, progressive=True)
for i, (w, h) in enumerate([(130, 130), (400, 300), (1000, 800), (1650, 1600)]):
    save(f"i{i}.png", noise(w, h), "PNG", compress_level=1)
for i, (w, h) in enumerate([(250, 200), (800, 600), (1400, 1200)]):
    save(f"g{i}.gif", noise(w, h).quantize(256), "GIF")
for i, (w, h) in enumerate([(300, 200), (1200, 900), (2400, 1800)]):
    save(f"w{i}.webp", noise(w, h), "WEBP", quality=90)
