"""Writes the pictures the fingerprint tests read: well-formed ones in every supported format
and hostile ones (truncated, oversized headers, garbage after a signature).

Usage: make_images.py OUTPUT_DIR
"""
import io
import os
import random
import struct
import sys
import zlib

from PIL import Image, ImageDraw

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(8)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def encode(image, fmt, **options):
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    return buffer.getvalue()


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_header(width, height, color_type, interlace=0):
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, interlace))


def adam7_png(image):
    """Pillow writes no interlaced PNG, so this one is assembled by hand (8-bit gray or RGB)."""
    color_type, channels = (0, 1) if image.mode == "L" else (2, 3)
    width, height = image.size
    pixels = image.tobytes()
    raw = bytearray()
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        for y in range(y0, height, dy):
            if x0 >= width:
                break
            raw.append(0)
            for x in range(x0, width, dx):
                start = (y * width + x) * channels
                raw += pixels[start:start + channels]
    return png_header(width, height, color_type, 1) + png_chunk(b"IDAT", zlib.compress(bytes(raw))) + png_chunk(b"IEND", b"")


def save_all_formats(stem, image, lossy=True):
    write(stem + ".png", encode(image, "PNG"))
    write(stem + ".interlaced.png", adam7_png(image))
    write(stem + ".bmp", encode(image.convert("RGB"), "BMP"))
    write(stem + ".webp", encode(image, "WEBP", lossless=True))
    write(stem + ".gif", encode(image, "GIF", interlace=1))
    write(stem + ".flat.gif", encode(image, "GIF", interlace=0))
    if lossy:
        write(stem + ".jpg", encode(image.convert("RGB"), "JPEG", quality=95))
        write(stem + ".lossy.webp", encode(image, "WEBP", quality=90))


# Uniform pictures: every neighbour pair is equal, so no bit is set.
save_all_formats("uniform", Image.new("RGB", (640, 480), (200, 30, 90)))
write("uniform.1x1.png", encode(Image.new("L", (1, 1), 77), "PNG"))
write("uniform.wide.png", encode(Image.new("RGB", (3000, 10), (10, 200, 10)), "PNG"))
write("uniform.16bit.png", encode(Image.new("I;16", (50, 30), 40000), "PNG"))
write("uniform.palette.png", encode(Image.new("RGB", (70, 90), (0, 0, 255)).convert("P"), "PNG"))
rgba = Image.new("RGBA", (64, 64), (120, 140, 160, 255))
ImageDraw.Draw(rgba).rectangle((10, 10, 40, 40), fill=(120, 140, 160, 0))
write("uniform.rgba.png", encode(rgba, "PNG"))

# Brightness rising left to right in every row.
def gradient(width, height):
    return Image.frombytes("L", (width, height), bytes(20 + x * 215 // (width - 1) for x in range(width)) * height)


rising = gradient(900, 800)
save_all_formats("rising", rising)
write("rising.16bit.png", encode(rising.point(lambda v: v * 257, "I").convert("I;16"), "PNG"))
write("rising.cmyk.jpg", encode(rising.convert("RGB").convert("CMYK"), "JPEG", quality=95))
write("rising.gray.jpg", encode(rising, "JPEG", quality=95))
# A photograph-sized one, decoded with DCT scaling.
big = gradient(4000, 3000)
write("rising.4000x3000.jpg", encode(big, "JPEG", quality=90))
write("rising.4000x3000.webp", encode(big, "WEBP", quality=80))

# The same gradient with two dark columns exactly where each thumbnail column is centred:
# a filter that only samples those spots sees a flat picture, an area filter the gradient.
lined = rising.copy()
draw = ImageDraw.Draw(lined)
for k in range(9):
    draw.rectangle((100 * k + 49, 0, 100 * k + 50, 799), fill=0)
write("rising.lined.png", encode(lined, "PNG"))

# Alternating red and blue bands: swapping the red and blue channels inverts every bit.
bands = Image.new("RGB", (900, 800))
draw = ImageDraw.Draw(bands)
for k in range(9):
    draw.rectangle((100 * k, 0, 100 * k + 99, 799), fill=(255, 0, 0) if k % 2 == 0 else (0, 0, 255))
save_all_formats("bands", bands, lossy=False)
write("bands.rgba.bmp", encode(bands.convert("RGBA"), "BMP"))

# Animations: the first frame is uniform, the second is not.
frames = [Image.new("RGB", (120, 90), (90, 90, 90)), bands.resize((120, 90))]
write("animated.gif", encode(frames[0], "GIF", save_all=True, append_images=frames[1:], duration=100))
write("animated.webp", encode(frames[0], "WEBP", save_all=True, append_images=frames[1:], duration=100, lossless=True))

# Not a supported format, whatever the name says.
svg = b'<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>'
write("picture.svg", svg)
write("svg-named.png", svg)
write("icon.ico", encode(Image.new("RGB", (16, 16), (1, 2, 3)), "ICO"))
write("picture.tiff", encode(Image.new("RGB", (16, 16), (1, 2, 3)), "TIFF"))
write("empty.png", b"")

# Hostile pictures.
noise = Image.frombytes("RGB", (300, 200), bytes(rng.getrandbits(8) for _ in range(300 * 200 * 3)))
for ext, fmt in (("png", "PNG"), ("jpg", "JPEG"), ("gif", "GIF"), ("webp", "WEBP"), ("bmp", "BMP")):
    data = encode(noise, fmt)
    write("truncated." + ext, data[: len(data) // 2])
signatures = {
    "png": b"\x89PNG\r\n\x1a\n",
    "jpg": b"\xff\xd8\xff",
    "gif": b"GIF89a",
    "webp": b"RIFF\x00\x10\x00\x00WEBP",
    "bmp": b"BM",
}
for ext, signature in signatures.items():
    write("garbage." + ext, signature + bytes(rng.getrandbits(8) for _ in range(4096)))


# 100000 x 100000 RGB needs 30 GB; 20000 x 20000 gray (400 MB) is allowed but its data stops short.
write("huge.png", png_header(100000, 100000, 2) + png_chunk(b"IEND", b""))
write("huge-truncated.png", png_header(20000, 20000, 0) +
      png_chunk(b"IDAT", zlib.compress(bytes(20001 * 50))) + png_chunk(b"IEND", b""))

jpeg = bytearray(encode(noise, "JPEG"))
sof = jpeg.index(b"\xff\xc0")
jpeg[sof + 5:sof + 9] = struct.pack(">HH", 65000, 65000)
write("huge.jpg", bytes(jpeg))

gif = bytearray(encode(noise, "GIF"))
gif[6:10] = struct.pack("<HH", 65535, 65535)
write("huge.gif", bytes(gif))

# VP8L header: 14 bits width - 1, 14 bits height - 1, alpha bit, 3 version bits.
vp8l = b"\x2f" + struct.pack("<I", (16383) | (16383 << 14) | (1 << 28)) + bytes(64)
write("huge.webp", b"RIFF" + struct.pack("<I", 4 + 8 + len(vp8l)) + b"WEBP" + b"VP8L" + struct.pack("<I", len(vp8l)) + vp8l)

bmp = bytearray(encode(noise, "BMP"))
bmp[18:26] = struct.pack("<ii", 30000, 30000)
write("huge.bmp", bytes(bmp))

# Pictures whose decoding costs far more than their size, for the memory and time limits.
class Bits:
    """Little-endian bit writer, as the lossless WebP bitstream packs its fields."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, width):
        self.value |= value << self.count
        self.count += width

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def uniform_vp8l(width, height):
    """A lossless bitstream of one black colour: five single-symbol prefix codes, so no pixel
    takes a bit and any size fits in a dozen bytes."""
    bits = Bits()
    bits.put(0x2F, 8)
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(0, 1)  # no alpha
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # no meta prefix codes
    for symbol in (0, 0, 0, 255, 0):  # green, red, blue, alpha (opaque), distance
        bits.put(1, 1)  # simple code
        bits.put(0, 1)  # one symbol
        bits.put(1, 1)  # eight bits wide
        bits.put(symbol, 8)
    return bits.bytes()


def riff_chunk(kind, body):
    return kind + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def u24(value):
    return struct.pack("<I", value)[:3]


def animated_webp(canvas, frame):
    """One lossless frame of `frame` pixels square at the top left of a `canvas` square."""
    vp8x = bytes([0x02, 0, 0, 0]) + u24(canvas - 1) + u24(canvas - 1)
    anim = struct.pack("<IH", 0, 0)
    anmf = u24(0) + u24(0) + u24(frame - 1) + u24(frame - 1) + u24(100) + bytes([0])
    anmf += riff_chunk(b"VP8L", uniform_vp8l(frame, frame))
    body = b"WEBP" + riff_chunk(b"VP8X", vp8x) + riff_chunk(b"ANIM", anim) + riff_chunk(b"ANMF", anmf)
    return b"RIFF" + struct.pack("<I", len(body)) + body


# Just under the decoding limit as an RGBA canvas. A composing decoder fills two such canvases
# whatever the frame; a whole-size lossless frame is expanded whole inside the decoder too.
write("hostile.small-frame.webp", animated_webp(11585, 1))
write("hostile.whole-frame.webp", animated_webp(11585, 11585))


def zero_adam7_png(width, height):
    """A black 16-bit RGBA Adam7 picture of exactly the decoding limit, compressed as a stream
    so that its half a gigabyte of rows never exists here either."""
    row_bytes = lambda columns: 1 + columns * 8
    length = 0
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        columns = max(0, (width - x0 + dx - 1) // dx)
        rows = max(0, (height - y0 + dy - 1) // dy)
        if columns and rows:
            length += rows * row_bytes(columns)
    compressor = zlib.compressobj(9)
    block = bytes(1 << 20)
    data = bytearray()
    while length > 0:
        data += compressor.compress(block[: min(length, len(block))])
        length -= min(length, len(block))
    data += compressor.flush()
    ihdr = struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 1)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", bytes(data)) + png_chunk(b"IEND", b"")


write("hostile.interlaced.png", zero_adam7_png(8192, 8190))


def jpeg_scans(data):
    """Splits a JPEG into what comes before its first scan, the scans with their tables, and EOI."""
    first_scan = data.index(b"\xff\xda")
    return data[:first_scan], data[first_scan:-2], data[-2:]


# The same progressive scans over and over: each is a valid scan that libjpeg decodes again,
# so the cost grows with the count while the picture stays small.
progressive = encode(gradient(512, 512).convert("RGB"), "JPEG", quality=90, progressive=True)
write("rising.progressive.jpg", progressive)
head, scans, tail = jpeg_scans(progressive)
write("many-scans.jpg", head + scans * 70 + tail)


with open(os.path.join(out, "stamp"), "w") as f:
    f.write("ok\n")
