"""Writes the pictures the library tests read: one photograph-like picture and the copies a
user keeps of it (renamed, re-encoded as JPEG quality 60, half size), and a different picture
drawn with the same colours.

Usage: make_images.py OUTPUT_DIR
"""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

PALETTE = [(34, 68, 120), (200, 160, 90), (240, 230, 210), (90, 130, 60), (150, 60, 40)]


def scene(seed, size=(640, 480)):
    """Soft shapes over a sky-to-ground gradient, like a landscape photograph."""
    rng = random.Random(seed)
    image = Image.new("RGB", size)
    draw = ImageDraw.Draw(image)
    top, bottom = PALETTE[0], PALETTE[3]
    for y in range(size[1]):
        t = y / (size[1] - 1)
        draw.line([(0, y), (size[0], y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    for _ in range(14):
        w, h = rng.randint(60, 260), rng.randint(40, 200)
        x, y = rng.randint(-40, size[0] - 20), rng.randint(-40, size[1] - 20)
        shape = draw.ellipse if rng.random() < 0.5 else draw.rectangle
        shape([x, y, x + w, y + h], fill=rng.choice(PALETTE))
    return image.filter(ImageFilter.GaussianBlur(3))


photo = scene(1)
photo.save(os.path.join(out, "photo.png"))
photo.save(os.path.join(out, "IMG_0042.png"))
photo.save(os.path.join(out, "photo_q60.jpg"), "JPEG", quality=60)
photo.resize((photo.width // 2, photo.height // 2), Image.LANCZOS).save(os.path.join(out, "photo_half.png"))
photo.resize((photo.width * 2, photo.height * 2), Image.LANCZOS).save(os.path.join(out, "photo_double.png"))
scene(7).save(os.path.join(out, "other.png"))
with open(os.path.join(out, "stamp"), "w") as stamp:
    stamp.write("ok\n")
