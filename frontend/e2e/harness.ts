// End-to-end harness: serves the built page (dist/) from 127.0.0.1, drives Debian's Chromium
// through playwright-core, and stands in for the back end inside the page.
//
//   const env = await startHarness();                 // once per test file (before)
//   const { page, backend } = await env.open({ replies: { get_history: { ok: [] } } });
//   await backend.emit("extract-progress", {...});   // push an event
//   (await backend.calls("start_extraction"))[0]     // the args of recorded calls
//   await env.close();                                // after
// Each open() closes the page of the previous one.
//
// Replies are keyed by command name, or "shell:<op>" for shell operations. A reply is
// { ok: value }, { err: "text" }, { hold: true } (stays pending until backend.release(key, reply)),
// or an array of those, used one per call (the last one repeats). Unlisted keys answer { ok: null },
// except app_version ("9.8.7"), update_check (null) and get_history ([]).
import { createServer, type Server } from "node:http";
import { readFile, mkdir } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

export type Reply = { ok: unknown } | { err: string } | { hold: true };
export type Replies = Record<string, Reply | Reply[]>;

export interface Call {
  kind: "invoke" | "shell";
  cmd?: string;
  op?: string;
  args: Record<string, unknown>;
}

const DIST = resolve(fileURLToPath(new URL("../dist", import.meta.url)));
export const SHOTS_DIR = process.env.GLIMMERDOCK_SHOTS ?? "/tmp/shots";
const START_TIME = Date.parse("2025-04-17T12:00:00Z");
const CHROMIUM = process.env.GLIMMERDOCK_CHROMIUM ?? "/usr/bin/chromium";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".json": "application/json",
};

/**
 * Extra files the server answers besides dist/ (for pictures the tests show). A key ending in
 * "*" answers every path that starts with the text before it.
 */
export type ExtraRoutes = Record<string, { type: string; body: Buffer | string; delayMs?: number }>;

function serve(extra: ExtraRoutes): Promise<{ server: Server; origin: string }> {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const route =
      extra[path] ??
      Object.entries(extra).find(
        ([key]) => key.endsWith("*") && path.startsWith(key.slice(0, -1)),
      )?.[1];
    if (route) {
      setTimeout(() => {
        res.writeHead(200, { "content-type": route.type, "cache-control": "no-store" });
        res.end(route.body);
      }, route.delayMs ?? 0);
      return;
    }
    const file = normalize(join(DIST, path === "/" ? "index.html" : path));
    if (!file.startsWith(DIST + sep) && file !== DIST) {
      res.writeHead(403).end();
      return;
    }
    readFile(file).then(
      (body) => {
        res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
        res.end(body);
      },
      () => res.writeHead(404).end("not found"),
    );
  });
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      done({ server, origin: `http://127.0.0.1:${port}` });
    });
  });
}

// Runs inside the page before any of its scripts.
function installFakeBackend(replies: Replies) {
  type Pending = { resolve: (text: string) => void };
  const calls: unknown[] = [];
  const used: Record<string, number> = {};
  const held: Record<string, Pending[]> = {};
  const table: Record<string, unknown> = {
    "shell:app_version": { ok: "9.8.7" },
    "shell:update_check": { ok: null },
    get_history: { ok: [] },
    ...replies,
  };
  const pick = (key: string): Record<string, unknown> => {
    const entry = table[key] ?? { ok: null };
    if (!Array.isArray(entry)) return entry as Record<string, unknown>;
    const index = Math.min(used[key] ?? 0, entry.length - 1);
    used[key] = (used[key] ?? 0) + 1;
    return entry[index] as Record<string, unknown>;
  };
  const fake = {
    calls,
    setReply(key: string, reply: unknown) {
      table[key] = reply;
      used[key] = 0;
    },
    release(key: string, reply: Record<string, unknown>) {
      const waiting = held[key]?.shift();
      if (!waiting) throw new Error(`no held call of ${key}`);
      waiting.resolve(JSON.stringify(reply));
    },
    heldCount(key: string) {
      return held[key]?.length ?? 0;
    },
  };
  Object.defineProperty(window, "__fakeBackend", { value: fake });
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      glimmerdock: {
        postMessage(text: string): Promise<string> {
          const message = JSON.parse(text) as { kind: string; cmd?: string; op?: string };
          calls.push(message);
          const key = message.kind === "shell" ? `shell:${message.op}` : String(message.cmd);
          const reply = pick(key);
          if ("hold" in reply) {
            return new Promise((resolveReply) => {
              (held[key] ??= []).push({ resolve: resolveReply });
            });
          }
          return Promise.resolve(JSON.stringify(reply));
        },
      },
    },
  };
}

export interface FakeBackend {
  /** Arguments of every recorded call of one command (or "shell:<op>"), in call order. */
  calls(key: string): Promise<Record<string, unknown>[]>;
  setReply(key: string, reply: Reply | Reply[]): Promise<void>;
  /** Answers the oldest held call of `key`. */
  release(key: string, reply: Reply): Promise<void>;
  heldCount(key: string): Promise<number>;
  /** Delivers an event the way the shell does. */
  emit(event: string, payload: unknown): Promise<void>;
  /** Delivers several events within one task (one animation frame). */
  emitMany(events: { event: string; payload: unknown }[]): Promise<void>;
}

export interface OpenOptions {
  replies?: Replies;
  /** Window size; default 1200 × 800. */
  viewport?: { width: number; height: number };
  /** Stored theme before the page loads ("dark", "light" or any text). */
  storedTheme?: string;
  /** Leave the boot screen up (default: advance the clock past it). */
  stayOnBoot?: boolean;
  /** Extra files served beside the page, e.g. { "/img/a.png": {...} }. */
  routes?: ExtraRoutes;
  /** Let time run as it does (benchmarks); otherwise the page's clock is paused. */
  realClock?: boolean;
  /** Script text run in the page before its own scripts. */
  initScript?: string;
}

export interface Opened {
  page: Page;
  context: BrowserContext;
  backend: FakeBackend;
  origin: string;
}

export interface Harness {
  open(options?: OpenOptions): Promise<Opened>;
  close(): Promise<void>;
}

export async function startHarness(routes: ExtraRoutes = {}): Promise<Harness> {
  const shared: ExtraRoutes = { ...routes };
  const { server, origin } = await serve(shared);
  const browser: Browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--headless=new", "--disable-gpu"],
  });
  const contexts: BrowserContext[] = [];
  return {
    async open(options = {}) {
      // One page at a time: an earlier test's page would keep animating in the background.
      for (const old of contexts.splice(0)) await old.close().catch(() => {});
      Object.assign(shared, options.routes ?? {});
      const context = await browser.newContext({
        viewport: options.viewport ?? { width: 1200, height: 800 },
      });
      contexts.push(context);
      const page = await context.newPage();
      if (options.storedTheme !== undefined) {
        await page.addInitScript((value: string) => {
          localStorage.setItem("glimmerdock-theme", value);
        }, options.storedTheme);
      }
      // tsx keeps function names through a helper that the page lacks; functions handed to
      // page.evaluate and the fake below call it.
      await page.addInitScript({ content: "globalThis.__name = (f) => f;" });
      await page.addInitScript({
        content: `(${installFakeBackend.toString()})(${JSON.stringify(options.replies ?? {})});`,
      });
      if (options.initScript) await page.addInitScript({ content: options.initScript });
      if (!options.realClock) {
        // Paused from the first script on: timers only run when a test advances the clock.
        await page.clock.install({ time: START_TIME });
        await page.clock.pauseAt(START_TIME + 1000);
      }
      await page.goto(`${origin}/index.html`);
      if (!options.stayOnBoot) {
        if (!options.realClock) {
          await page.getByTestId("boot-screen").waitFor();
          await page.clock.runFor(1800);
        }
        await page.locator(".frame").waitFor();
      }
      const backend: FakeBackend = {
        calls: (key) =>
          page.evaluate((k) => {
            const all = (
              window as unknown as {
                __fakeBackend: {
                  calls: { kind: string; cmd?: string; op?: string; args: object }[];
                };
              }
            ).__fakeBackend.calls;
            return all
              .filter((c) => (c.kind === "shell" ? `shell:${c.op}` : c.cmd) === k)
              .map((c) => c.args as Record<string, unknown>);
          }, key),
        setReply: (key, reply) =>
          page.evaluate(
            ([k, r]) =>
              (
                window as unknown as { __fakeBackend: { setReply(k: string, r: unknown): void } }
              ).__fakeBackend.setReply(k as string, r),
            [key, reply] as const,
          ),
        release: (key, reply) =>
          page.evaluate(
            ([k, r]) =>
              (
                window as unknown as { __fakeBackend: { release(k: string, r: unknown): void } }
              ).__fakeBackend.release(k as string, r),
            [key, reply] as const,
          ),
        heldCount: (key) =>
          page.evaluate(
            (k) =>
              (
                window as unknown as { __fakeBackend: { heldCount(k: string): number } }
              ).__fakeBackend.heldCount(k),
            key,
          ),
        emit: (event, payload) =>
          page.evaluate(
            ([e, p]) => window.__glimmerdockEvent?.({ event: e as string, payload: p }),
            [event, payload] as const,
          ),
        emitMany: (events) =>
          page.evaluate((list) => {
            for (const e of list) window.__glimmerdockEvent?.(e);
          }, events),
      };
      return { page, context, backend, origin };
    },
    async close() {
      for (const context of contexts) await context.close().catch(() => {});
      await browser.close();
      await new Promise((done) => server.close(done));
    },
  };
}

/** Saves a screenshot as SHOTS_DIR/<name>.png and returns its path. */
export async function shot(page: Page, name: string): Promise<string> {
  await mkdir(SHOTS_DIR, { recursive: true });
  const path = join(SHOTS_DIR, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/** Advances the page's clock by one animation frame and lets the page render. */
export async function nextFrame(page: Page): Promise<void> {
  await page.clock.runFor(20);
}

/** A small PNG of one colour, for served test pictures. */
export { solidPng } from "./png";
