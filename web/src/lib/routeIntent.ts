// Context handed from one page to another through session storage: from the project overview to
// the reports page (written just before moving to "#/reports", read once and removed there), and
// from the dashboard or a project's page to the URL explorer.

import { readStored, removeStored, writeStored } from "./storage";
import { isParseSkipFilter, type ParseSkipFilter } from "./unreadPages";

export const REPORTS_ROUTE_INTENT_KEY = "marrowfieldReportsRouteIntent:v1";

export interface ReportsRouteIntent {
  projectId: string;
  source: "projectOverview";
}

export function storeReportsRouteIntent(intent: ReportsRouteIntent): void {
  writeStored(REPORTS_ROUTE_INTENT_KEY, JSON.stringify(intent), "session");
}

/** The hand-over stored under `key` as a JSON object; null when it is absent, no JSON or no object. */
function storedObject(key: string): Record<string, unknown> | null {
  const text = readStored(key, "session");
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : null;
}

/**
 * The stored intent when it parses as JSON, names a project and comes from the project
 * overview; null otherwise. A stored value is removed in every case.
 */
export function consumeReportsRouteIntent(): ReportsRouteIntent | null {
  const value = storedObject(REPORTS_ROUTE_INTENT_KEY);
  removeStored(REPORTS_ROUTE_INTENT_KEY, "session");
  if (value === null) return null;
  const { projectId, source } = value;
  if (typeof projectId !== "string" || projectId === "" || source !== "projectOverview") return null;
  return { projectId, source };
}

// The URL explorer opened on the pages of a scan that could not be read, from the dashboard or a
// project's page: written just before moving to "#/urls", read when the explorer opens.
export const URLS_ROUTE_INTENT_KEY = "veldcrawlUrlsRouteIntent:v1";

export interface UrlsRouteIntent {
  projectId: string;
  parseSkipReason: ParseSkipFilter;
}

export function storeUrlsRouteIntent(intent: UrlsRouteIntent): void {
  writeStored(URLS_ROUTE_INTENT_KEY, JSON.stringify(intent), "session");
}

/** The stored intent when it names a project and a known filter value; null otherwise. */
export function readUrlsRouteIntent(): UrlsRouteIntent | null {
  const value = storedObject(URLS_ROUTE_INTENT_KEY);
  if (value === null) return null;
  const { projectId, parseSkipReason } = value;
  if (typeof projectId !== "string" || projectId === "" || !isParseSkipFilter(parseSkipReason)) return null;
  return { projectId, parseSkipReason };
}

export function removeUrlsRouteIntent(): void {
  removeStored(URLS_ROUTE_INTENT_KEY, "session");
}
