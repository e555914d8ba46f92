import { describe, expect, it } from "vitest";
import type { LibraryMark } from "./commands";
import { hiddenAsHad, libraryArgs, markText, MarksStore } from "./library";

const mark = (over: Partial<LibraryMark> = {}): LibraryMark => ({
  kind: "picture",
  file: "/home/ann/Pictures/holidays/IMG_0042.jpg",
  entry: null,
  size: 1000,
  width: 1200,
  height: 800,
  larger: null,
  ...over,
});

describe("library marks", () => {
  it.each<[string, Partial<LibraryMark>, string]>([
    ["a watched file", {}, "In library: holidays/IMG_0042.jpg, 1200 × 800"],
    ["an unmeasured file", { width: null }, "In library: holidays/IMG_0042.jpg"],
    [
      "an archive entry",
      { kind: "address", file: "/d/saves/site.zip", entry: "0001_a.png", width: null },
      "In library: saves/site.zip › 0001_a.png",
    ],
    [
      "a deleted save",
      { kind: "deleted", file: "C:\\Users\\ann\\x\\0002_b.png", height: null },
      "Saved before, since deleted: x/0002_b.png",
    ],
  ])("name %s", (_, over, text) => {
    expect(markText(mark(over))).toBe(text);
  });

  it.each<[LibraryMark | undefined, boolean, boolean]>([
    [undefined, false, false],
    [mark(), false, true],
    [mark({ kind: "address" }), true, true],
    [mark({ kind: "deleted" }), false, true],
    [mark({ kind: "deleted" }), true, false],
  ])("hides %j (show deleted: %s): %s", (m, showDeleted, hidden) => {
    expect(hiddenAsHad(m, showDeleted)).toBe(hidden);
  });

  it("adds download arguments only for settings away from their defaults", () => {
    expect(libraryArgs(true, "download")).toEqual({});
    expect(libraryArgs(false, "download")).toEqual({ remember: false });
    expect(libraryArgs(true, "skipUnlessLarger")).toEqual({ ifHave: "skipUnlessLarger" });
  });

  it("replaces every mark with each answer and announces the change", () => {
    const store = new MarksStore();
    let announced = 0;
    store.subscribe(() => (announced += 1));
    const before = store.getLookup();
    store.replace(["a", "b", "c"], [mark(), null, mark({ kind: "deleted" })]);
    expect([store.get("a")?.kind, store.get("b"), store.get("c")?.kind]).toEqual([
      "picture",
      undefined,
      "deleted",
    ]);
    expect(store.getLookup()).not.toBe(before);
    store.replace(["b"], [mark()]);
    expect(store.get("a")).toBeUndefined();
    store.clear();
    store.clear();
    expect(announced).toBe(3);
  });
});
