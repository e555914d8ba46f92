import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startHarness, type Harness } from "./harness";

let env: Harness;
before(async () => {
  env = await startHarness();
});
after(async () => {
  await env.close();
});

const IMAGES = ["https://a.test/one.png", "https://a.test/two.jpg"];

describe("boot screen", () => {
  it("stays for 1800 ms and then gives way to the Extract view", async () => {
    const { page } = await env.open({ stayOnBoot: true });
    await page.getByTestId("boot-screen").waitFor();
    assert.equal(await page.locator(".boot-percent").textContent(), "06%");
    await page.clock.runFor(1700);
    assert.equal(await page.locator(".frame").count(), 0);
    await page.clock.runFor(100);
    await page.locator(".frame").waitFor();
    assert.equal(
      await page.getByRole("tab", { name: "Extract" }).getAttribute("aria-selected"),
      "true",
    );
  });

  it("rotates its label every 900 ms and shows the application's own version", async () => {
    const { page } = await env.open({
      stayOnBoot: true,
      replies: { "shell:app_version": { ok: "2.3.4" } },
    });
    const label = page.locator(".boot-label");
    assert.equal(await label.textContent(), "BOOTING RUNTIME");
    await page.clock.runFor(900);
    assert.equal(await label.textContent(), "LOADING SIDECAR");
    await page.getByText("v2.3.4 · build ⎯ 04·17").waitFor();
    const percent = Number((await page.locator(".boot-percent").textContent())?.replace("%", ""));
    assert.ok(percent >= 6 && percent <= 99);
  });
});

describe("theme", () => {
  for (const [stored, dark] of [
    [undefined, false],
    ["DARK", false],
    ["dark", true],
  ] as const) {
    it(`paints ${dark ? "dark" : "light"} from the first frame for a stored ${String(stored)}`, async () => {
      const { page } = await env.open({ stayOnBoot: true, storedTheme: stored });
      // Read before the application script mounts anything.
      assert.equal(
        await page.evaluate(() => document.documentElement.classList.contains("dark")),
        dark,
      );
    });
  }

  it("stores the theme on screen after two toggles and names the other theme", async () => {
    const { page } = await env.open();
    const toDark = page.getByRole("button", { name: "Switch to dark mode" });
    await toDark.click();
    await page.getByRole("button", { name: "Switch to light mode" }).click();
    await toDark.click();
    assert.equal(await page.evaluate(() => localStorage.getItem("glimmerdock-theme")), "dark");
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains("dark")),
      true,
    );
    const surface = await page.evaluate(() =>
      getComputedStyle(document.documentElement).getPropertyValue("--color-surface").trim(),
    );
    assert.equal(surface.toLowerCase(), "#1a1a1a");
  });
});

describe("status bar", () => {
  it("counts elapsed time while working and stops when the work ends", async () => {
    const { page, backend } = await env.open();
    await page.getByPlaceholder("Paste a URL to extract images...").fill("a.test");
    await page.keyboard.press("Enter");
    const clock = page.getByTestId("clock");
    await page.clock.runFor(59_000);
    assert.equal(await clock.textContent(), "59s");
    await page.clock.runFor(1000);
    assert.equal(await clock.textContent(), "1m 0s");
    await page.clock.runFor(65_000);
    assert.equal(await clock.textContent(), "2m 5s");
    assert.match((await page.getByTestId("status-bar").textContent()) ?? "", /Working·/);
    await backend.emit("extract-complete", IMAGES);
    assert.equal(await clock.count(), 0);
  });

  it("badges the count of found images in singular and plural", async () => {
    const { page, backend } = await env.open();
    const badge = page.getByTestId("count-badge");
    assert.equal(await badge.count(), 0);
    await backend.emit("extract-complete", IMAGES.slice(0, 1));
    assert.equal(await badge.textContent(), "1 image");
    await backend.emit("extract-complete", IMAGES);
    assert.equal(await badge.textContent(), "2 images");
  });

  it("takes the error look after a failed extraction", async () => {
    const { page, backend } = await env.open();
    await backend.emit("extract-error", "No supported browser found");
    await page.locator(".statusbar.error").waitFor();
    assert.equal(await page.locator(".statusbar-message").textContent(), "Error");
  });
});

describe("toasts", () => {
  async function twoToasts() {
    const opened = await env.open({ replies: { copy_to_clipboard: { ok: null } } });
    const { page, backend } = opened;
    await page.getByPlaceholder("Paste a URL to extract images...").fill("a.test");
    await page.keyboard.press("Enter");
    await backend.emit("extract-complete", IMAGES);
    await page.clock.runFor(1000);
    return opened;
  }

  it("disappear after 3 seconds, and one closed by hand goes at once without upsetting the others", async () => {
    const { page, backend } = await twoToasts();
    // A second completion toast, one second younger than the first.
    await page.getByPlaceholder("Paste a URL to extract images...").fill("b.test");
    await page.getByRole("button", { name: "Extract" }).click();
    await backend.emit("extract-complete", IMAGES.slice(0, 1).concat(IMAGES));
    const toasts = page.locator(".toast");
    assert.deepEqual(await toasts.allTextContents(), ["Found 2 images", "Found 3 images"]);
    await page.getByRole("button", { name: "Dismiss notification" }).first().click();
    assert.deepEqual(await toasts.allTextContents(), ["Found 3 images"]);
    await page.clock.runFor(2900);
    assert.equal(await toasts.count(), 1);
    await page.clock.runFor(200);
    assert.equal(await toasts.count(), 0);
  });

  it("let clicks through the empty part of their stack", async () => {
    const { page, backend } = await twoToasts();
    await page.getByPlaceholder("Paste a URL to extract images...").fill("b.test");
    await page.getByRole("button", { name: "Extract" }).click();
    await backend.emit("extract-complete", IMAGES);
    const first = await page.locator(".toast").first().boundingBox();
    assert.ok(first);
    // The 8-pixel gap between two toasts belongs to the stack but to no toast.
    const [x, y] = [first.x + first.width / 2, first.y + first.height + 4];
    const under = await page.evaluate(
      ([px, py]) => {
        const el = document.elementFromPoint(px as number, py as number);
        return {
          inStack: el?.closest(".toasts") !== null,
          isToast: el?.closest(".toast") !== null,
        };
      },
      [x, y],
    );
    assert.deepEqual(under, { inStack: false, isToast: false });
    const toastHit = await page.evaluate(
      ([px, py]) =>
        document.elementFromPoint(px as number, py as number)?.closest(".toast") !== null,
      [x, first.y + first.height / 2],
    );
    assert.equal(toastHit, true);
  });
});

describe("update prompt", () => {
  it("offers an update found during boot, downloads with a percentage and restarts", async () => {
    const { page, backend } = await env.open({
      replies: {
        "shell:update_check": { ok: { version: "1.1.0", notes: "Faster crawls" } },
        "shell:update_install": { hold: true },
      },
    });
    const prompt = page.getByTestId("update-prompt");
    assert.match(
      (await prompt.textContent()) ?? "",
      /Glimmerdock v1\.1\.0 is ready to install\.Faster crawls/,
    );
    await page.getByRole("button", { name: "Install" }).click();
    await backend.emit("shell:update-started", { total: 1000 });
    await backend.emit("shell:update-chunk", { length: 250 });
    await backend.emit("shell:update-chunk", { length: 80 });
    await page.getByText("33%").waitFor();
    await backend.emit("shell:update-finished", {});
    await page.getByText("Restarting…").waitFor();
    await backend.release("shell:update_install", { ok: null });
    await page.waitForFunction(() =>
      (
        window as unknown as { __fakeBackend: { calls: { op?: string }[] } }
      ).__fakeBackend.calls.some((c) => c.op === "restart"),
    );
  });

  it("shows Downloading… without a total length", async () => {
    const { page, backend } = await env.open({
      replies: {
        "shell:update_check": { ok: { version: "1.1.0", notes: null } },
        "shell:update_install": { hold: true },
      },
    });
    await page.getByRole("button", { name: "Install" }).click();
    await backend.emit("shell:update-started", { total: null });
    await backend.emit("shell:update-chunk", { length: 500 });
    await page.getByText("Downloading…").waitFor();
  });

  it("shows a failed installation with a way out", async () => {
    const { page } = await env.open({
      replies: {
        "shell:update_check": { ok: { version: "1.1.0", notes: null } },
        "shell:update_install": { err: "signature check failed" },
      },
    });
    await page.getByRole("button", { name: "Install" }).click();
    await page.getByText("Update failed: signature check failed").waitFor();
    await page.getByRole("button", { name: "Close" }).click();
    assert.equal(await page.getByTestId("update-prompt").count(), 0);
  });

  it("shows where a package installation's update was saved, how to install it and its SHA-256", async () => {
    const saved = "/home/ada/Downloads/glimmerdock_1.1.0_amd64.deb";
    const sha256 = "5f20d5b87378bdcbe80e7ce6c468c3000653d1b95aad0436f8d65d8ef881b86a";
    const { page, backend } = await env.open({
      replies: {
        "shell:update_check": { ok: { version: "1.1.0", notes: null } },
        "shell:update_install": {
          ok: { saved, opened: false, command: `sudo apt-get install ${saved}`, sha256 },
        },
      },
    });
    await page.getByRole("button", { name: "Install" }).click();
    await page.getByText(`sudo apt-get install ${saved}`).waitFor();
    assert.equal(
      await page.locator(".update-handed").innerText(),
      `The new version is saved as ${saved}. Install it with:`,
    );
    assert.equal(await page.locator(".update-checksum").innerText(), `SHA-256: ${sha256}`);
    assert.equal((await backend.calls("shell:restart")).length, 0);
    await page.getByRole("button", { name: "Close" }).click();
    assert.equal(await page.getByTestId("update-prompt").count(), 0);
  });

  it("stays away after Later and asks the feed only once", async () => {
    const { page, backend } = await env.open({
      replies: { "shell:update_check": { ok: { version: "1.1.0", notes: null } } },
    });
    await page.getByRole("button", { name: "Later" }).click();
    await page.getByRole("tab", { name: "History" }).click();
    await page.getByRole("tab", { name: "Extract" }).click();
    assert.equal(await page.getByTestId("update-prompt").count(), 0);
    assert.equal((await backend.calls("shell:update_check")).length, 1);
  });

  it("shows nothing when the check fails", async () => {
    const { page } = await env.open({ replies: { "shell:update_check": { err: "offline" } } });
    await page.clock.runFor(100);
    assert.equal(await page.getByTestId("update-prompt").count(), 0);
  });
});
