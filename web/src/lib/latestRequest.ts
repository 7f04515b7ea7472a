// Latest request wins: a view that may ask again before an earlier answer arrives (another
// project chosen, a filter changed, a poll) applies only the newest call's reply or failure.
// One tracker per view; each `run` takes a new ticket and earlier tickets go stale.

import { useRef } from "react";

export interface LatestRequest {
  /**
   * Runs `call`; `onReply` or `onFailure` is called only when no later `run` (or `cancel`)
   * happened in the meantime. Resolves once the call has ended, whether applied or not.
   */
  run<T>(call: () => Promise<T>, onReply: (reply: T) => void, onFailure?: (reason: unknown) => void): Promise<void>;
  /** Makes every call under way stale, e.g. when the view goes away. */
  cancel(): void;
  /** Whether `ticket` is still the newest one. */
  isCurrent(ticket: number): boolean;
}

export function createLatestRequest(): LatestRequest {
  let counter = 0;
  return {
    async run(call, onReply, onFailure) {
      const ticket = ++counter;
      try {
        const reply = await call();
        if (ticket === counter) onReply(reply);
      } catch (reason) {
        if (ticket === counter) onFailure?.(reason);
      }
    },
    cancel() {
      counter += 1;
    },
    isCurrent(ticket) {
      return ticket === counter;
    },
  };
}

/** The tracker of one component instance, kept across renders. */
export function useLatestRequest(): LatestRequest {
  const ref = useRef<LatestRequest | null>(null);
  if (ref.current === null) ref.current = createLatestRequest();
  return ref.current;
}
