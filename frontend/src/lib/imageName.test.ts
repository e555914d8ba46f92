import { describe, expect, it } from "vitest";
import { badge, extension, fileName } from "./imageName";

describe("file name", () => {
  it.each([
    ["https://a.test/img/photo.jpg?w=200", "photo.jpg"],
    ["https://a.test/img/", "https://a.test/img/"],
    ["https://a.test/p?x=/y.png", "y.png"],
  ])("of %s is %s", (url, name) => {
    expect(fileName(url)).toBe(name);
  });
});

describe("extension", () => {
  it.each([
    ["https://a.test/x/PHOTO.JPEG?v=2", "jpeg"],
    ["https://a.test/pic.png#frag", "png"],
    ["https://a.test/img/raw", "test/img/raw"],
    ["https://a.test/anim.WebP", "webp"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,aaaa"],
  ])("of %s is %s", (url, ext) => {
    expect(extension(url)).toBe(ext);
  });
});

describe("badge", () => {
  it.each([
    ["https://a.test/photo.jpeg", "JPEG", "#C89B3C", "#000000"],
    ["https://a.test/x/PHOTO.JPG?v=2", "JPG", "#C89B3C", "#000000"],
    ["https://a.test/anim.webp", "WEBP", "#2F7A5E", "#FFFFFF"],
    ["https://a.test/vector.svgz", "SVGZ", "#000000", "#FFFFFF"],
    ["https://a.test/archive.tar.gz", "GZ", "#000000", "#FFFFFF"],
    ["https://a.test/scan.tiff", "TIFF", "#000000", "#FFFFFF"],
    // No dot in the path: a piece of the last segment, not "TEST/IMG/RAW" from the host on.
    ["https://a.test/img/raw", "RAW", "#000000", "#FFFFFF"],
    ["https://a.test/img/noext", "NOEX", "#000000", "#FFFFFF"],
    ["https://a.test/trailingdot.", "IMG", "#000000", "#FFFFFF"],
  ])("of %s reads %s on %s in %s", (url, text, fill, ink) => {
    expect(badge(url)).toEqual({ text, fill, ink });
  });
});
