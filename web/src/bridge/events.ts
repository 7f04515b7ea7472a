// Crawl events from the core. The desktop shell dispatches each one on `window` as a
// CustomEvent named after it ("crawl:completed") whose detail is the payload. Served by the
// loopback host, the page reads the host's "/events" stream instead and dispatches what arrives
// the same way, so listeners never need to know where the page runs.

import { hasShellBridge, servedOverHttp } from "./invoke";

/** The events after which a project's stored state (score, issue counts, status) has changed. */
export const CRAWL_STATE_EVENTS = ["crawl:completed", "crawl:analysis_updated", "crawl:paused", "crawl:failed"] as const;

let stream: EventSource | null = null;
let streamUsers = 0;
const forwarded = new Set<string>();

function forward(name: string): void {
  if (!stream || forwarded.has(name)) return;
  forwarded.add(name);
  stream.addEventListener(name, (message) => {
    let detail: unknown = null;
    try {
      detail = JSON.parse((message as MessageEvent<string>).data);
    } catch {
      detail = null;
    }
    window.dispatchEvent(new CustomEvent(name, { detail }));
  });
}

/**
 * Calls `handler` with the event's name and payload whenever one of `names` arrives; answers
 * the function that stops listening. The loopback host's stream is opened with the first
 * listener and closed with the last.
 */
export function onCoreEvents(names: readonly string[], handler: (name: string, detail: unknown) => void): () => void {
  const listeners = names.map((name) => {
    const listener = (event: Event) => handler(name, (event as CustomEvent).detail);
    window.addEventListener(name, listener);
    return [name, listener] as const;
  });
  const streamed = !hasShellBridge() && servedOverHttp() && typeof EventSource === "function";
  if (streamed) {
    if (!stream) stream = new EventSource("/events", { withCredentials: true });
    streamUsers += 1;
    names.forEach(forward);
  }
  return () => {
    for (const [name, listener] of listeners) window.removeEventListener(name, listener);
    if (!streamed) return;
    streamUsers -= 1;
    if (streamUsers === 0 && stream) {
      stream.close();
      stream = null;
      forwarded.clear();
    }
  };
}
