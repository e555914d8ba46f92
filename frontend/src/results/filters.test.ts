import { describe, expect, it } from "vitest";
import type { ImageFacts, LibraryMark } from "../lib/commands";
import {
  dependsOnFacts,
  filtersActive,
  measureCounts,
  NO_EXACT,
  NO_FILTERS,
  type ExactFilters,
  type FactsLookup,
  type SortOrder,
  shownList,
  sizeHint,
  typeCounts,
  typeOf,
} from "./filters";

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

describe("exact-size filters and measured sorts", () => {
  const facts = (
    width: number | null,
    height: number | null,
    bytes: number | null,
    error: string | null = null,
  ): ImageFacts => ({ width, height, bytes, format: width === null ? null : "jpeg", error });
  const big = "https://a.test/photos/big-hero.jpg";
  const thumb = "https://a.test/photos/big_thumb.jpg";
  const tall = "https://a.test/photos/tall.png";
  const pending = "https://a.test/photos/pending.jpg";
  const broken = "https://a.test/photos/broken.jpg";
  const unsized = "https://a.test/photos/unsized.jpg";
  const images = [big, thumb, tall, pending, broken, unsized];
  const known = new Map<string, ImageFacts>([
    [big, facts(1920, 1080, 300_000)],
    [thumb, facts(200, 150, 8_000)],
    [tall, facts(800, 2400, 90_000)],
    [broken, facts(null, null, null, "HTTP 404")],
    [unsized, facts(1000, 1000, null)],
  ]);
  const lookup: FactsLookup = (url) => known.get(url);
  const exact = (e: Partial<ExactFilters>) => ({ ...NO_FILTERS, exact: { ...NO_EXACT, ...e } });

  it.each<[string, Partial<ExactFilters>, string[]]>([
    [
      "min width keeps wide, pending and failed",
      { minWidth: 800 },
      [big, tall, pending, broken, unsized],
    ],
    ["min height", { minHeight: 1080 }, [big, tall, pending, broken]],
    [
      "width and height together",
      { minWidth: 801, minHeight: 1000 },
      [big, pending, broken, unsized],
    ],
    ["min KB keeps unknown byte counts", { minKb: 100 }, [big, pending, broken, unsized]],
    ["a pattern without * matches any part", { pattern: "THUMB" }, [thumb]],
    [
      "not drops the matches",
      { pattern: "*thumb*", exclude: true },
      [big, tall, pending, broken, unsized],
    ],
    ["a pattern with * matches the whole address", { pattern: "*.png" }, [tall]],
    ["* is the only wildcard", { pattern: "https://a.test/photos/b?g*" }, []],
    ["an empty pattern with not drops nothing", { pattern: "", exclude: true }, images],
  ])("%s", (_, filter, expected) => {
    expect(shownList(images, exact(filter), lookup)).toEqual(expected);
  });

  it("combines with the search, type and size-hint filters", () => {
    const filters = {
      ...exact({ minWidth: 800, pattern: "*thumb*", exclude: true }),
      type: "jpg" as const,
    };
    expect(shownList(images, filters, lookup)).toEqual([big, pending, broken, unsized]);
    expect(shownList(images, { ...filters, size: "large" }, lookup)).toEqual([big]);
    expect(shownList(images, { ...filters, search: "un" }, lookup)).toEqual([unsized]);
  });

  it.each<[SortOrder, string[]]>([
    ["size", [big, tall, unsized, thumb, pending, broken]],
    ["weight", [big, tall, thumb, pending, broken, unsized]],
  ])(
    "sorting by %s puts the largest first and the unknown last in list order",
    (sort, expected) => {
      expect(shownList(images, { ...NO_FILTERS, sort }, lookup)).toEqual(expected);
    },
  );

  it("counts pending and failed measurements over the whole list", () => {
    expect(measureCounts(images, lookup)).toEqual({ pending: 1, failed: 1 });
  });

  it("counts the exact filters as active, so the count line shows shown of total", () => {
    expect(filtersActive(exact({ pattern: "x" }))).toBe(true);
    expect(filtersActive(exact({ exclude: true }))).toBe(false);
    expect(dependsOnFacts(exact({ pattern: "x" }))).toBe(false);
    expect(dependsOnFacts({ ...NO_FILTERS, sort: "weight" })).toBe(true);
  });
});

describe("hide what I have", () => {
  const images = [
    "https://a.test/1.jpg",
    "https://a.test/2.jpg",
    "https://a.test/3.jpg",
    "https://a.test/4.jpg",
  ];
  const kinds: Record<string, LibraryMark["kind"]> = {
    [images[0]!]: "address",
    [images[1]!]: "picture",
    [images[2]!]: "deleted",
  };
  const marks = (url: string): LibraryMark | undefined =>
    kinds[url] === undefined
      ? undefined
      : {
          kind: kinds[url]!,
          file: "/p/x.jpg",
          entry: null,
          size: 1,
          width: 1,
          height: 1,
          larger: null,
        };

  it.each<[boolean, boolean, string[]]>([
    [false, false, images],
    [true, false, [images[3]!]],
    [true, true, [images[2]!, images[3]!]],
  ])("hiding %s, showing deleted %s", (hideHave, showDeleted, shown) => {
    expect(shownList(images, { ...NO_FILTERS, hideHave, showDeleted }, undefined, marks)).toEqual(
      shown,
    );
    expect(filtersActive({ ...NO_FILTERS, hideHave, showDeleted })).toBe(hideHave);
  });
});
