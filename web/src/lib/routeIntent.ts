// Context handed from the project overview to the reports page through session storage:
// written just before moving to "#/reports", read once and removed there.

import { readStored, removeStored, writeStored } from "./storage";

export const REPORTS_ROUTE_INTENT_KEY = "marrowfieldReportsRouteIntent:v1";

export interface ReportsRouteIntent {
  projectId: string;
  source: "projectOverview";
}

export function storeReportsRouteIntent(intent: ReportsRouteIntent): void {
  writeStored(REPORTS_ROUTE_INTENT_KEY, JSON.stringify(intent), "session");
}

/**
 * The stored intent when it parses as JSON, names a project and comes from the project
 * overview; null otherwise. A stored value is removed in every case.
 */
export function consumeReportsRouteIntent(): ReportsRouteIntent | null {
  const text = readStored(REPORTS_ROUTE_INTENT_KEY, "session");
  if (text === null) return null;
  removeStored(REPORTS_ROUTE_INTENT_KEY, "session");
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const { projectId, source } = value as { projectId?: unknown; source?: unknown };
  if (typeof projectId !== "string" || projectId === "" || source !== "projectOverview") return null;
  return { projectId, source };
}
