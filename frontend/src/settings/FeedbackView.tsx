// The Feedback view: a form that posts a message, with the version and web-view details, to
// the feedback form service set at build time.
import { useRef, useState, type FormEvent } from "react";
import { Check, Loader2, MessageSquare, Send } from "lucide-react";
import { canSend, FEEDBACK_TYPES, feedbackBody, sendFeedback, type FeedbackForm } from "./feedback";
import { useAppVersion } from "./useAppVersion";
import "./settings.css";

const ENDPOINT: string = import.meta.env.VITE_FEEDBACK_ENDPOINT ?? "";

type Outcome = { kind: "idle" } | { kind: "success" } | { kind: "error"; text: string };

const EMPTY_FORM: FeedbackForm = { name: "", email: "", message: "", type: "bug" };

export function FeedbackView() {
  const version = useAppVersion();
  const [form, setForm] = useState<FeedbackForm>(EMPTY_FORM);
  const [sending, setSending] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>({ kind: "idle" });
  // Two submits within one render must not both send.
  const inFlight = useRef(false);
  const placeholder =
    FEEDBACK_TYPES.find((t) => t.id === form.type)?.placeholder ?? FEEDBACK_TYPES[0]?.placeholder;
  const configured = ENDPOINT !== "";

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!configured || !canSend(form) || inFlight.current) return;
    inFlight.current = true;
    setSending(true);
    setOutcome({ kind: "idle" });
    const body = feedbackBody(form, {
      version,
      platform: navigator.platform,
      userAgent: navigator.userAgent,
    });
    const result = await sendFeedback(ENDPOINT, body, (input, init) => fetch(input, init));
    if (result.ok) {
      setOutcome({ kind: "success" });
      setForm((f) => ({ ...f, message: "", name: "" }));
    } else {
      setOutcome({ kind: "error", text: result.error });
    }
    inFlight.current = false;
    setSending(false);
  };

  const update = (patch: Partial<FeedbackForm>) => setForm((f) => ({ ...f, ...patch }));

  return (
    <div className="feedback-view">
      <div className="feedback-column">
        <div className="feedback-intro">
          <span className="feedback-badge" aria-hidden="true">
            <MessageSquare size={22} strokeWidth={2} />
          </span>
          <h2 className="caps">Send feedback</h2>
          <p>
            Found a bug, got an idea, or just want to say hi? It all goes straight to the developer.
          </p>
        </div>

        <form className="feedback-form" onSubmit={(event) => void submit(event)}>
          <fieldset disabled={sending}>
            <div className="feedback-field">
              <span className="feedback-label caps" id="feedback-type-label">
                Type
              </span>
              <div className="feedback-types" role="group" aria-labelledby="feedback-type-label">
                {FEEDBACK_TYPES.map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    aria-pressed={form.type === t.id}
                    className={form.type === t.id ? "feedback-type active" : "feedback-type"}
                    onClick={() => update({ type: t.id })}
                  >
                    <span aria-hidden="true">{t.mark}</span>
                    {t.label}
                  </button>
                ))}
              </div>
            </div>

            <div className="feedback-pair">
              <div className="feedback-field">
                <label className="feedback-label caps" htmlFor="feedback-name">
                  Name
                </label>
                <input
                  id="feedback-name"
                  type="text"
                  className="feedback-input"
                  placeholder="Optional"
                  value={form.name}
                  onChange={(e) => update({ name: e.target.value })}
                />
              </div>
              <div className="feedback-field">
                <label className="feedback-label caps" htmlFor="feedback-email">
                  Your email{" "}
                  <span className="feedback-required" aria-hidden="true">
                    *
                  </span>
                </label>
                <input
                  id="feedback-email"
                  type="email"
                  required
                  className="feedback-input"
                  placeholder="Enter your email so we can reply"
                  value={form.email}
                  onChange={(e) => update({ email: e.target.value })}
                />
              </div>
            </div>

            <div className="feedback-field">
              <label className="feedback-label caps" htmlFor="feedback-message">
                Message{" "}
                <span className="feedback-required" aria-hidden="true">
                  *
                </span>
              </label>
              <textarea
                id="feedback-message"
                rows={6}
                required
                className="feedback-input feedback-message"
                placeholder={placeholder}
                value={form.message}
                onChange={(e) => update({ message: e.target.value })}
              />
            </div>

            <p className="feedback-note">
              App version, OS, and browser info are included automatically to help us debug faster.
            </p>

            <div className="feedback-actions">
              <ResultLine outcome={outcome} configured={configured} />
              <button
                type="submit"
                className="btn btn-primary"
                disabled={!configured || !canSend(form)}
              >
                {sending ? (
                  <>
                    <Loader2 size={15} className="spin" aria-hidden="true" />
                    Sending…
                  </>
                ) : (
                  <>
                    <Send size={15} aria-hidden="true" />
                    Send feedback
                  </>
                )}
              </button>
            </div>
          </fieldset>
        </form>
      </div>
    </div>
  );
}

function ResultLine({ outcome, configured }: { outcome: Outcome; configured: boolean }) {
  if (!configured) {
    return (
      <span className="feedback-result" role="status">
        Feedback is not configured in this build.
      </span>
    );
  }
  if (outcome.kind === "success") {
    return (
      <span className="feedback-result success" role="status">
        <Check size={15} aria-hidden="true" />
        Thanks! Your feedback was sent.
      </span>
    );
  }
  if (outcome.kind === "error") {
    const text = `Couldn't send: ${outcome.text}`;
    return (
      <span className="feedback-result error" role="status" title={text}>
        {text}
      </span>
    );
  }
  return <span className="feedback-result" role="status" />;
}
