import { useEffect, useRef } from "react";

/** Calls `tick` every `intervalMs` while `enabled` holds; the timer stops as soon as it does not. */
export function usePolling(enabled: boolean, intervalMs: number, tick: () => void): void {
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    if (!enabled) return;
    const timer = window.setInterval(() => latest.current(), intervalMs);
    return () => window.clearInterval(timer);
  }, [enabled, intervalMs]);
}

/** How often the project list and the project overview follow a running crawl. */
export const POLL_INTERVAL_MS = 1500;
