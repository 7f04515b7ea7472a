// The one way the interface talks to the core.
//
// Inside the desktop shell the page finds the shell's bridge object on `window` and hands
// each command to it. When the page is served over HTTP from the loopback host
// (`veldcrawl --serve`), commands travel as POST requests to "/ipc/<name>" instead.
// Each command is answered once: with the reply value, or with the core's error text,
// which callers show as it stands. A call the loopback host refuses for want of this page's
// session fails with SESSION_REFUSED and marks the session refused until a later call is
// answered, so that the interface can say what to do.

import { pageProtocol, windowLabel } from "../window";

export interface VeldcrawlShellBridge {
  /** Sends one command; resolves with its reply, rejects with the error text. */
  invoke(name: string, args: object): Promise<unknown>;
}

declare global {
  interface Window {
    __VELDCRAWL__?: VeldcrawlShellBridge;
  }
}

export const BRIDGE_UNAVAILABLE = "Veldcrawl bridge is not available";

/**
 * The failure of a command the loopback host refused with 401: the page carries no session
 * cookie of the running program (it was restarted, or the address was opened without its
 * token). Shown in the interface language; see `isSessionRefused`.
 */
export const SESSION_REFUSED = "The Veldcrawl host did not accept this page's session.";

let sessionRefused = false;
const sessionListeners = new Set<() => void>();

function noteSession(refused: boolean): void {
  if (sessionRefused === refused) return;
  sessionRefused = refused;
  for (const listener of [...sessionListeners]) listener();
}

/** Whether the loopback host refused this page's session and has accepted no call since. */
export function isSessionRefused(): boolean {
  return sessionRefused;
}

/** Calls `listener` whenever `isSessionRefused` changes; answers the function that stops it. */
export function onSessionRefusedChange(listener: () => void): () => void {
  sessionListeners.add(listener);
  return () => {
    sessionListeners.delete(listener);
  };
}

/** The shell's bridge object when it is present and usable. */
function shellBridge(): VeldcrawlShellBridge | undefined {
  const candidate: unknown = window.__VELDCRAWL__;
  if (typeof candidate !== "object" || candidate === null) return undefined;
  const bridge = candidate as Partial<VeldcrawlShellBridge>;
  return typeof bridge.invoke === "function" ? (bridge as VeldcrawlShellBridge) : undefined;
}

/** Whether the page was served over HTTP by the loopback host. */
export function servedOverHttp(): boolean {
  const protocol = pageProtocol();
  return protocol === "http:" || protocol === "https:";
}

function hasOwn(value: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(value, key);
}

/** The failure text shown to the user: an error's message, anything else as text. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

async function invokeOverHttp<T>(name: string, args: Record<string, unknown>): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        "X-Veldcrawl-Window": windowLabel(),
      },
      credentials: "same-origin",
      body: JSON.stringify(args),
    });
  } catch (reason) {
    throw errorText(reason);
  }

  if (response.status === 401) {
    noteSession(true);
    throw SESSION_REFUSED;
  }
  if (response.status !== 200) {
    throw `HTTP ${response.status} ${response.statusText}`.trim();
  }

  // The host answers 200 only to a call whose session it accepted.
  noteSession(false);
  let envelope: unknown;
  try {
    envelope = await response.json();
  } catch (reason) {
    throw `Malformed reply to ${name}: ${errorText(reason)}`;
  }
  if (typeof envelope === "object" && envelope !== null && !Array.isArray(envelope)) {
    if (hasOwn(envelope, "ok")) return (envelope as { ok: T }).ok;
    if (hasOwn(envelope, "error")) throw errorText((envelope as { error: unknown }).error);
  }
  throw `Malformed reply to ${name}: expected "ok" or "error"`;
}

/**
 * Sends the command `name` with its argument object and resolves with the reply.
 * A failure is the core's error text (a string); outside the shell and off HTTP the
 * call fails at once with an Error.
 */
export function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = shellBridge();
  if (bridge) {
    // A bridge that throws instead of rejecting still answers through the promise.
    return new Promise<T>((resolve, reject) => {
      try {
        resolve(bridge.invoke(name, args) as Promise<T>);
      } catch (reason) {
        reject(reason);
      }
    });
  }
  if (servedOverHttp() && typeof fetch === "function") {
    return invokeOverHttp<T>(name, args);
  }
  return Promise.reject(new Error(BRIDGE_UNAVAILABLE));
}

/**
 * Whether the page runs inside the desktop shell, that is whether commands can reach the
 * core: the shell's bridge object is present, or the page is served by the loopback host.
 * Checked afresh on every call.
 */
export function isDesktopShell(): Promise<boolean> {
  return Promise.resolve(hasCommandBridge());
}

/** Synchronous form of `isDesktopShell`. */
export function hasCommandBridge(): boolean {
  return shellBridge() !== undefined || (servedOverHttp() && typeof fetch === "function");
}

/** Whether the page runs in the native desktop shell itself (not the loopback host). */
export function hasShellBridge(): boolean {
  return shellBridge() !== undefined;
}
