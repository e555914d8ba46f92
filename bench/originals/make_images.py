"""Writes the originals benchmark's pictures: 300 full-size JPEGs (1200 x 800) and, for each,
a resized copy (300 x 200) under one of five address patterns, 60 of each, and list.txt:
one line per picture, the copy's path and the original's.

Usage: make_images.py OUTPUT_DIR
"""
import io
import os
import random
import sys

from PIL import Image, ImageDraw

out = sys.argv[1]

# (resized copy, original) paths for picture number n.
KINDS = [
    lambda n: ("wp/p%d-300x200.jpg" % n, "wp/p%d.jpg" % n),
    lambda n: ("shop/p%d_300x.jpg" % n, "shop/p%d.jpg" % n),
    lambda n: ("store/p%d_small.jpg" % n, "store/p%d.jpg" % n),
    lambda n: ("gallery/thumbs/p%d.jpg" % n, "gallery/p%d.jpg" % n),
    lambda n: ("img/upload/w_300,h_200,c_fill/p%d.jpg" % n, "img/upload/p%d.jpg" % n),
]


def write(name, image):
    path = os.path.join(out, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=88)
    with open(path, "wb") as f:
        f.write(buffer.getvalue())


def scene(seed):
    rng = random.Random(seed)
    image = Image.new("RGB", (1200, 800), tuple(rng.randrange(256) for _ in range(3)))
    draw = ImageDraw.Draw(image)
    for _ in range(12):
        x, y = rng.randrange(1200), rng.randrange(800)
        w, h = rng.randrange(150, 600), rng.randrange(100, 400)
        colour = tuple(rng.randrange(256) for _ in range(3))
        (draw.ellipse if rng.random() < 0.5 else draw.rectangle)([x - w, y - h, x + w, y + h], fill=colour)
    return image


os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "list.txt"), "w") as listing:
    for n in range(300):
        small, large = KINDS[n % len(KINDS)](n)
        picture = scene(n)
        write(large, picture)
        write(small, picture.resize((300, 200), Image.LANCZOS))
        listing.write("%s %s\n" % (small, large))
