// The page's only door to the back end: command and shell calls through the web view's
// message handler, and the event entry point the shell evaluates. Nothing else in the page
// touches window.webkit or window.__glimmerdockEvent.
import type {
  Args,
  CommandName,
  EventName,
  Events,
  Result,
  ShellOpName,
  ShellOps,
} from "./commands";

interface MessageHandler {
  postMessage(text: string): Promise<unknown>;
}

interface EventMessage {
  event: string;
  payload: unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { glimmerdock?: MessageHandler } };
    __glimmerdockEvent?: (message: EventMessage) => void;
  }
}

type ArgList<A> = keyof A extends never ? [args?: A] : [args: A];

async function post(message: object): Promise<unknown> {
  // Looked up per call: tests install the handler after this module has loaded.
  const handler = window.webkit?.messageHandlers?.glimmerdock;
  if (!handler) throw "The back end is not available";
  const reply = await handler.postMessage(JSON.stringify(message));
  if (typeof reply !== "string") throw "The back end sent an unreadable reply";
  let parsed: unknown;
  try {
    parsed = JSON.parse(reply);
  } catch {
    throw "The back end sent an unreadable reply";
  }
  if (parsed !== null && typeof parsed === "object") {
    if ("err" in parsed) throw String(parsed.err);
    if ("ok" in parsed) return parsed.ok;
  }
  throw "The back end sent an unreadable reply";
}

/** Calls a command of the back end; a failure rejects with the back end's text itself. */
export function invoke<C extends CommandName>(
  cmd: C,
  ...args: ArgList<Args<C>>
): Promise<Result<C>> {
  return post({ kind: "invoke", cmd, args: args[0] ?? {} }) as Promise<Result<C>>;
}

/** Calls one of the shell's own operations (version, updater, restart, link opening). */
export function shell<O extends ShellOpName>(
  op: O,
  ...args: ArgList<ShellOps[O]["args"]>
): Promise<ShellOps[O]["result"]> {
  return post({ kind: "shell", op, args: args[0] ?? {} }) as Promise<ShellOps[O]["result"]>;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

/** Subscribes to an event of the back end; the returned function ends the subscription. */
export function listen<E extends EventName>(
  event: E,
  handler: (payload: Events[E]) => void,
): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry = handler as Listener;
  set.add(entry);
  return () => {
    listeners.get(event)?.delete(entry);
  };
}

function deliver(message: EventMessage): void {
  const set = listeners.get(message.event);
  if (!set) return;
  // A copy: a handler may unsubscribe while the event is being delivered.
  for (const handler of [...set]) handler(message.payload);
}

// Unit tests import modules that use the bridge without a window.
if (typeof window !== "undefined") window.__glimmerdockEvent = deliver;
