"""The Pillow reference for the hash_images benchmark: the same download (user agent,
Referer, 25 MiB cap), decode, Rec. 709 grayscale, Lanczos reduction to 9 x 8 and
difference-hash layout, six addresses at a time. Prints the answers as a JSON array.

Usage: pillow_reference.py [--draft] URL...
  --draft   let libjpeg shrink JPEGs while decoding (Pillow's draft mode), as our decoder does
"""
import base64
import concurrent.futures
import io
import json
import sys
import urllib.request

from PIL import Image

MAX_BODY = 25 * 1024 * 1024
args = sys.argv[1:]
draft = "--draft" in args
urls = [a for a in args if a != "--draft"]


def fingerprint(url):
    request = urllib.request.Request(url, headers={"User-Agent": "Mozilla/5.0 (compatible; Glimmerdock)", "Referer": url})
    try:
        with urllib.request.urlopen(request, timeout=15) as response:
            body = response.read(MAX_BODY + 1)
        if len(body) > MAX_BODY:
            return None
        image = Image.open(io.BytesIO(body))
        if draft:
            image.draft("RGB", (9 * 16, 8 * 16))
        image = image.convert("RGB").convert("L", matrix=(0.2126, 0.7152, 0.0722, 0))
        thumb = image.resize((9, 8), Image.LANCZOS)
        pixels = list(thumb.getdata())
        rows = bytes(sum(1 << c for c in range(8) if pixels[r * 9 + c] < pixels[r * 9 + c + 1]) for r in range(8))
        return base64.b64encode(rows).decode().rstrip("=")
    except Exception:
        return None


with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
    print(json.dumps(list(pool.map(fingerprint, urls))))
