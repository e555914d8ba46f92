"""Writes the pictures a test suite reads, so that no binary fixture lives in the repository.
Pictures come from Debian's python3-pil; what it cannot write (AVIF, OS/2 BMP, interlaced PNG,
hostile headers) is assembled by hand. A file named "stamp" comes last, for the build to wait on.

Usage: test_images.py SET OUTPUT_DIR, where SET is one of
  probe      every format the measuring tests read, baseline and progressive JPEG, Exif before
             the frame header, SVGs sized in several ways, and hostile headers
  dedupe     well-formed pictures in every format the fingerprints read and hostile ones
             (truncated, oversized headers, garbage after a signature, costly to decode)
  library    one photograph-like picture, the copies a user keeps of it (renamed, re-encoded as
             JPEG quality 60, half and double size), and a different one in the same colours
  originals  full-size pictures and their resized copies under the addresses sites give them,
             plus the traps (a different picture at the original's address, a same-size copy,
             a misshapen one)
"""
import io
import os
import random
import struct
import sys
import zlib

from PIL import Image, ImageDraw, ImageFilter


def encode(image, fmt, **options):
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    return buffer.getvalue()


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_header(width, height, color_type=2, interlace=0):
    return b"\x89PNG\r\n\x1a\n" + png_chunk(
        b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, interlace)
    )


# The seven Adam7 passes: first column and row, then the step between columns and rows.
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


# probe: the measuring tests.


def picture(width, height):
    image = Image.new("RGB", (width, height), (200, 120, 40))
    for x in range(0, width, 7):
        image.putpixel((x, x * height // max(width, 1)), (10, 20, 30))
    return image


def jpeg_segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def box(kind, payload):
    return struct.pack(">I", len(payload) + 8) + kind + payload


def full_box(kind, payload):
    return box(kind, b"\0\0\0\0" + payload)


def avif(sizes, major=b"avif"):
    ftyp = box(b"ftyp", major + b"\0\0\0\0" + b"mif1miaf")
    props = b"".join(full_box(b"ispe", struct.pack(">II", w, h)) for w, h in sizes)
    meta = full_box(b"meta", full_box(b"hdlr", b"\0" * 4 + b"pict" + b"\0" * 13) + box(b"iprp", box(b"ipco", props)))
    return ftyp + meta + box(b"mdat", b"\0" * 64)


def exif_app1(size):
    # An APP1 Exif segment padded to `size` bytes of payload: cameras put thumbnails here.
    body = b"Exif\0\0" + b"MM\0\x2a\0\0\0\x08" + b"\0" * (size - 14)
    return jpeg_segment(0xE1, body)


def probe_set(write):
    base = picture(640, 480)
    baseline = encode(base, "JPEG", quality=80)
    write("baseline.jpg", baseline)
    write("progressive.jpg", encode(base, "JPEG", quality=80, progressive=True))
    # Exif (two maximal APP1 segments, 128 KiB in all) before the frame header: past the first 64 KiB.
    write("exif-before-frame.jpg", baseline[:2] + exif_app1(65533) + exif_app1(65533) + baseline[2:])
    write("small-exif.jpg", baseline[:2] + exif_app1(3000) + baseline[2:])
    write("photo.png", encode(picture(320, 200), "PNG"))
    write("one-pixel.png", encode(Image.new("RGB", (1, 1)), "PNG"))
    write("huge-header.png", png_header(30000, 30000) + png_chunk(b"IEND", b""))
    write("anim.gif", encode(picture(123, 45), "GIF"))
    write("lossy.webp", encode(picture(300, 150), "WEBP", quality=70))
    write("lossless.webp", encode(picture(257, 129), "WEBP", lossless=True))
    write("extended.webp", encode(Image.new("RGBA", (400, 222), (1, 2, 3, 100)), "WEBP", exif=b"Exif\0\0MM\0\x2a"))
    write("picture.bmp", encode(picture(77, 33), "BMP"))
    top_down = bytearray(encode(picture(20, 10), "BMP"))
    top_down[22:26] = struct.pack("<i", -10)
    write("top-down.bmp", bytes(top_down))
    write("os2.bmp", b"BM" + struct.pack("<IHHI", 26 + 6, 0, 0, 26) + struct.pack("<IHHHH", 12, 5, 3, 1, 24) + b"\0" * 6)
    write("favicon.ico", encode(picture(64, 64), "ICO", sizes=[(16, 16), (48, 48), (32, 32)]))
    write("big.ico", b"\0\0\1\0\1\0" + bytes([0, 0, 0, 0]) + b"\0" * 12)
    write("still.avif", avif([(1920, 1080)]))
    write("thumbnail.avif", avif([(160, 90), (4032, 3024), (4032, 3024)]))
    write("sequence.avif", avif([(64, 48)], major=b"avis"))
    write("pixels.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="120px" height="80"><rect/></svg>')
    write("viewbox.svg", b'<?xml version="1.0"?>\n<!-- drawn by hand -->\n<!DOCTYPE svg [ <!ENTITY a "<b>"> ]>\n'
          b"<svg viewBox='0 0 300.4 150' xmlns='http://www.w3.org/2000/svg'><g/></svg>")
    write("width-and-viewbox.svg", b'\xef\xbb\xbf<svg width="600" viewBox="0,0,300,100"></svg>')
    write("percent.svg", b'<svg width="100%" height="100%" viewBox="0 0 50 40"/>')
    write("prefixed.svg", b'<svg:svg xmlns:svg="http://www.w3.org/2000/svg" width="9" height="7"/>')
    write("unsized.svg", b'<svg xmlns="http://www.w3.org/2000/svg"><circle r="4"/></svg>')

    # Hostile and truncated headers.
    write("truncated.png", png_header(10, 10)[:20])
    write("truncated.jpg", baseline[:120])  # cut before the frame header
    write("zero.gif", b"GIF89a\0\0\0\0" + b"\0" * 20)
    write("bad-start-code.webp", b"RIFF" + struct.pack("<I", 30) + b"WEBPVP8 " + struct.pack("<I", 10) + b"\0\0\0\1\2\3" + b"\0" * 8)
    write("odd-info.bmp", b"BM" + b"\0" * 12 + struct.pack("<I", 99) + b"\0" * 20)
    write("no-entries.ico", b"\0\0\1\0\0\0" + b"\0" * 40)
    write("zero-length.jpg", b"\xff\xd8" + b"\xff\xe0\x00\x00" + b"\0" * 40)
    write("scan-before-frame.jpg", b"\xff\xd8" + jpeg_segment(0xDA, b"\0" * 10) + b"\0" * 40)
    write("zero-height.jpg", b"\xff\xd8" + jpeg_segment(0xC0, b"\x08\0\0\0\x20\x01\x01\x11\0"))
    write("box-loop.avif", box(b"ftyp", b"avif\0\0\0\0") + b"\0\0\0\4meta" + b"\0" * 40)
    write("unterminated.svg", b'<svg width="10" height="' + b"1" * 70000)
    write("page.html", b"<!DOCTYPE html><html><head><title>Not found</title></head><body>gone</body></html>")
    write("empty.bin", b"")
    write("text.txt", b"just some words that are no picture at all, long enough to decide")

    # For the network tests: a picture large enough that reading it whole would be noticed.
    large = Image.new("RGB", (2000, 1500))
    large.frombytes(os.urandom(2000 * 1500 * 3))
    write("large.png", encode(large, "PNG", compress_level=0))


# dedupe: the fingerprint tests.


def adam7_png(image):
    """Pillow writes no interlaced PNG, so this one is assembled by hand (8-bit gray or RGB)."""
    color_type, channels = (0, 1) if image.mode == "L" else (2, 3)
    width, height = image.size
    pixels = image.tobytes()
    raw = bytearray()
    for x0, y0, dx, dy in ADAM7:
        for y in range(y0, height, dy):
            if x0 >= width:
                break
            raw.append(0)
            for x in range(x0, width, dx):
                start = (y * width + x) * channels
                raw += pixels[start:start + channels]
    return png_header(width, height, color_type, 1) + png_chunk(b"IDAT", zlib.compress(bytes(raw))) + png_chunk(b"IEND", b"")


def gradient(width, height):
    """Brightness rising left to right in every row."""
    return Image.frombytes("L", (width, height), bytes(20 + x * 215 // (width - 1) for x in range(width)) * height)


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


def zero_adam7_png(width, height):
    """A black 16-bit RGBA Adam7 picture of exactly the decoding limit, compressed as a stream
    so that its half a gigabyte of rows never exists here either."""
    row_bytes = lambda columns: 1 + columns * 8
    length = 0
    for x0, y0, dx, dy in ADAM7:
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


def jpeg_scans(data):
    """Splits a JPEG into what comes before its first scan, the scans with their tables, and EOI."""
    first_scan = data.index(b"\xff\xda")
    return data[:first_scan], data[first_scan:-2], data[-2:]


def dedupe_set(write):
    rng = random.Random(8)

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
    # Just under the decoding limit as an RGBA canvas. A composing decoder fills two such canvases
    # whatever the frame; a whole-size lossless frame is expanded whole inside the decoder too.
    write("hostile.small-frame.webp", animated_webp(11585, 1))
    write("hostile.whole-frame.webp", animated_webp(11585, 11585))
    write("hostile.interlaced.png", zero_adam7_png(8192, 8190))

    # The same progressive scans over and over: each is a valid scan that libjpeg decodes again,
    # so the cost grows with the count while the picture stays small.
    progressive = encode(gradient(512, 512).convert("RGB"), "JPEG", quality=90, progressive=True)
    write("rising.progressive.jpg", progressive)
    head, scans, tail = jpeg_scans(progressive)
    write("many-scans.jpg", head + scans * 70 + tail)


# library: the picture library tests.

PALETTE = [(34, 68, 120), (200, 160, 90), (240, 230, 210), (90, 130, 60), (150, 60, 40)]


def landscape(seed, size=(640, 480)):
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


def library_set(write):
    photo = landscape(1)
    write("photo.png", encode(photo, "PNG"))
    write("IMG_0042.png", encode(photo, "PNG"))
    write("photo_q60.jpg", encode(photo, "JPEG", quality=60))
    write("photo_half.png", encode(photo.resize((photo.width // 2, photo.height // 2), Image.LANCZOS), "PNG"))
    write("photo_double.png", encode(photo.resize((photo.width * 2, photo.height * 2), Image.LANCZOS), "PNG"))
    write("other.png", encode(landscape(7), "PNG"))


# originals: the tests that find the full-size picture behind a resized address.


def shapes(seed, width=1200, height=800, noise=False):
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


def originals_set(write):
    def jpeg(name, image, quality):
        write(name, encode(image, "JPEG", quality=quality))

    def small(image, width, height):
        return image.resize((width, height), Image.LANCZOS)

    kite = shapes(1)
    jpeg("wp/kite.jpg", kite, 90)
    jpeg("wp/kite-300x200.jpg", small(kite, 300, 200), 85)
    jpeg("wp/kite-150x100.jpg", small(kite, 150, 100), 85)

    boat = shapes(2)
    jpeg("shop/boat.jpg", boat, 90)
    jpeg("shop/boat_300x.jpg", small(boat, 300, 200), 85)

    tree = shapes(3)
    write("gallery/full/tree.png", encode(tree, "PNG"))
    write("gallery/thumbs/tree.png", encode(small(tree, 240, 160), "PNG"))

    # A different picture where the original should be.
    jpeg("wp/swap.jpg", shapes(4), 90)
    jpeg("wp/swap-300x200.jpg", small(shapes(5), 300, 200), 85)

    # The "original" is no larger.
    same = shapes(6, 300, 200)
    jpeg("wp/same.jpg", same, 95)
    jpeg("wp/same-300x200.jpg", same, 85)

    # The same picture, but cut to another shape; large and grainy, so reading it whole shows.
    wide = shapes(7, 1600, 800, noise=True)
    jpeg("wp/wide.jpg", wide, 95)
    jpeg("wp/wide-300x200.jpg", small(wide.crop((200, 0, 1400, 800)), 300, 200), 85)

    # Resized copies whose original is missing (404) or behind a sign-in page.
    jpeg("wp/gone-300x200.jpg", small(shapes(8), 300, 200), 85)
    jpeg("wp/lock-300x200.jpg", small(shapes(9), 300, 200), 85)


SETS = {"probe": probe_set, "dedupe": dedupe_set, "library": library_set, "originals": originals_set}


def main(which, out):
    def write(name, data):
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    SETS[which](write)
    write("stamp", b"")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in SETS:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
