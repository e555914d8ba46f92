"""Writes the pictures the originals tests read: full-size pictures and their resized copies
under the addresses sites give them, plus the traps (a different picture at the original's
address, a same-size copy, a misshapen one). Drawn with Debian's python3-pil.

Usage: make_images.py OUTPUT_DIR
"""
import io
import os
import random
import sys

from PIL import Image, ImageDraw

out = sys.argv[1]


def write(name, image, fmt="JPEG", **options):
    path = os.path.join(out, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    with open(path, "wb") as f:
        f.write(buffer.getvalue())


def scene(seed, width=1200, height=800, noise=False):
    """A picture of large shapes that a seed tells apart from every other seed's."""
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height), tuple(rng.randrange(256) for _ in range(3)))
    draw = ImageDraw.Draw(image)
    for _ in range(12):
        x, y = rng.randrange(width), rng.randrange(height)
        w, h = rng.randrange(width // 8, width // 2), rng.randrange(height // 8, height // 2)
        colour = tuple(rng.randrange(256) for _ in range(3))
        (draw.ellipse if rng.random() < 0.5 else draw.rectangle)([x - w, y - h, x + w, y + h], fill=colour)
    if noise:
        # Fine grain makes the file large without changing what the picture shows.
        pixels = image.load()
        for _ in range(width * height // 3):
            px, py = rng.randrange(width), rng.randrange(height)
            r, g, b = pixels[px, py]
            pixels[px, py] = (r ^ rng.randrange(64), g ^ rng.randrange(64), b)
    return image


def small(image, width, height):
    return image.resize((width, height), Image.LANCZOS)


kite = scene(1)
write("wp/kite.jpg", kite, quality=90)
write("wp/kite-300x200.jpg", small(kite, 300, 200), quality=85)
write("wp/kite-150x100.jpg", small(kite, 150, 100), quality=85)

boat = scene(2)
write("shop/boat.jpg", boat, quality=90)
write("shop/boat_300x.jpg", small(boat, 300, 200), quality=85)

tree = scene(3)
write("gallery/full/tree.png", tree, "PNG")
write("gallery/thumbs/tree.png", small(tree, 240, 160), "PNG")

# A different picture where the original should be.
write("wp/swap.jpg", scene(4), quality=90)
write("wp/swap-300x200.jpg", small(scene(5), 300, 200), quality=85)

# The "original" is no larger.
same = scene(6, 300, 200)
write("wp/same.jpg", same, quality=95)
write("wp/same-300x200.jpg", same, quality=85)

# The same picture, but cut to another shape; large and grainy, so reading it whole shows.
wide = scene(7, 1600, 800, noise=True)
write("wp/wide.jpg", wide, quality=95)
write("wp/wide-300x200.jpg", small(wide.crop((200, 0, 1400, 800)), 300, 200), quality=85)

# Resized copies whose original is missing (404) or behind a sign-in page.
write("wp/gone-300x200.jpg", small(scene(8), 300, 200), quality=85)
write("wp/lock-300x200.jpg", small(scene(9), 300, 200), quality=85)
