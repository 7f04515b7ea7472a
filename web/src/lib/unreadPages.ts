// The pages of a scan that could not be read (their parse failed, or their body did not arrive
// whole): their skip reasons, the
// URL explorer's filter values, the counts by reason the scan summary gives, the words that
// stand for what such a page's HTML would have told, the note that the health score leaves
// such pages out, and the change of the score against the scan before with the note of the pages
// not in it.

import { fillSlots } from "../i18n/dictionaries";
import type { Translate } from "./auditFormat";
import { formatInteger } from "./format";
import { diagnosticLabel } from "./projectOverview";

/**
 * The skip reasons of a page that could not be read (its parse failed, or its body did not arrive
 * whole), in the order the core counts them.
 */
export const PARSE_SKIP_REASONS = ["parse_failed", "parse_time_limit", "parse_memory_limit", "parser_stopped", "body_incomplete"] as const;
export type ParseSkipReason = (typeof PARSE_SKIP_REASONS)[number];
/** The URL explorer's value for the pages of every reason. */
export const ANY_PARSE_SKIP_REASON = "any";
export type ParseSkipFilter = ParseSkipReason | typeof ANY_PARSE_SKIP_REASON;

export interface UnreadPageCount {
  reason: ParseSkipReason;
  count: number;
}

export interface UnreadPages {
  entries: UnreadPageCount[];
  total: number;
}

const isReason = (value: unknown): value is ParseSkipReason =>
  typeof value === "string" && (PARSE_SKIP_REASONS as readonly string[]).includes(value);

export const isParseSkipFilter = (value: unknown): value is ParseSkipFilter => value === ANY_PARSE_SKIP_REASON || isReason(value);

/**
 * The summary's `unreadPages`: each known reason with a positive whole count, once (the first
 * entry of a reason counts), in the core's order of reasons; anything else is left out.
 */
export function unreadPages(summary: unknown): UnreadPages {
  const member = typeof summary === "object" && summary !== null ? (summary as { unreadPages?: unknown }).unreadPages : undefined;
  const list: unknown[] = Array.isArray(member) ? member : [];
  const counts = new Map<ParseSkipReason, number>();
  for (const item of list) {
    if (typeof item !== "object" || item === null) continue;
    const { reason, count } = item as { reason?: unknown; count?: unknown };
    if (!isReason(reason) || counts.has(reason)) continue;
    if (typeof count !== "number" || !Number.isInteger(count) || count <= 0) continue;
    counts.set(reason, count);
  }
  const entries = PARSE_SKIP_REASONS.filter((reason) => counts.has(reason)).map((reason) => ({ reason, count: counts.get(reason)! }));
  return { entries, total: entries.reduce((sum, entry) => sum + entry.count, 0) };
}

/** The skip reason of a URL row whose page was not read (`parseSkipReason`); null for a page that was read. */
export function rowSkipReason(row: { parseSkipReason?: unknown } | null | undefined): string | null {
  const reason = row?.parseSkipReason;
  return typeof reason === "string" && reason.trim() !== "" ? reason : null;
}

/** "Not read: REASON", REASON being the skip reason's own words, in the interface language. */
export function notReadText(reason: string, t: Translate): string {
  return fillSlots(t("urlDetails.notRead") ?? "", { reason: diagnosticLabel(reason, t) });
}

/**
 * "N pages that could not be read are not in the score", for the health score of the scan whose
 * summary this is (the score counts the pages that were read only); null while every page was read.
 */
export function unreadScoreNote(summary: unknown, t: Translate): string | null {
  const { total } = unreadPages(summary);
  return total === 0 ? null : fillSlots(t("summary.unreadScoreNote"), { count: formatInteger(total) });
}

/** The score's change against the scan before, as the trend gives it: over the pages both scans read. */
export interface ScoreChange {
  /** The change, or null when there is none (no scan before, or no page read in both). */
  delta: number | null;
  /** The pages not in the change: not read in this scan or the one before. */
  leftOut: number;
  /** The pages not in it either because one of the scans did not see them (not reached, not analysed). */
  unseen: number;
}

const wholeNumber = (value: unknown): number | null => (typeof value === "number" && Number.isInteger(value) ? value : null);

/** The summary's `scanTrend` change of the score; null without a trend (no scan to compare with). */
export function scoreChange(summary: unknown): ScoreChange | null {
  const trend = typeof summary === "object" && summary !== null ? (summary as { scanTrend?: unknown }).scanTrend : undefined;
  if (typeof trend !== "object" || trend === null) return null;
  const { healthScoreDelta, unreadUrlsLeftOut, unseenUrlsLeftOut } = trend as {
    healthScoreDelta?: unknown;
    unreadUrlsLeftOut?: unknown;
    unseenUrlsLeftOut?: unknown;
  };
  const positive = (value: unknown) => {
    const whole = wholeNumber(value);
    return whole !== null && whole > 0 ? whole : 0;
  };
  return { delta: wholeNumber(healthScoreDelta), leftOut: positive(unreadUrlsLeftOut), unseen: positive(unseenUrlsLeftOut) };
}

/**
 * "N pages not read in this scan or the one before are not in the change", said beside the score's
 * change; null when every page was read in both (or the trend is of a core that does not count them).
 */
export function scoreChangeNote(summary: unknown, t: Translate): string | null {
  const change = scoreChange(summary);
  if (!change) return null;
  const notes: string[] = [];
  if (change.leftOut > 0) notes.push(fillSlots(t("summary.scoreChangeLeftOut"), { count: formatInteger(change.leftOut) }));
  if (change.unseen > 0) notes.push(fillSlots(t("summary.scoreChangeUnseen"), { count: formatInteger(change.unseen) }));
  return notes.length === 0 ? null : notes.join(". ");
}
