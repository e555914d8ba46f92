import { describe, expect, it, vi } from "vitest";
import {
  feedbackBody,
  feedbackSubject,
  canSend,
  sendFeedback,
  type FeedbackForm,
} from "./feedback";
import {
  IMAGES_PER_PAGE_BOUNDS,
  PAGES_BOUNDS,
  valueOnCommit,
  valueWhileTyping,
} from "./numberField";

describe("limit fields", () => {
  it.each([
    ["7", 7],
    ["50", 50],
    ["0", null],
    ["75", null],
    ["", null],
    ["abc", null],
    ["2.5", null],
  ])("takes %j while typing into Pages as %j", (text, value) => {
    expect(valueWhileTyping(text, PAGES_BOUNDS)).toBe(value);
  });

  it.each([
    ["0", PAGES_BOUNDS, 1],
    ["75", PAGES_BOUNDS, 50],
    ["-3", PAGES_BOUNDS, 1],
    ["2.5", PAGES_BOUNDS, 3],
    ["", PAGES_BOUNDS, 4],
    ["x", PAGES_BOUNDS, 4],
    ["5", IMAGES_PER_PAGE_BOUNDS, 10],
    ["15", IMAGES_PER_PAGE_BOUNDS, 15],
    ["5000", IMAGES_PER_PAGE_BOUNDS, 1000],
  ])("settles %j within %j at %i when the field is left", (text, bounds, value) => {
    expect(valueOnCommit(text, bounds, 4)).toBe(value);
  });
});

describe("feedback request", () => {
  const client = { version: "9.8.7", platform: "Linux x86_64", userAgent: "UA/1" };
  const form: FeedbackForm = {
    name: "  ",
    email: " me@example.com ",
    message: " Hi \n",
    type: "feature",
  };

  it.each([
    ["feature", "9.8.7", "[FEATURE] Glimmerdock feedback (v9.8.7)"],
    ["feature", "", "[FEATURE] Glimmerdock feedback"],
    ["bug", "2.0", "[BUG] Glimmerdock feedback (v2.0)"],
  ] as const)("titles a %s with version %j as %s", (type, version, subject) => {
    expect(feedbackSubject(type, version)).toBe(subject);
  });

  it("sends trimmed fields, an anonymous name and the client in a fixed member order", () => {
    expect(JSON.stringify(feedbackBody(form, client))).toBe(
      JSON.stringify({
        name: "(anonymous)",
        email: "me@example.com",
        message: "Hi",
        type: "feature",
        _subject: "[FEATURE] Glimmerdock feedback (v9.8.7)",
        _template: "table",
        app_version: "9.8.7",
        platform: "Linux x86_64",
        user_agent: "UA/1",
      }),
    );
  });

  it("reports an unknown version when none was received", () => {
    const body = feedbackBody({ ...form, name: " Ann " }, { ...client, version: "" });
    expect([body.name, body.app_version, body._subject]).toEqual([
      "Ann",
      "unknown",
      "[FEATURE] Glimmerdock feedback",
    ]);
  });

  it.each([
    [{ ...form, message: "   " }, false],
    [{ ...form, email: " " }, false],
    [form, true],
  ])("allows sending %j: %s", (f, allowed) => {
    expect(canSend(f)).toBe(allowed);
  });

  const reply = (status: number, body: string) => async () => new Response(body, { status });
  it.each([
    [reply(200, '{"success":true}'), { ok: true }],
    [reply(200, '{"success":"true"}'), { ok: true }],
    [
      reply(200, '{"success":"false","message":"Form not activated"}'),
      { ok: false, error: "Form not activated" },
    ],
    [reply(200, '{"success":false}'), { ok: false, error: "Failed to send" }],
    [reply(200, "[]"), { ok: false, error: "Failed to send" }],
    [reply(500, '{"success":true}'), { ok: false, error: "HTTP 500" }],
    [reply(302, ""), { ok: false, error: "HTTP 302" }],
  ])("reads answer %# as %j", async (fetchFn, result) => {
    await expect(
      sendFeedback("https://forms.example/f", feedbackBody(form, client), fetchFn),
    ).resolves.toEqual(result);
  });

  it("turns an unreadable answer and a network failure into their error texts", async () => {
    const notJson = await sendFeedback(
      "https://f.example",
      feedbackBody(form, client),
      reply(200, "<html>"),
    );
    expect(notJson.ok).toBe(false);
    const offline = await sendFeedback("https://f.example", feedbackBody(form, client), () =>
      Promise.reject(new TypeError("Failed to fetch")),
    );
    expect(offline).toEqual({ ok: false, error: "Failed to fetch" });
  });

  it("posts JSON with JSON accept headers", async () => {
    const fetchFn = vi.fn((_url: string, _init: RequestInit) =>
      Promise.resolve(new Response('{"success":true}')),
    );
    await sendFeedback("https://forms.example/f", feedbackBody(form, client), fetchFn);
    const init = fetchFn.mock.calls[0]?.[1] as RequestInit;
    expect([init.method, init.headers]).toEqual([
      "POST",
      { "Content-Type": "application/json", Accept: "application/json" },
    ]);
  });
});
