import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startHarness, type Harness } from "./harness";
import { solidPng } from "./png";

let env: Harness;
before(async () => {
  env = await startHarness({
    "/img/remote.png": { type: "image/png", body: solidPng(8, 6, [20, 40, 60]) },
  });
});
after(async () => {
  await env.close();
});

// Every policy violation, by directive, from the page's first script on.
const RECORD_VIOLATIONS = `
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__violations.push(event.effectiveDirective);
  });
`;

type Recorded = { __violations: string[]; __ran?: string[] };

const violations = (opened: Awaited<ReturnType<Harness["open"]>>) =>
  opened.page.evaluate(() => (window as unknown as Recorded).__violations);

describe("content security policy", () => {
  it("lets the page, its styles, fonts and theme script load without a violation", async () => {
    const opened = await env.open({
      storedTheme: "dark",
      initScript: RECORD_VIOLATIONS,
      realClock: true,
    });
    const { page } = opened;
    assert.notEqual(
      await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content"),
      null,
    );
    await page.evaluate(() => document.fonts.ready);
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains("dark")),
      true,
    );
    assert.deepEqual(await violations(opened), []);
  });

  it("blocks scripts and frames slipped into the page but shows pictures from anywhere", async () => {
    const opened = await env.open({ initScript: RECORD_VIOLATIONS, realClock: true });
    const { page, origin } = opened;
    const remote = origin.replace("127.0.0.1", "localhost") + "/img/remote.png";
    const outcome = await page.evaluate(async (pictureUrl) => {
      const ran: string[] = ((window as unknown as Recorded).__ran = []);
      const script = document.createElement("script");
      script.textContent = "window.__ran.push('inline script')";
      document.body.append(script);
      const holder = document.createElement("div");
      holder.innerHTML = `<img src="data:," onerror="window.__ran.push('inline handler')">`;
      document.body.append(holder);
      const frame = document.createElement("iframe");
      frame.src = `${location.origin}/index.html`;
      document.body.append(frame);
      const picture = new Image();
      picture.src = pictureUrl;
      await picture.decode().catch(() => {});
      await new Promise((settle) => setTimeout(settle, 200));
      return { ran, pictureWidth: picture.naturalWidth };
    }, remote);
    assert.deepEqual(outcome, { ran: [], pictureWidth: 8 });
    const seen = await violations(opened);
    for (const directive of ["script-src-elem", "script-src-attr", "frame-src"]) {
      assert.ok(seen.includes(directive), `${directive} in ${JSON.stringify(seen)}`);
    }
  });
});
