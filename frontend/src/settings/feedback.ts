// The feedback request: its types, its body and how the form service's answer is read.

export type FeedbackType = "bug" | "feature" | "question" | "other";

export interface FeedbackTypeInfo {
  id: FeedbackType;
  label: string;
  mark: string;
  placeholder: string;
}

export const FEEDBACK_TYPES: readonly FeedbackTypeInfo[] = [
  {
    id: "bug",
    label: "Bug report",
    mark: "🐛",
    placeholder: "What happened? What did you expect to happen? Any steps to reproduce?",
  },
  {
    id: "feature",
    label: "Feature idea",
    mark: "💡",
    placeholder: "Describe the feature you'd like to see...",
  },
  { id: "question", label: "Question", mark: "❓", placeholder: "What would you like to know?" },
  { id: "other", label: "Other", mark: "💬", placeholder: "Share your thoughts..." },
];

export interface FeedbackForm {
  name: string;
  email: string;
  message: string;
  type: FeedbackType;
}

export interface Client {
  version: string;
  platform: string;
  userAgent: string;
}

/** Member order is part of what the form service shows, so the object is built in that order. */
export interface FeedbackBody {
  name: string;
  email: string;
  message: string;
  type: FeedbackType;
  _subject: string;
  _template: "table";
  app_version: string;
  platform: string;
  user_agent: string;
}

export function feedbackSubject(type: FeedbackType, version: string): string {
  const subject = `[${type.toUpperCase()}] Glimmerdock feedback`;
  return version === "" ? subject : `${subject} (v${version})`;
}

export function canSend(form: FeedbackForm): boolean {
  return form.message.trim() !== "" && form.email.trim() !== "";
}

export function feedbackBody(form: FeedbackForm, client: Client): FeedbackBody {
  return {
    name: form.name.trim() === "" ? "(anonymous)" : form.name.trim(),
    email: form.email.trim(),
    message: form.message.trim(),
    type: form.type,
    _subject: feedbackSubject(form.type, client.version),
    _template: "table",
    app_version: client.version === "" ? "unknown" : client.version,
    platform: client.platform,
    user_agent: client.userAgent,
  };
}

export type SendResult = { ok: true } | { ok: false; error: string };

type Fetch = (input: string, init: RequestInit) => Promise<Response>;

/** POSTs the body and reads the service's answer; network failures become the error text. */
export async function sendFeedback(
  endpoint: string,
  body: FeedbackBody,
  fetchFn: Fetch,
): Promise<SendResult> {
  try {
    const response = await fetchFn(endpoint, {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify(body),
    });
    if (response.status < 200 || response.status > 299) {
      return { ok: false, error: `HTTP ${response.status}` };
    }
    const answer: unknown = await response.json();
    const fields = typeof answer === "object" && answer !== null ? answer : {};
    const success = "success" in fields ? fields.success : undefined;
    if (success === true || success === "true") return { ok: true };
    const message = "message" in fields ? fields.message : undefined;
    return {
      ok: false,
      error: typeof message === "string" && message !== "" ? message : "Failed to send",
    };
  } catch (err) {
    return { ok: false, error: err instanceof Error ? err.message : String(err) };
  }
}
