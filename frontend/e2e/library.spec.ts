import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { solidPng, startHarness, type FakeBackend, type Harness, type Replies } from "./harness";

const png = { type: "image/png", body: solidPng(30, 20, [40, 90, 160]) };

let env: Harness;
before(async () => {
  env = await startHarness({ "/img/*": png });
});
after(async () => {
  await env.close();
});

/** The calls of a command once there are `count` of them; a test's timeout bounds the wait. */
async function callsOnce(backend: FakeBackend, cmd: string, count: number) {
  for (;;) {
    const calls = await backend.calls(cmd);
    if (calls.length >= count) return calls;
    await new Promise((done) => setTimeout(done, 20));
  }
}

const PATHS = ["/img/saved.png", "/img/copy.png", "/img/gone.png", "/img/new.png"];

function mark(kind: string, file: string, larger: boolean | null = null) {
  return { kind, file, entry: null, size: 5000, width: 1200, height: 800, larger };
}

const MARKS = [
  mark("address", "/home/ann/saves/0001_saved.png"),
  mark("picture", "/home/ann/Pictures/holidays/IMG_0042.jpg", true),
  mark("deleted", "/home/ann/saves/0003_gone.png"),
  null,
];

async function extracted(replies: Replies) {
  const opened = await env.open({ replies });
  const urls = PATHS.map((path) => `${opened.origin}${path}`);
  await opened.page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
  await opened.page.keyboard.press("Enter");
  await opened.backend.emit("extract-complete", urls);
  await opened.page.getByText(`Found ${urls.length} images`).waitFor();
  return { ...opened, urls };
}

describe("picture library in the results", () => {
  it("marks each result after an extraction and hides what the user has", async () => {
    const { page, backend, urls } = await extracted({ library_match: { ok: MARKS } });
    assert.deepEqual(await backend.calls("library_match"), [{ urls }]);
    const badges = page.getByTestId("library-badge");
    await badges.first().waitFor();
    assert.deepEqual(await badges.allTextContents(), [
      "In library: saves/0001_saved.png, 1200 × 800",
      "In library: holidays/IMG_0042.jpg, 1200 × 800Larger than yours",
      "Saved before, since deleted: saves/0003_gone.png, 1200 × 800",
    ]);

    const filters = page.getByTestId("library-filters");
    await filters.getByLabel("Hide what I have").check();
    await page.getByTestId("count-line").getByText("1 of 4 images").waitFor();
    await filters.getByLabel("Show pictures I deleted").check();
    await page.getByTestId("count-line").getByText("2 of 4 images").waitFor();
    await filters.getByLabel("Hide what I have").uncheck();
    await page.getByTestId("count-line").getByText("4 images").waitFor();
  });

  it("checks the pictures by fingerprint and marks them again", async () => {
    const { page, backend, urls } = await extracted({
      library_match: [{ ok: [null, null, null, null] }, { ok: MARKS }],
      hash_images: { hold: true },
    });
    await page.getByRole("button", { name: "Check pictures against my library" }).click();
    await page.getByTestId("library-filters").getByText("Checking").waitFor();
    await backend.emit("hash-progress", { done: 2, total: 4 });
    await page.getByTestId("library-filters").getByText("2/4").waitFor();
    assert.deepEqual(await backend.calls("hash_images"), [{ urls, library: true }]);
    await backend.release("hash_images", { ok: [null, null, null, null] });
    await page.getByTestId("library-badge").nth(2).waitFor();
    assert.equal((await backend.calls("library_match")).length, 2);
    // The removal's progress box is not taken over by the check's events.
    assert.equal(await page.getByTestId("scan-box").count(), 0);
  });

  it("shows the badge in the viewer", async () => {
    const { page } = await extracted({ library_match: { ok: MARKS } });
    await page.getByTestId("library-badge").first().waitFor();
    await page.getByRole("button", { name: "Open full view" }).nth(1).click({ force: true });
    await page
      .getByRole("dialog")
      .getByText("In library: holidays/IMG_0042.jpg, 1200 × 800")
      .waitFor();
  });

  it("toasts a library that had to be replaced", async () => {
    const { page, backend } = await env.open();
    await backend.emit("library-notice", "The picture library was damaged; it was moved aside");
    await page.getByText("The picture library was damaged; it was moved aside").waitFor();
  });
});

describe("library settings", () => {
  it("lists watched folders, adds one, scans and forgets", async () => {
    const folders = [{ folder: "/home/ann/Pictures", pictures: 1200, last_scan: null }];
    const { page, backend } = await env.open({
      replies: {
        library_folders: { ok: folders },
        pick_download_folder: [{ ok: "/home/ann/Pictures/2024" }, { ok: "/mnt/photos" }],
        library_add_folder: [
          {
            err: "Cannot add folder /home/ann/Pictures/2024: it is inside the watched folder /home/ann/Pictures",
          },
          { ok: null },
        ],
        library_scan: { hold: true },
      },
    });
    await page.getByRole("tab", { name: "Settings" }).click();
    const section = page.getByTestId("library-folders");
    await section.getByText("1200 pictures · never scanned").waitFor();

    await section.getByRole("button", { name: "Add folder" }).click();
    await page.getByText("it is inside the watched folder /home/ann/Pictures").waitFor();
    await section.getByRole("button", { name: "Add folder" }).click();
    const added = await callsOnce(backend, "library_add_folder", 2);
    assert.deepEqual(added, [{ folder: "/home/ann/Pictures/2024" }, { folder: "/mnt/photos" }]);

    await section.getByRole("button", { name: "Scan now" }).click();
    await backend.emit("library-progress", {
      folder: "/home/ann/Pictures",
      done: 300,
      total: 1200,
    });
    await section.getByText("Scanning /home/ann/Pictures: 300 of 1200").waitFor();
    await section.getByRole("button", { name: "Stop scan" }).click();
    await callsOnce(backend, "library_stop_scan", 1);
    await backend.release("library_scan", { ok: null });
    await section.getByRole("button", { name: "Scan now" }).waitFor();

    await section.getByRole("button", { name: "Forget everything" }).click();
    assert.equal((await backend.calls("library_forget")).length, 0);
    await section.getByRole("button", { name: "Really forget everything?" }).click();
    await page.getByText("The library is empty").waitFor();
    await callsOnce(backend, "library_forget", 1);
  });

  it("sends the download choices only when changed", async () => {
    const { page, backend, origin } = await env.open({
      replies: { library_match: { ok: [null] }, pick_download_folder: { ok: "/d" } },
    });
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.getByLabel("When I already have a picture").selectOption("skipUnlessLarger");
    await page.getByRole("switch", { name: "Toggle remembering saves" }).click();
    await page.getByRole("tab", { name: "Extract" }).click();
    await page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
    await page.keyboard.press("Enter");
    const url = `${origin}/img/new.png`;
    await backend.emit("extract-complete", [url]);
    await page.getByText("Found 1 images").waitFor();
    await page.getByRole("button", { name: "Select all" }).click();
    await page
      .getByRole("button", { name: /^Download/ })
      .first()
      .click();
    await page.waitForFunction(() => true);
    const calls = await backend.calls("start_download");
    assert.deepEqual(calls, [
      { images: [url], folder: "/d", remember: false, ifHave: "skipUnlessLarger" },
    ]);
  });
});
