import { describe, expect, it } from "vitest";
import { caption, gridLayout, pictureKeys, UNMEASURED_WIDTH } from "./layout";

describe("gridLayout", () => {
  it.each([
    [1000, 4, 229, 297],
    [652, 3, 198, 266],
    [480, 2, 226, 294],
    [UNMEASURED_WIDTH, 3, 248, 316],
    [190, 1, 190, 258],
    [100, 1, 100, 168],
  ])("lays %i px out as %i columns of %i px in rows of %i px", (width, columns, size, row) => {
    const layout = gridLayout(width, 10);
    expect([layout.columns, layout.cardSize, layout.rowHeight]).toEqual([columns, size, row]);
  });

  it("rounds the row count up and gives no rows for no images", () => {
    expect(gridLayout(1000, 9).rows).toBe(3);
    expect(gridLayout(1000, 8).rows).toBe(2);
    expect(gridLayout(1000, 0).rows).toBe(0);
  });
});

describe("card captions", () => {
  it.each([
    [0, "№001"],
    [41, "№042"],
    [999, "№1000"],
  ])("position %i reads %s", (position, text) => {
    expect(caption(position)).toBe(text);
  });
});

describe("picture keys", () => {
  it("follow each picture through a re-sort, repeats of an address included", () => {
    const before = pictureKeys(["a", "b", "a", "c", "a"]);
    const after = pictureKeys(["c", "a", "a", "a", "b"]);
    expect(new Set(before).size).toBe(5);
    expect(after).toEqual([before[3], before[0], before[2], before[4], before[1]]);
  });
});
