import { describe, expect, it } from "vitest";
import { NO_FILTERS, shownList, sizeHint, typeCounts, typeOf } from "./filters";

describe("type", () => {
  it.each([
    ["https://a.test/x/PHOTO.JPEG?v=2", "jpg"],
    ["https://a.test/pic.png#frag", "png"],
    ["https://a.test/img/raw", "other"],
    ["https://a.test/anim.WebP", "webp"],
    ["data:image/png;base64,AAAA", "other"],
  ])("of %s is %s", (url, type) => {
    expect(typeOf(url)).toBe(type);
  });
});

describe("size hints", () => {
  it.each([
    ["https://a.test/thumb-1920x1080.jpg", true, true],
    ["https://a.test/thumb_1920x1080.jpg", true, false],
    ["https://a.test/photo-1920x1080.jpg", false, true],
    ["https://a.test/sprite.png", true, false],
    ["https://a.test/i/16x16.png", true, false],
    ["https://a.test/pic_sm.png", true, false],
    ["https://a.test/pic-2x.png", false, true],
    ["https://a.test/HERO.jpg", false, true],
    ["https://a.test/photo.jpg", false, false],
    ["https://a.test/w1199x.jpg", false, false],
  ])("%s: small %s, large %s", (url, small, large) => {
    expect(sizeHint(url)).toEqual({ small, large });
  });

  it("shows an image that is both small and large under both and not under medium", () => {
    const images = ["https://a.test/thumb-1920x1080.jpg", "https://a.test/photo.jpg"];
    const under = (size: "small" | "medium" | "large") =>
      shownList(images, { ...NO_FILTERS, size });
    expect(under("small")).toEqual([images[0]]);
    expect(under("large")).toEqual([images[0]]);
    expect(under("medium")).toEqual([images[1]]);
  });
});

describe("shown list", () => {
  const images = [
    "https://a.test/logo/banner.png",
    "https://a.test/img/site-logo.png",
    "https://a.test/img/b.JPEG?x=1",
    "https://a.test/img/a.gif",
    "https://a.test/img/noext",
  ];

  it("searches file names only, without regard to case", () => {
    expect(shownList(images, { ...NO_FILTERS, search: "LOGO" })).toEqual([images[1]]);
  });

  it("filters JPEG as jpg and dotless paths as other", () => {
    expect(shownList(images, { ...NO_FILTERS, type: "jpg" })).toEqual([images[2]]);
    expect(shownList(images, { ...NO_FILTERS, type: "other" })).toEqual([images[4]]);
  });

  it("sorts by name with the locale's comparison and keeps list order for equal keys", () => {
    const list = [
      "https://x.test/b.png",
      "https://y.test/B.png",
      "https://z.test/a.png",
      "https://w.test/b.png",
    ];
    expect(shownList(list, { ...NO_FILTERS, sort: "name" })).toEqual([
      list[2],
      list[0],
      list[3],
      list[1],
    ]);
  });

  it("sorts by extension stably", () => {
    const list = [
      "https://a.test/1.png",
      "https://a.test/2.gif",
      "https://a.test/3.png",
      "https://a.test/4.gif",
    ];
    expect(shownList(list, { ...NO_FILTERS, sort: "ext" })).toEqual([
      list[1],
      list[3],
      list[0],
      list[2],
    ]);
  });

  it("counts types over the whole list", () => {
    expect(typeCounts(images)).toEqual({
      all: 5,
      jpg: 1,
      png: 2,
      gif: 1,
      svg: 0,
      webp: 0,
      other: 1,
    });
  });
});
