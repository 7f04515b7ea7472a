// What the project details page derives from a project, its scan summary, the diagnostics and
// the issue preview: the shown state, the coverage and the four tiles, the rows of the issue
// preview and the labels of diagnostic reasons.

import type { ScanSummary } from "../bridge/types";
import { humanizeKey, type BadgeTone, type Translate } from "./auditFormat";
import type { Tone } from "./projectList";

export interface IssueCounts {
  total?: number;
  critical?: number;
  warning?: number;
  notice?: number;
}

export interface TopIssue {
  issueType: string;
  title?: string | null;
  severity: string;
  count: number;
  affectedUrlCount?: number | null;
}

export interface OverviewSummary extends ScanSummary {
  id?: string;
  errorCount?: number | null;
  error?: string | null;
  issueCounts?: IssueCounts | null;
  indexabilityDistribution?: { indexable?: number | null; nonIndexable?: number | null } | null;
  statusGroupDistribution?: {
    success?: number | null;
    redirect?: number | null;
    clientError?: number | null;
    serverError?: number | null;
    error?: number | null;
    total?: number | null;
  } | null;
  topIssues?: TopIssue[] | null;
}

export interface Diagnostic {
  reason: string;
  count: number;
  sampleUrls?: string[];
}

export interface IssueItem {
  id: string;
  issueType: string;
  severity: string;
  title?: string | null;
  urlId?: string | null;
  normalizedUrl?: string | null;
  url?: string | null;
  evidence?: Record<string, unknown> | null;
}

export interface IssuePage {
  items: IssueItem[];
  limit: number;
  offset: number;
  total: number;
}

export const EMPTY_ISSUE_PAGE: IssuePage = { items: [], limit: 5, offset: 0, total: 0 };

export const num = (value: number | null | undefined): number =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;

export interface OverviewState {
  shownStatus: string | null;
  /** A crawl of the project runs: the summary's scan, or the project's last scan (a recrawl of selected pages). */
  running: boolean;
  active: boolean;
  paused: boolean;
  resumable: boolean;
  /**
   * The project's paused crawl is not the scan the figures show (a recrawl of selected pages, which
   * a pause or a stop of the program makes the project's last scan): the page says so beside the
   * figures of the latest full scan.
   */
  pausedElsewhere: boolean;
}

export function overviewState(summary: OverviewSummary | null, lastScanStatus: string | null | undefined): OverviewState {
  const status = summary?.status ?? null;
  const paused = status === "paused" || lastScanStatus === "paused";
  return {
    shownStatus: status || lastScanStatus || null,
    running: status === "running" || lastScanStatus === "running",
    active: status === "running" || status === "pending",
    paused,
    resumable: paused || status === "failed" || lastScanStatus === "failed",
    pausedElsewhere: summary !== null && status !== "paused" && status !== "running" && lastScanStatus === "paused",
  };
}

/**
 * Why the project's newest recrawl of selected pages did not refresh them (the core's error text,
 * trimmed, possibly empty), or null when it did not fail.
 */
export function recrawlFailure(lastRecrawlError: string | null | undefined): string | null {
  return typeof lastRecrawlError === "string" ? lastRecrawlError.trim() : null;
}

/** Crawled share of discovered URLs, at most 100, 0 when nothing was discovered. */
export function coveragePercent(summary: OverviewSummary): number {
  const discovered = num(summary.totalDiscovered);
  if (discovered <= 0) return 0;
  return Math.min(100, Math.round((num(summary.totalCrawled) / discovered) * 100));
}

export function technicalErrors(summary: OverviewSummary): number {
  const groups = summary.statusGroupDistribution;
  return num(groups?.clientError) + num(groups?.serverError) + num(groups?.error);
}

export interface IndexableShare {
  /** Rounded percent, or null when neither count is above 0. */
  percent: number | null;
  indexable: number;
  total: number;
  tone: Tone;
}

export function indexableShare(summary: OverviewSummary): IndexableShare {
  const indexable = num(summary.indexabilityDistribution?.indexable);
  const total = indexable + num(summary.indexabilityDistribution?.nonIndexable);
  if (total <= 0) return { percent: null, indexable, total, tone: "bad" };
  const percent = Math.round((indexable / total) * 100);
  // The tone follows the rounded value.
  return { percent, indexable, total, tone: percent >= 90 ? "good" : percent >= 70 ? "warn" : "bad" };
}

export interface Density {
  value: number;
  tone: Tone;
}

/** Issues per crawled URL rounded to one decimal; 0 when nothing was crawled. */
export function issueDensity(summary: OverviewSummary): Density {
  const crawled = num(summary.totalCrawled);
  const value = crawled > 0 ? Math.round((num(summary.issueCounts?.total) / crawled) * 10) / 10 : 0;
  return { value, tone: value > 3 ? "bad" : value > 1 ? "warn" : "good" };
}

/**
 * The fetch error of a finished scan whose only stored page got no response (the start URL was
 * refused, not found or timed out): the error the issue preview's fetch finding carries, or an
 * empty text when the preview has none. Null for every other scan.
 */
export function startUrlFailure(summary: OverviewSummary | null, issues: IssuePage): string | null {
  if (!summary || summary.status === "running" || summary.status === "pending") return null;
  const groups = summary.statusGroupDistribution;
  if (num(summary.totalCrawled) !== 1 || num(groups?.error) !== 1 || num(groups?.total) !== 1) return null;
  for (const item of issues.items) {
    const error = item.evidence?.error;
    if ((item.issueType === "network_error" || item.issueType === "timeout_error") && typeof error === "string") return error;
  }
  return "";
}

export function scanInsightKey(summary: OverviewSummary | null, state: OverviewState): string {
  if (!summary) return "projectDetails.scanInsightNoData";
  if (state.active) return "projectDetails.scanInsightRunning";
  if (num(summary.issueCounts?.critical) > 0) return "projectDetails.scanInsightCritical";
  if (technicalErrors(summary) > 0) return "projectDetails.scanInsightErrors";
  if (num(summary.indexabilityDistribution?.nonIndexable) > 0) return "projectDetails.scanInsightIndexability";
  return "projectDetails.scanInsightReady";
}

export function scanStateTone(summary: OverviewSummary | null): BadgeTone {
  if (!summary) return "muted";
  if (summary.status === "completed") return "success";
  if (summary.status === "running" || summary.status === "pending") return "notice";
  return "warning";
}

export interface PreviewRow {
  issueType: string;
  title: string | null;
  severity: string;
  count: number;
  pages: number;
}

/**
 * The summary's top issues when there are any; otherwise the listed issues grouped by type
 * and severity in order of first appearance, each counting its issues and distinct pages.
 */
export function issuePreviewRows(summary: OverviewSummary | null, issues: IssuePage): PreviewRow[] {
  const top = summary?.topIssues ?? [];
  if (top.length > 0) {
    return top.map((issue) => ({
      issueType: issue.issueType,
      title: issue.title ?? null,
      severity: issue.severity,
      count: num(issue.count),
      pages: num(issue.affectedUrlCount ?? issue.count),
    }));
  }
  const groups = new Map<string, { row: PreviewRow; pages: Set<string> }>();
  for (const issue of issues.items) {
    const key = JSON.stringify([issue.issueType, issue.severity]);
    let group = groups.get(key);
    if (!group) {
      group = { row: { issueType: issue.issueType, title: issue.title ?? null, severity: issue.severity, count: 0, pages: 0 }, pages: new Set() };
      groups.set(key, group);
    }
    group.row.count += 1;
    group.pages.add(issue.urlId || issue.normalizedUrl || issue.url || issue.id);
  }
  return [...groups.values()].map(({ row, pages }) => ({ ...row, pages: pages.size }));
}

// Every reason the crawler records for a URL it did not fetch; another reason reads as its words.
const DIAGNOSTIC_KEYS: Record<string, string> = {
  duplicate: "diagnostics.duplicate",
  excluded_by_pattern: "diagnostics.excludedByPattern",
  not_included_by_pattern: "diagnostics.notIncludedByPattern",
  external_host: "diagnostics.externalHost",
  robots_disallowed: "diagnostics.robotsDisallowed",
  depth_limit: "diagnostics.depthLimit",
  url_limit: "diagnostics.urlLimit",
  invalid_url: "diagnostics.invalidUrl",
  non_http_scheme: "diagnostics.nonHttpScheme",
  non_html_resource: "diagnostics.nonHtmlResource",
  asset_url_skipped: "diagnostics.assetUrlSkipped",
  canonical_scope_mismatch: "diagnostics.canonicalScopeMismatch",
  canonicalized_links_skipped: "diagnostics.canonicalizedLinksSkipped",
  not_in_sitemap_crawl_mode: "diagnostics.notInSitemapCrawlMode",
  robots_txt_unavailable: "diagnostics.robotsTxtUnavailable",
  sitemap_resource: "diagnostics.sitemapResource",
  sitemap_unreadable: "diagnostics.sitemapUnreadable",
  sitemap_truncated: "diagnostics.sitemapTruncated",
  sitemap_scope_mismatch: "diagnostics.sitemapScopeMismatch",
  start_url_skipped_sitemap_only: "diagnostics.startUrlSkippedSitemapOnly",
  url_list_invalid: "diagnostics.urlListInvalid",
  url_list_scope_mismatch: "diagnostics.urlListScopeMismatch",
  parse_failed: "diagnostics.parseFailed",
  parse_time_limit: "diagnostics.parseTimeLimit",
  parse_memory_limit: "diagnostics.parseMemoryLimit",
  parser_stopped: "diagnostics.parserStopped",
};

export function diagnosticLabel(reason: string, t: Translate): string {
  const key = DIAGNOSTIC_KEYS[reason];
  return key ? (t(key) ?? reason) : humanizeKey(reason);
}
