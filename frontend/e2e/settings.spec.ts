import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import type { Page, Request, Route } from "playwright-core";
import { nextFrame, shot, startHarness, type ExtraRoutes, type Harness } from "./harness";

const FRONTEND = fileURLToPath(new URL("..", import.meta.url));
// The address is only ever answered by page.route below; nothing leaves the machine.
const ENDPOINT = "https://feedback.glimmerdock.test/submit";

const TYPES: Record<string, string> = {
  html: "text/html; charset=utf-8",
  js: "text/javascript; charset=utf-8",
  css: "text/css; charset=utf-8",
  png: "image/png",
  woff2: "font/woff2",
  woff: "font/woff",
};

/**
 * The feedback endpoint is fixed when the page is built, so the sending tests build the page
 * once more with a test address and serve that build in place of dist/.
 */
async function buildWithFeedbackEndpoint(outDir: string): Promise<ExtraRoutes> {
  await promisify(execFile)(
    "npx",
    ["vite", "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "error"],
    { cwd: FRONTEND, env: { ...process.env, VITE_FEEDBACK_ENDPOINT: ENDPOINT } },
  );
  const routes: ExtraRoutes = {};
  for (const entry of await readdir(outDir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = join(entry.parentPath, entry.name);
    const type = TYPES[entry.name.split(".").pop() ?? ""] ?? "application/octet-stream";
    routes[`/${relative(outDir, file)}`] = { type, body: await readFile(file) };
  }
  return routes;
}

let plain: Harness;
let configured: Harness;
let buildDir: string;
before(async () => {
  buildDir = await mkdtemp(join(tmpdir(), "gd-feedback-page-"));
  plain = await startHarness();
  configured = await startHarness(await buildWithFeedbackEndpoint(buildDir));
});
after(async () => {
  await plain.close();
  await configured.close();
  await rm(buildDir, { recursive: true, force: true });
});

const stepperValue = (page: Page, label: string) =>
  page.getByRole("group", { name: label }).locator(".stepper-value").innerText();

describe("settings view", () => {
  it("shows the three sections with the version, in both themes", async () => {
    const { page } = await plain.open();
    await page.getByRole("tab", { name: "Settings" }).click();
    for (const title of ["Appearance", "Extraction Defaults", "About"]) {
      await page.getByRole("heading", { name: title }).waitFor();
    }
    await page.getByText("Image extraction tool powered by Chromium").waitFor();
    assert.equal(await page.getByTestId("app-version").innerText(), "v9.8.7");
    await shot(page, "settings-light");

    await page.getByRole("switch", { name: "Toggle theme" }).click();
    assert.equal(
      await page.getByRole("switch", { name: "Toggle theme" }).getAttribute("aria-checked"),
      "true",
    );
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains("dark")),
      true,
    );
    assert.equal(await page.evaluate(() => localStorage.getItem("glimmerdock-theme")), "dark");
    await page.getByRole("button", { name: "Switch to light mode" }).waitFor();
    await nextFrame(page);
    await shot(page, "settings-dark");
  });

  it("shows no version when the version query fails", async () => {
    const { page } = await plain.open({ replies: { "shell:app_version": { err: "no" } } });
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.getByText("Image extraction tool powered by Chromium").waitFor();
    assert.equal(await page.getByTestId("app-version").innerText(), "");
  });

  it("flips headless mode for the toolbar", async () => {
    const { page } = await plain.open();
    await page.getByRole("tab", { name: "Settings" }).click();
    const toggle = page.getByRole("switch", { name: "Toggle headless mode" });
    assert.equal(await toggle.getAttribute("aria-checked"), "false");
    await toggle.click();
    assert.equal(await toggle.getAttribute("aria-checked"), "true");
    await page.getByRole("tab", { name: "Extract" }).click();
    await page.getByText("Browser hidden").waitFor();
  });

  for (const [label, toolbarLabel, typed, kept] of [
    ["Pages to crawl", "Pages to scan", "75", "50"],
    ["Pages to crawl", "Pages to scan", "0", "1"],
    ["Pages to crawl", "Pages to scan", "12", "12"],
    ["Images per page", "Images per page", "5", "10"],
    ["Images per page", "Images per page", "2000", "1000"],
    ["Images per page", "Images per page", "15", "15"],
  ] as const) {
    it(`keeps ${typed} typed into ${label} as ${kept}, in the toolbar too`, async () => {
      const { page } = await plain.open();
      await page.getByRole("tab", { name: "Settings" }).click();
      const field = page.getByLabel(label);
      await field.fill(typed);
      await field.blur();
      assert.equal(await field.inputValue(), kept);
      await page.getByRole("tab", { name: "Extract" }).click();
      assert.equal(await stepperValue(page, toolbarLabel), kept);
    });
  }

  it("takes an in-range number while it is typed, before the field is left", async () => {
    const { page } = await plain.open();
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.getByLabel("Pages to crawl").fill("7");
    await page.getByRole("tab", { name: "Extract" }).click();
    assert.equal(await stepperValue(page, "Pages to scan"), "7");
  });
});

interface Answer {
  status?: number;
  body?: string;
  abort?: boolean;
}

/** Answers the feedback endpoint; every request is kept for inspection. */
async function feedbackEndpoint(page: Page, answers: Answer[]) {
  const requests: Request[] = [];
  const waiting: Route[] = [];
  const cors = {
    "access-control-allow-origin": "*",
    "access-control-allow-headers": "content-type, accept",
    "access-control-allow-methods": "POST",
  };
  await page.route(ENDPOINT, async (route) => {
    if (route.request().method() === "OPTIONS") {
      await route.fulfill({ status: 204, headers: cors });
      return;
    }
    requests.push(route.request());
    const answer = answers.shift();
    if (!answer) {
      waiting.push(route);
      return;
    }
    if (answer.abort) await route.abort("internetdisconnected");
    else
      await route.fulfill({
        status: answer.status ?? 200,
        headers: { ...cors, "content-type": "application/json" },
        body: answer.body ?? "",
      });
  });
  return { requests, waiting };
}

async function openFeedback(harness: Harness, replies = {}) {
  const opened = await harness.open({ replies });
  await opened.page.getByRole("tab", { name: "Feedback" }).click();
  await opened.page.getByRole("heading", { name: "Send feedback" }).waitFor();
  return opened.page;
}

async function fillForm(page: Page, email: string, message: string) {
  await page.getByLabel("Your email").fill(email);
  await page.getByLabel("Message").fill(message);
}

describe("feedback view", () => {
  it("says so and sends nothing when no endpoint was built in", async () => {
    const page = await openFeedback(plain);
    await fillForm(page, "me@example.com", "Hello");
    await page.getByText("Feedback is not configured in this build.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Send feedback" }).isDisabled(), true);
  });

  it("posts the trimmed form with the version and browser details, then empties name and message", async () => {
    const page = await openFeedback(configured);
    const { requests } = await feedbackEndpoint(page, [{ body: '{"success":"true"}' }]);
    await page.getByRole("button", { name: "Feature idea" }).click();
    assert.equal(
      await page.getByLabel("Message").getAttribute("placeholder"),
      "Describe the feature you'd like to see...",
    );
    await page.getByLabel("Name").fill("   ");
    await fillForm(page, "  me@example.com ", "  Add a dark mode to the lightbox \n");
    await shot(page, "feedback-light");
    await page.getByRole("button", { name: "Send feedback" }).click();
    await page.getByText("Thanks! Your feedback was sent.").waitFor();

    const request = requests[0];
    assert.ok(request);
    const headers = await request.allHeaders();
    assert.equal(headers["content-type"], "application/json");
    assert.equal(headers["accept"], "application/json");
    const { platform, userAgent } = await page.evaluate(() => ({
      platform: navigator.platform,
      userAgent: navigator.userAgent,
    }));
    assert.equal(
      request.postData(),
      JSON.stringify({
        name: "(anonymous)",
        email: "me@example.com",
        message: "Add a dark mode to the lightbox",
        type: "feature",
        _subject: "[FEATURE] Glimmerdock feedback (v9.8.7)",
        _template: "table",
        app_version: "9.8.7",
        platform,
        user_agent: userAgent,
      }),
    );
    assert.deepEqual(
      [
        await page.getByLabel("Name").inputValue(),
        await page.getByLabel("Your email").inputValue(),
        await page.getByLabel("Message").inputValue(),
        await page.getByRole("button", { name: "Feature idea" }).getAttribute("aria-pressed"),
      ],
      ["", "me@example.com", "", "true"],
    );
    await page.getByRole("button", { name: "Switch to dark mode" }).click();
    await nextFrame(page);
    await shot(page, "feedback-dark");
  });

  it("locks the form while sending", async () => {
    const page = await openFeedback(configured);
    const { waiting } = await feedbackEndpoint(page, []);
    await fillForm(page, "me@example.com", "Hi");
    await page.getByRole("button", { name: "Send feedback" }).click();
    await page.getByRole("button", { name: "Sending…" }).waitFor();
    assert.equal(await page.getByLabel("Message").isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Bug report" }).isDisabled(), true);
    await shot(page, "feedback-sending-light");
    while (waiting.length === 0) await page.waitForTimeout(50);
    await waiting[0]?.fulfill({
      headers: { "access-control-allow-origin": "*" },
      contentType: "application/json",
      body: '{"success":true}',
    });
    await page.getByText("Thanks! Your feedback was sent.").waitFor();
    assert.equal(await page.getByLabel("Message").isEnabled(), true);
  });

  for (const [what, answer, shown] of [
    ["a refusal", { status: 500, body: '{"success":true}' }, "Couldn't send: HTTP 500"],
    [
      "the service's reason",
      { body: '{"success":"false","message":"Form not activated"}' },
      "Couldn't send: Form not activated",
    ],
    ["an answer without a reason", { body: '{"success":false}' }, "Couldn't send: Failed to send"],
    ["a network failure", { abort: true }, "Couldn't send: Failed to fetch"],
  ] as const) {
    it(`shows ${what} and keeps what was typed`, async () => {
      const page = await openFeedback(configured);
      await feedbackEndpoint(page, [answer]);
      await fillForm(page, "me@example.com", "Hi there");
      await page.getByRole("button", { name: "Send feedback" }).click();
      const result = page.getByText(shown, { exact: true });
      await result.waitFor();
      assert.equal(await result.getAttribute("title"), shown);
      assert.equal(await page.getByLabel("Message").inputValue(), "Hi there");
    });
  }

  it("sends nothing for a blank message or an e-mail the web view rejects", async () => {
    const page = await openFeedback(configured);
    const { requests } = await feedbackEndpoint(page, [{ body: '{"success":true}' }]);
    await fillForm(page, "me@example.com", "   ");
    assert.equal(await page.getByRole("button", { name: "Send feedback" }).isDisabled(), true);
    await fillForm(page, "not-an-address", "Hello");
    await page.getByRole("button", { name: "Send feedback" }).click();
    await page.getByLabel("Message").press("Enter");
    await nextFrame(page);
    assert.equal(
      await page
        .getByLabel("Your email")
        .evaluate((input) => (input as HTMLInputElement).validity.valid),
      false,
    );
    assert.equal(requests.length, 0);
  });

  it("sends an unknown version and a subject without one when the version query fails", async () => {
    const page = await openFeedback(configured, { "shell:app_version": { err: "no" } });
    const { requests } = await feedbackEndpoint(page, [{ body: '{"success":true}' }]);
    await fillForm(page, "me@example.com", "Hello");
    await page.getByLabel("Your email").press("Enter");
    await page.getByText("Thanks! Your feedback was sent.").waitFor();
    const body = JSON.parse(requests[0]?.postData() ?? "{}") as Record<string, string>;
    assert.deepEqual([body.app_version, body._subject], ["unknown", "[BUG] Glimmerdock feedback"]);
  });
});
