// What the projects page derives from the list items: states, the summary figures, the
// cells' values and tones, the reason behind a failed scan, and the refresh that keeps rows
// where they stand on screen.

import type { Project } from "../bridge/types";
import type { BadgeTone } from "./auditFormat";

export type Tone = "good" | "warn" | "bad";

export const isActiveItem = (item: Project) => item.lastScanStatus === "running" || item.lastScanStatus === "pending";
export const isPausedItem = (item: Project) => item.lastScanStatus === "paused";
export const isResumableItem = (item: Project) => item.lastScanStatus === "paused" || item.lastScanStatus === "failed";

/** Green from 80, amber from 50, red below. */
export function healthTone(score: number): Tone {
  return score >= 80 ? "good" : score >= 50 ? "warn" : "bad";
}

export function clampScore(score: number): number {
  return Math.min(100, Math.max(0, score));
}

function count(value: number | null | undefined): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export interface ListFigures {
  total: number;
  recentlyScanned: number;
  issuesFound: number;
  /** The rounded mean of the scores present, or null when no item has one. */
  averageHealth: number | null;
}

export function listFigures(items: Project[], total: number): ListFigures {
  const scores = items.map(currentHealthScore).filter((score): score is number => score !== null);
  return {
    total,
    recentlyScanned: items.filter((item) => Boolean(item.lastScannedAt)).length,
    issuesFound: items.reduce((sum, item) => sum + count(item.issuesCount), 0),
    averageHealth: scores.length === 0 ? null : Math.round(scores.reduce((sum, score) => sum + score, 0) / scores.length),
  };
}

/** Issues per crawled URL rounded to one decimal, or null when nothing was crawled. */
export function issuesPerUrl(item: Project): number | null {
  const crawled = count(item.lastScanTotalCrawled);
  if (crawled <= 0) return null;
  return Math.round((count(item.issuesCount) / crawled) * 10) / 10;
}

export function statusBadgeTone(item: Project): BadgeTone {
  if (item.archivedAt) return "muted";
  switch (item.lastScanStatus) {
    case "completed":
      return "success";
    case "failed":
      return "critical";
    case "pending":
    case "running":
      return "warning";
    case "paused":
      return "notice";
    default:
      return "muted";
  }
}

const ERROR_REASONS: readonly [readonly string[], string][] = [
  // The crawl's own text when it could start no page parser (its cause may name a time-out or a
  // signal, so it comes first).
  [["the page parser could not be started"], "projects.scanErrorParser"],
  // The crawl's own text when the start page's parse failed, so nothing else was found; the
  // helper's text inside it may name a time limit or memory, so it comes first.
  [["the start page could not be read"], "projects.scanErrorStartUnread"],
  // The crawl's own text when it fetched pages but could read none of them ("None of the 5 pages
  // fetched could be read: ..."); the helpers' texts inside it may name a time limit.
  [["pages fetched could be read", "page fetched could be read"], "projects.scanErrorNoPageRead"],
  // The crawl's own text when the system gave it no fetch thread (its cause may name a time-out).
  [["the crawl could not start its fetch thread"], "projects.scanErrorFetchThread"],
  // The crawl's own text when the start site's robots.txt answered 5xx or broke off (it may name a
  // time-out or a connection of that request, so it comes first).
  [["robots.txt of "], "projects.scanErrorRobots"],
  [["timed out", "timeout", "deadline"], "projects.scanErrorTimeout"],
  [["dns", "failed to lookup address", "name or service not known"], "projects.scanErrorDns"],
  [["connection refused", "connection reset", "connection closed"], "projects.scanErrorConnection"],
  [["certificate", "tls", "ssl"], "projects.scanErrorTls"],
  [["too many redirects", "redirect"], "projects.scanErrorRedirect"],
  [["database is locked", "sqlite"], "projects.scanErrorStorage"],
];

/** The key of the reason shown for a failed scan's error text; the first match wins. */
export function scanErrorReasonKey(error: string | null | undefined): string {
  const text = (error ?? "").trim().toLowerCase();
  if (text === "") return "projects.scanErrorGeneric";
  for (const [needles, key] of ERROR_REASONS) if (needles.some((needle) => text.includes(needle))) return key;
  return "projects.scanErrorGeneric";
}

/**
 * Whether a latest scan of this status and error ended having read none of the pages it fetched
 * (its start page alone, or every page it found): there is no score of it, and what stands in the
 * score's place says so rather than showing an earlier scan's score as current.
 */
export function latestScanReadNoPage(status: string | null | undefined, error: string | null | undefined): boolean {
  if (status !== "failed") return false;
  const key = scanErrorReasonKey(error);
  return key === "projects.scanErrorNoPageRead" || key === "projects.scanErrorStartUnread";
}

/** The project's score as current, or null when it has none or its latest scan read no page. */
export function currentHealthScore(item: Pick<Project, "healthScore" | "lastScanStatus" | "lastScanError">): number | null {
  if (latestScanReadNoPage(item.lastScanStatus, item.lastScanError)) return null;
  return typeof item.healthScore === "number" ? item.healthScore : null;
}

export interface ProgressBlock {
  /** "phase": the phase label; "crawling": the label of crawling; "status": the scan status label. */
  label: { kind: "phase"; phase: string } | { kind: "status"; status: string };
  done: number;
  total: number;
  /** The bar's width in percent, or "stripe" for the moving indeterminate stripe. */
  bar: number | "stripe";
  /** For final analysis the value is the running text instead of counts. */
  running: boolean;
}

function barPercent(done: number, total: number): number {
  return Math.min(100, Math.max(4, Math.round((done / total) * 100)));
}

/** The last-scan cell's progress block of an active or paused item; null otherwise. */
export function progressBlock(item: Project): ProgressBlock | null {
  const active = isActiveItem(item);
  if (!active && !isPausedItem(item)) return null;
  const phase = item.lastScanPhase || "crawling";
  const crawled = count(item.lastScanTotalCrawled);
  const discovered = count(item.lastScanTotalDiscovered);
  if (!active) {
    const bar = discovered > 0 ? barPercent(crawled, discovered) : 0;
    return { label: { kind: "status", status: "paused" }, done: crawled, total: discovered, bar, running: false };
  }
  if (phase === "resource_audit") {
    const checked = count(item.lastScanResourceChecked);
    const total = count(item.lastScanResourceTotal);
    return { label: { kind: "phase", phase }, done: checked, total, bar: total > 0 ? barPercent(checked, total) : 100, running: false };
  }
  if (phase === "final_analysis") {
    return { label: { kind: "phase", phase }, done: 0, total: 0, bar: "stripe", running: true };
  }
  return {
    label: { kind: "phase", phase: "crawling" },
    done: crawled,
    total: discovered,
    bar: discovered > 0 ? barPercent(crawled, discovered) : "stripe",
    running: false,
  };
}

/**
 * The fresh items in the order the rows stand on screen: each known id keeps its place, new
 * ones follow in the core's order, and ids no longer returned drop out.
 */
export function keepOnScreenOrder(shown: Project[], fresh: Project[]): Project[] {
  if (shown.length === 0) return fresh;
  const position = new Map(shown.map((item, index) => [item.id, index]));
  const known = fresh.filter((item) => position.has(item.id)).sort((a, b) => position.get(a.id)! - position.get(b.id)!);
  return [...known, ...fresh.filter((item) => !position.has(item.id))];
}

export type SortKey = "name" | "healthScore" | "issuesCount" | "lastScannedAt";

/** A click on the current column flips it; on another column sorts it descending. */
export function nextSort(
  current: { sortBy: string; sortDirection: string },
  clicked: SortKey,
): { sortBy: SortKey; sortDirection: "asc" | "desc" } {
  if (current.sortBy === clicked) return { sortBy: clicked, sortDirection: current.sortDirection === "desc" ? "asc" : "desc" };
  return { sortBy: clicked, sortDirection: "desc" };
}
