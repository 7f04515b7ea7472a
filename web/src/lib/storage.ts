// Defensive access to the web view's storage: a storage that cannot be read or written
// counts as empty, and a stored document that does not parse counts as absent.

type Area = "local" | "session";

function area(kind: Area): Storage | null {
  try {
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string, kind: Area = "local"): string | null {
  try {
    return area(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string, kind: Area = "local"): void {
  try {
    area(kind)?.setItem(key, value);
  } catch {
    // A full or refused storage is ignored.
  }
}

export function removeStored(key: string, kind: Area = "local"): void {
  try {
    area(kind)?.removeItem(key);
  } catch {
    // Ignored like every other storage failure.
  }
}

/** The stored JSON document, or undefined when it is absent or unreadable. */
export function readStoredJson(key: string, kind: Area = "local"): unknown {
  const text = readStored(key, kind);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
