"""Writes COUNT photograph-like 4000 x 3000 JPEGs (gradients, shapes, grain) into DIR.

Usage: make_photos.py DIR [COUNT]. Existing files are kept, so reruns are cheap.
"""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
os.makedirs(out, exist_ok=True)
size = (4000, 3000)

for n in range(count):
    path = os.path.join(out, f"photo{n:02d}.jpg")
    if os.path.exists(path):
        continue
    rng = random.Random(n)
    channels = []
    for _ in range(3):
        g = Image.linear_gradient("L").rotate(rng.choice([0, 90, 180, 270])).resize(size)
        channels.append(g.point(lambda v, a=rng.uniform(0.3, 1.0), b=rng.randint(0, 80): int(v * a + b)))
    image = Image.merge("RGB", channels)
    draw = ImageDraw.Draw(image)
    for _ in range(40):
        x, y = rng.randrange(size[0]), rng.randrange(size[1])
        w, h = rng.randint(100, 1200), rng.randint(100, 900)
        colour = tuple(rng.randrange(256) for _ in range(3))
        shape = draw.ellipse if rng.random() < 0.5 else draw.rectangle
        shape((x, y, x + w, y + h), fill=colour)
    image = image.filter(ImageFilter.GaussianBlur(1.5))
    grain = Image.effect_noise(size, 40).convert("RGB")
    image = Image.blend(image, grain, 0.3)
    image.save(path, "JPEG", quality=88)
    print(path, os.path.getsize(path), flush=True)
