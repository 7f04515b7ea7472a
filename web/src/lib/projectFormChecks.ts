// The checks the project form runs before it sends anything: the same rules, in the same words,
// as the core's project checks, so every error can stand beside its field at once (the core
// answers one error at a time) and reads in the interface language through the core-text table.

/** The form's number fields: settings key, label key, smallest and largest value, the core's range text. */
export const NUMBER_FIELDS: readonly (readonly [string, string, number, number, string])[] = [
  ["maxUrlLimit", "settings.maxUrlLimit", 1, 100000, "Max URL limit must be between 1 and 100000."],
  ["crawlDepth", "settings.crawlDepth", 0, 50, "Crawl depth must be between 0 and 50."],
  ["requestDelayMs", "settings.requestDelay", 0, 60000, "Request delay must be between 0 and 60000 ms."],
  ["perHostDelayMs", "settings.perHostDelay", 0, 60000, "Per-host delay must be between 0 and 60000 ms."],
  ["retryAttempts", "settings.retryAttempts", 0, 3, "Retry attempts must be between 0 and 3."],
  ["retryDelayMs", "settings.retryDelay", 0, 10000, "Retry delay must be between 0 and 10000 ms."],
  ["crawlBudgetUrlLimit", "settings.crawlBudgetUrlLimit", 0, 100000, "Crawl budget URL limit must be between 0 and 100000."],
  ["crawlBudgetTimeSeconds", "settings.crawlBudgetTime", 0, 86400, "Crawl budget time must be between 0 and 86400 seconds."],
  ["concurrency", "settings.concurrency", 1, 20, "Concurrency must be between 1 and 20."],
];

/** A number field's text as a value, or null when it is not a whole number inside its range. */
export function numberInRange(text: string, min: number, max: number): number | null {
  if (!/^\s*-?\d+\s*$/.test(text)) return null;
  const value = Number(text);
  return value >= min && value <= max ? value : null;
}

export function nameError(name: string): string | null {
  const length = [...name.trim()].length;
  if (length < 2) return "Project name must be at least 2 characters.";
  if (length > 120) return "Project name must be 120 characters or less.";
  return null;
}

export function startUrlError(startUrl: string): string | null {
  let url: URL;
  try {
    url = new URL(startUrl.trim());
  } catch {
    return "Start URL must be a valid URL.";
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return "Start URL must use http or https.";
  if (url.hostname === "") return "Start URL must include a host.";
  return null;
}

export function tagsError(tags: readonly string[]): string | null {
  if (tags.length > 8) return "A project can have up to 8 tags.";
  if (tags.some((tag) => [...tag].length > 32)) return "Project tags must be 32 characters or less.";
  return null;
}

/** The form field a refusal of the core is about, so it can be shown beside that field. */
export function fieldOfCoreError(message: string): string | null {
  if (message.startsWith("Project name")) return "name";
  if (message.startsWith("Start URL")) return "startUrl";
  if (message.startsWith("Project tags") || message === "A project can have up to 8 tags.") return "tags";
  const number = NUMBER_FIELDS.find((field) => field[4] === message);
  return number ? number[0] : null;
}
