"""Writes the pictures the measuring tests read: every format, baseline and progressive
JPEG, Exif before the frame header, SVGs sized in several ways, and hostile headers.
Pictures come from Debian's python3-pil; the formats it cannot write (AVIF, OS/2 BMP) and
the hostile headers are assembled by hand.

Usage: make_images.py OUTPUT_DIR
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def encode(image, fmt, **options):
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    return buffer.getvalue()


def picture(width, height):
    image = Image.new("RGB", (width, height), (200, 120, 40))
    for x in range(0, width, 7):
        image.putpixel((x, x * height // max(width, 1)), (10, 20, 30))
    return image


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_header(width, height):
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))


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

# For the network tests and the benchmark's mix: a picture large enough that reading it
# whole would be noticed.
large = Image.new("RGB", (2000, 1500))
large.frombytes(os.urandom(2000 * 1500 * 3))
write("large.png", encode(large, "PNG", compress_level=0))
open(os.path.join(out, "stamp"), "w").close()
