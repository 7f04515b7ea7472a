import type { BadgeTone } from "../lib/auditFormat";

/** The tone of an HTTP status badge: none or 5xx critical, 4xx warning, 3xx notice, else success. */
export function statusTone(statusCode: number | null | undefined): BadgeTone {
  if (statusCode == null || statusCode >= 500) return "critical";
  if (statusCode >= 400) return "warning";
  if (statusCode >= 300) return "notice";
  return "success";
}
