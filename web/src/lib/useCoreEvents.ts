import { useEffect, useRef } from "react";
import { onCoreEvents } from "../bridge/events";

/** Calls `handler` on each of the core events `names` while the component is mounted. */
export function useCoreEvents(names: readonly string[], handler: (name: string, detail: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  const key = names.join("\n");
  useEffect(() => onCoreEvents(key.split("\n"), (name, detail) => latest.current(name, detail)), [key]);
}
