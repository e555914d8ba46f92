import { describe, expect, it, vi } from "vitest";
import { BIT_COUNT, decodeFingerprint, hammingDistance } from "./fingerprint";
import { groupPositions, survivorOf } from "./group";
import { normaliseImageAddress } from "./normalise";
import { loadNaturalArea, type AreaImage } from "./naturalArea";
import { makeKeepLargest } from "./survivors";
import type { PixelSize } from "../lib/measuredFacts";

/** An 11-character unpadded Base64 fingerprint with the lowest `bits` bits of the last byte(s) flipped. */
function print(bits: number, base = 0): string {
  const bytes = new Uint8Array(8).fill(base);
  for (let i = 0; i < bits; i++) bytes[7 - (i >> 3)]! ^= 1 << (i & 7);
  return btoa(String.fromCharCode(...bytes)).replace(/=+$/, "");
}

describe("fingerprints", () => {
  it("decodes an unpadded 11-character text into 8 bytes", () => {
    const decoded = decodeFingerprint("AQIDBAUGBwg");
    expect(Array.from(decoded ?? [])).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });

  it.each([null, "", "not base64!"])("gives no fingerprint for %j", (answer) => {
    expect(decodeFingerprint(answer)).toBeNull();
  });

  it("counts bits of every byte value", () => {
    expect([BIT_COUNT[0], BIT_COUNT[1], BIT_COUNT[0x80], BIT_COUNT[0xff], BIT_COUNT[0xa5]]).toEqual(
      [0, 1, 1, 8, 4],
    );
  });

  it("measures the Hamming distance byte by byte", () => {
    const a = decodeFingerprint(print(0));
    const b = decodeFingerprint(print(13));
    expect(a && b && hammingDistance(a, b)).toBe(13);
  });
});

describe("address normalisation", () => {
  it.each([
    "https://cdn.example/img/photo-300x200.jpg?w=300&v=2",
    "https://cdn.example/img/photo_thumb.jpg?v=2",
    "https://cdn.example/img/photo-1024.jpg?w=300&v=2",
    "https://cdn.example/img/photo.jpg?v=2",
    "https://cdn.example/img/photo_640X480.jpg?v=2&width=5&q=1&dpr=2",
    "https://user:pw@cdn.example:443/img/photo-large.jpg?v=2#frag",
  ])("reduces %s to the plain picture", (address) => {
    expect(normaliseImageAddress(address)).toBe("https://cdn.example/img/photo.jpg?v=2");
  });

  it.each([
    ["https://a.example/photo-12345.jpg", "https://a.example/photo-12345.jpg"],
    ["https://a.example/p.jpg?W=300&w=300", "https://a.example/p.jpg?W=300"],
    ["https://a.example/a/300x200/400x300/b.jpg", "https://a.example/a/400x300/b.jpg"],
    ["https://a.example/a/300X200/b.jpg", "https://a.example/a/300X200/b.jpg"],
    ["https://a.example/up/w_640,c_fill/h_20/x.png", "https://a.example/up/h_20/x.png"],
    ["https://a.example/p.jpg?w=1&h=2", "https://a.example/p.jpg"],
    ["https://a.example/p.jpg?", "https://a.example/p.jpg"],
    ["https://a.example/p.jpg?a=%7e&b", "https://a.example/p.jpg?a=%7E&b="],
    ["http://a.example:8080/p.jpg", "http://a.example:8080/p.jpg"],
    ["data:image/png;base64,AAAA", "nullimage/png;base64,AAAA"],
    ["not a url", "not a url"],
  ])("normalises %s to %s", (address, expected) => {
    expect(normaliseImageAddress(address)).toBe(expected);
  });
});

describe("grouping", () => {
  const fps = (...answers: (string | null)[]) => answers.map(decodeFingerprint);
  const urls = (n: number) => Array.from({ length: n }, (_, i) => `https://a.example/${i}.jpg`);

  it.each([
    [5, [[0, 1]]],
    [6, [[0], [1]]],
  ])("fingerprints %i bits apart give groups %j", (bits, groups) => {
    expect(groupPositions(urls(2), fps(print(0), print(bits)))).toEqual(groups);
  });

  it("compares a candidate with representatives only, so grouping is not transitive", () => {
    const a = btoa("\0\0\0\0\0\0\0\x00").slice(0, 11);
    const b = btoa("\0\0\0\0\0\0\0\x0f").slice(0, 11);
    const c = btoa("\0\0\0\0\0\0\0\xff").slice(0, 11);
    const [pa, pb, pc] = fps(a, b, c);
    expect([pa, pb, pc].every(Boolean)).toBe(true);
    expect([
      hammingDistance(pa!, pb!),
      hammingDistance(pb!, pc!),
      hammingDistance(pa!, pc!),
    ]).toEqual([4, 4, 8]);
    expect(groupPositions(urls(3), [pa!, pb!, pc!])).toEqual([[0, 1], [2]]);
  });

  it("keeps fingerprinted images apart even when their addresses normalise alike", () => {
    const same = ["https://a.example/p-300x200.jpg", "https://a.example/p.jpg"];
    expect(groupPositions(same, fps(print(0), print(20)))).toEqual([[0], [1]]);
  });

  it("puts an image without fingerprint into the first group whose representative has its address", () => {
    const addresses = [
      "https://a.example/other.jpg",
      "https://a.example/p.jpg",
      "https://a.example/p-640x480.jpg",
    ];
    expect(groupPositions(addresses, fps(print(0), print(30, 0xff), null))).toEqual([[0], [1, 2]]);
  });

  it("falls back to addresses when fingerprint lengths differ", () => {
    const addresses = ["https://a.example/p.jpg", "https://a.example/p.jpg"];
    expect(groupPositions(addresses, fps(print(0), "AAAA"))).toEqual([[0, 1]]);
  });

  it.each([
    [[0, 250_000, 250_000], 1],
    [[100, 100, 100], 0],
    [[0, 0, 0], 0],
    [[5, 0, 9], 2],
  ])("of areas %j keeps position %i", (areas, kept) => {
    expect(survivorOf([0, 1, 2], areas)).toBe(kept);
  });
});

describe("natural-area load", () => {
  function fakeImage(): AreaImage & { settle(outcome: "load" | "error"): void } {
    const image = {
      onload: null as AreaImage["onload"],
      onerror: null as AreaImage["onerror"],
      src: "",
      naturalWidth: 640,
      naturalHeight: 480,
      settle(outcome: "load" | "error") {
        (outcome === "load" ? image.onload : image.onerror)?.(new Event(outcome));
      },
    };
    return image;
  }

  it.each([
    ["load", 640 * 480],
    ["error", 0],
  ] as const)("resolves a %s to %i and detaches both handlers", async (outcome, area) => {
    const image = fakeImage();
    const pending = loadNaturalArea("https://a.example/p.jpg", 1000, () => image);
    expect(image.src).toBe("https://a.example/p.jpg");
    image.settle(outcome);
    await expect(pending).resolves.toBe(area);
    expect([image.onload, image.onerror]).toEqual([null, null]);
  });

  it("gives up on an image that never finishes loading", async () => {
    vi.useFakeTimers();
    try {
      const image = fakeImage();
      const pending = loadNaturalArea("https://a.example/slow.jpg", 15_000, () => image);
      vi.advanceTimersByTime(14_999);
      expect(image.onload).not.toBeNull();
      vi.advanceTimersByTime(1);
      await expect(pending).resolves.toBe(0);
      expect([image.onload, image.onerror, image.src]).toEqual([null, null, ""]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("keeping the largest of each group", () => {
  type Answers = () => Promise<(string | null)[]>;
  function sources(
    answers: Answers,
    areas: Record<string, number> = {},
    measured: Record<string, PixelSize> = {},
  ) {
    const calls = { hash: 0, loads: [] as string[] };
    const keep = makeKeepLargest({
      hashImages: () => {
        calls.hash++;
        return answers();
      },
      measured: (url) => measured[url] ?? null,
      loadArea: async (url) => {
        calls.loads.push(url);
        return areas[url] ?? 0;
      },
    });
    return { calls, keep };
  }

  it.each([[[]], [["https://a.example/1.jpg"]]])(
    "leaves %j alone without asking for fingerprints",
    async (images) => {
      const { calls, keep } = sources(async () => []);
      await expect(keep(images)).resolves.toEqual(images);
      expect(calls).toEqual({ hash: 0, loads: [] });
    },
  );

  it("keeps 4 of 10 images in 4 groups, in list order", async () => {
    const images = Array.from({ length: 10 }, (_, i) => `https://a.example/${i}.jpg`);
    images[4] = "https://a.example/x-300x200.jpg";
    images[9] = "https://a.example/x.jpg";
    // Groups: {0,2,6} {1,5} {3,7,8} by fingerprint, {4,9} by address.
    const answers = [
      print(0),
      print(0, 0xff),
      print(1),
      print(0, 0x0f),
      null,
      print(2, 0xff),
      print(3),
      print(1, 0x0f),
      print(5, 0x0f),
      null,
    ];
    const areas = { [images[2]!]: 9, [images[7]!]: 5, [images[9]!]: 2 };
    const { calls, keep } = sources(async () => answers, areas);
    await expect(keep(images)).resolves.toEqual([images[1], images[2], images[7], images[9]]);
    expect([calls.hash, calls.loads]).toEqual([1, images]);
  });

  it.each([
    ["fails", () => Promise.reject("hash_images: no runtime")],
    ["answers a list of another length", async () => [print(0)]],
  ] as [string, Answers][])("falls back to addresses when hash_images %s", async (_, answers) => {
    const images = [
      "https://a.example/p-300x200.jpg",
      "https://a.example/p.jpg",
      "https://a.example/q.jpg",
    ];
    const { keep } = sources(answers, { "https://a.example/p.jpg": 4 });
    await expect(keep(images)).resolves.toEqual([
      "https://a.example/p.jpg",
      "https://a.example/q.jpg",
    ]);
  });

  it("takes measured sizes where the back end has them and loads only the other pictures", async () => {
    const images = ["a", "b", "c", "d"].map((name) => `https://a.example/${name}.jpg`);
    const [a, b, c, d] = images as [string, string, string, string];
    // One group by fingerprint: b measures largest though the page would load it smallest.
    const { calls, keep } = sources(
      async () => images.map(() => print(0)),
      { [a]: 900, [b]: 1, [d]: 50 },
      { [b]: { width: 40, height: 30 }, [c]: { width: 10, height: 10 } },
    );
    await expect(keep(images)).resolves.toEqual([b]);
    expect(calls.loads).toEqual([a, d]);
  });

  it("keeps every image when nothing is alike", async () => {
    const images = ["https://a.example/1.jpg", "https://a.example/2.jpg"];
    const { keep } = sources(async () => [print(0), print(30, 0xff)]);
    await expect(keep(images)).resolves.toEqual(images);
  });
});
