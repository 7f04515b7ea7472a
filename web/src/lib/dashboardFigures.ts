// The dashboard's computed figures: shares, density, signed deltas, tones, the stacked bars and
// the list of recommended next steps. Pure functions of the scan summary and the project.

import { formatDecimal, formatInteger } from "./format";
import type { Tone } from "./projectList";

export type DashboardTone = Tone | "default";

export interface IssueCounts {
  critical?: number | null;
  warning?: number | null;
  notice?: number | null;
  total?: number | null;
}

export interface StatusGroups {
  success?: number | null;
  redirect?: number | null;
  clientError?: number | null;
  serverError?: number | null;
  error?: number | null;
  total?: number | null;
}

export interface IndexabilityStates {
  indexable?: number | null;
  noindex?: number | null;
  canonicalized?: number | null;
  redirected?: number | null;
  redirectLoop?: number | null;
  total?: number | null;
  /** Pages not read whose response decided nothing; the parts above and it add up to `total`. */
  unknown?: number | null;
}

export interface DashboardSummary {
  status?: string | null;
  /**
   * Whether an analysis judged the scan: false for a scan that ended before its analysis (it has
   * no findings and no score, not a clean site) and for a running one before its first.
   */
  analysed?: boolean | null;
  phase?: string | null;
  totalCrawled?: number | null;
  totalDiscovered?: number | null;
  errorCount?: number | null;
  currentUrl?: string | null;
  finishedAt?: string | null;
  issueCounts?: IssueCounts | null;
  indexabilityDistribution?: { indexable?: number | null; nonIndexable?: number | null } | null;
  statusGroupDistribution?: StatusGroups | null;
  indexabilityStatusDistribution?: IndexabilityStates | null;
  /** The pages that could not be read, by reason (see lib/unreadPages). */
  unreadPages?: unknown;
  scanComparison?: {
    newIssues?: number | null;
    resolvedIssues?: number | null;
    persistingIssues?: number | null;
    totalDelta?: number | null;
    previousFinishedAt?: string | null;
    urlChanges?: Record<string, number | null | undefined> | null;
    /** The URLs compared by their fetch alone: not fetched or not read in this scan or the one before. */
    unreadUrlsLeftOut?: number | null;
    /** The URLs left out: one of the scans did not reach them, or stored them after its last analysis. */
    unseenUrlsLeftOut?: number | null;
    /** One of the scans did not complete: what depends on the whole crawl is not compared. */
    scanIncomplete?: boolean | null;
  } | null;
  scanTrend?: {
    currentHealthScore?: number | null;
    /** The change over the pages both scans read (see lib/unreadPages scoreChange). */
    healthScoreDelta?: number | null;
    issueTotalDelta?: number | null;
    /** The URLs not in the score's change: not read in this scan or the one before. */
    unreadUrlsLeftOut?: number | null;
    /** The URLs not in the changes either: one of the scans did not see them. */
    unseenUrlsLeftOut?: number | null;
    previousFinishedAt?: string | null;
  } | null;
}

export const num = (value: number | null | undefined): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** One decimal, halves upwards, in the interface language's number format. */
function oneDecimal(value: number, language: string): string {
  return formatDecimal(value, language, 1, true);
}

export function healthScore(projectScore: number | null | undefined, summary: DashboardSummary | null): number | null {
  // The project keeps the score of its last analysed scan; a newer scan that ended unanalysed has none.
  if (notAnalysed(summary)) return null;
  if (typeof projectScore === "number") return projectScore;
  const trend = summary?.scanTrend?.currentHealthScore;
  return typeof trend === "number" ? trend : null;
}

const positiveWhole = (value: unknown): number => (typeof value === "number" && Number.isInteger(value) && value > 0 ? value : 0);

/** How many URLs the comparison left out as unread; 0 for a missing, negative or fractional member. */
export function unreadUrlsLeftOut(summary: DashboardSummary | null): number {
  return positiveWhole(summary?.scanComparison?.unreadUrlsLeftOut);
}

/** How many URLs the comparison left out as unseen by one of the scans; 0 for a missing member. */
export function unseenUrlsLeftOut(summary: DashboardSummary | null): number {
  return positiveWhole(summary?.scanComparison?.unseenUrlsLeftOut);
}

/** Whether one of the compared scans did not complete. */
export const comparedWithIncompleteScan = (summary: DashboardSummary | null) => summary?.scanComparison?.scanIncomplete === true;

export const isRunning = (summary: DashboardSummary | null) => summary?.status === "running" || summary?.status === "pending";

/** A scan that ended (not running) without its analysis; a summary of a core that says nothing counts as analysed. */
export const notAnalysed = (summary: DashboardSummary | null) => summary?.analysed === false && !isRunning(summary);

/** A scan that ended without completing: cancelled, failed or paused. */
export const endedIncomplete = (summary: DashboardSummary | null) =>
  !!summary && !isRunning(summary) && typeof summary.status === "string" && summary.status !== "completed";

/**
 * The Latest scan tile's detail line of a scan that is not running: the previous scan's date, with
 * the status of a scan that did not complete beside it; the status alone without a previous scan.
 */
export function latestScanDetail(
  summary: DashboardSummary | null,
  statusLabel: string,
  previousLabel: string,
  previousAt: string,
): string {
  if (!previousAt) return statusLabel;
  const previous = `${previousLabel}: ${previousAt}`;
  return endedIncomplete(summary) ? `${statusLabel} · ${previous}` : previous;
}

export interface IndexableShare {
  share: number;
  indexable: number;
  total: number;
}

export function indexableShare(summary: DashboardSummary | null): IndexableShare {
  const indexable = num(summary?.indexabilityDistribution?.indexable);
  const total = indexable + num(summary?.indexabilityDistribution?.nonIndexable);
  return { indexable, total, share: total === 0 ? 0 : Math.round((indexable / total) * 100) };
}

/** Issues per crawled URL with one decimal; "-" without crawled URLs. */
export function issueDensity(summary: DashboardSummary | null, language: string): string {
  const crawled = num(summary?.totalCrawled);
  return crawled === 0 ? "-" : oneDecimal(num(summary?.issueCounts?.total) / crawled, language);
}

export function signedDelta(value: number): string {
  return value > 0 ? `+${formatInteger(value)}` : formatInteger(value);
}

/** "label" alone without a delta, else "label: +n". */
export function trendLine(label: string, delta: number | null | undefined): string {
  return typeof delta === "number" ? `${label}: ${signedDelta(delta)}` : label;
}

export function distributionShare(value: number, total: number, language: string): string {
  return `${oneDecimal(total > 0 ? (value / total) * 100 : 0, language)}%`;
}

export function healthTone(score: number | null): DashboardTone {
  if (score === null) return "default";
  if (score >= 80) return "good";
  return score >= 50 ? "warn" : "bad";
}

export function problemsTone(counts: IssueCounts | null | undefined): DashboardTone {
  if (num(counts?.critical) > 0) return "bad";
  return num(counts?.warning) > 0 ? "warn" : "good";
}

export function indexableTone(share: IndexableShare): DashboardTone {
  if (share.total === 0 || share.share < 70) return "bad";
  return share.share >= 90 ? "good" : "warn";
}

export const deltaTone = (delta: number): DashboardTone => (delta > 0 ? "warn" : "good");
export const changeTone = (count: number): DashboardTone => (count > 0 ? "warn" : "good");

// ---- Stacked bars -----------------------------------------------------------------------

export interface BarEntry {
  key: string;
  labelKey: string;
  /** What the entry counts, where a figure near it counts something else. */
  hintKey?: string;
  value: number;
  colour: string;
}

export interface BarSegment extends BarEntry {
  width: number;
}

/** One segment per entry above 0, at least 2 per cent wide; none when the total is 0. */
export function barSegments(entries: readonly BarEntry[], total: number): BarSegment[] {
  if (total <= 0) return [];
  return entries.filter((entry) => entry.value > 0).map((entry) => ({ ...entry, width: Math.max(2, (entry.value / total) * 100) }));
}

export function statusEntries(groups: StatusGroups | null | undefined): BarEntry[] {
  return [
    { key: "success", labelKey: "dashboard.status2xx", value: num(groups?.success), colour: "bg-emerald-500" },
    { key: "redirect", labelKey: "dashboard.status3xx", value: num(groups?.redirect), colour: "bg-indigo-500" },
    { key: "clientError", labelKey: "dashboard.status4xx", value: num(groups?.clientError), colour: "bg-amber-500" },
    { key: "serverError", labelKey: "dashboard.status5xx", value: num(groups?.serverError), colour: "bg-red-500" },
    // Pages stored without a status, beside the hero's Errors, which counts failed requests.
    { key: "error", labelKey: "dashboard.statusErr", hintKey: "dashboard.statusErrHint", value: num(groups?.error), colour: "bg-slate-500" },
  ];
}

export function indexabilityEntries(states: IndexabilityStates | null | undefined): BarEntry[] {
  return [
    // The indexable state, beside the Indexable pages card, which counts pages without noindex.
    { key: "indexable", labelKey: "dashboard.indexable", hintKey: "dashboard.indexableHint", value: num(states?.indexable), colour: "bg-emerald-500" },
    { key: "noindex", labelKey: "dashboard.noindex", value: num(states?.noindex), colour: "bg-amber-500" },
    { key: "canonicalized", labelKey: "dashboard.canonicalized", value: num(states?.canonicalized), colour: "bg-cyan-500" },
    { key: "redirected", labelKey: "dashboard.redirected", value: num(states?.redirected), colour: "bg-indigo-500" },
    { key: "redirectLoop", labelKey: "dashboard.redirectLoop", value: num(states?.redirectLoop), colour: "bg-red-500" },
    {
      key: "unknown",
      labelKey: "dashboard.indexabilityUnknown",
      hintKey: "dashboard.indexabilityUnknownHint",
      value: num(states?.unknown),
      colour: "bg-slate-400",
    },
  ];
}

// ---- Recommended focus ------------------------------------------------------------------

export interface IssuesRouteTarget {
  severity: "critical" | "warning" | "all";
  issueTypeGroup: "http" | "indexability" | "all";
}

export interface FocusEntry {
  id: string;
  titleKey: string;
  descriptionKey: string;
  actionKey: string;
  /** The route to move to; "/issues" entries carry the filters to hand over. */
  route: string;
  issues?: IssuesRouteTarget;
}

/** The recommended next steps, at most three. */
export function focusEntries(summary: DashboardSummary | null): FocusEntry[] {
  if (!summary)
    return [
      {
        id: "firstScan",
        titleKey: "projectDetails.nextStepFirstScan",
        descriptionKey: "dashboard.description",
        actionKey: "dashboard.openCrawl",
        route: "/crawl",
      },
    ];
  const counts = summary.issueCounts;
  const groups = summary.statusGroupDistribution;
  const states = summary.indexabilityStatusDistribution;
  const entries: FocusEntry[] = [];
  const issues = (id: string, titleKey: string, target: IssuesRouteTarget) =>
    entries.push({ id, titleKey, descriptionKey: `${titleKey}Desc`, actionKey: "dashboard.openIssues", route: "/issues", issues: target });
  if (num(counts?.critical) > 0) issues("critical", "dashboard.focusCritical", { severity: "critical", issueTypeGroup: "all" });
  if (num(groups?.clientError) + num(groups?.serverError) + num(groups?.error) > 0)
    issues("http", "dashboard.focusHttp", { severity: "all", issueTypeGroup: "http" });
  if (num(states?.noindex) + num(states?.canonicalized) + num(states?.redirected) + num(states?.redirectLoop) > 0)
    issues("indexability", "dashboard.focusIndexability", { severity: "all", issueTypeGroup: "indexability" });
  if (num(counts?.warning) > 0) issues("warnings", "dashboard.focusWarnings", { severity: "warning", issueTypeGroup: "all" });
  entries.push({
    id: "report",
    titleKey: "dashboard.focusReport",
    // A scan that did not complete is no finished audit to hand over: the entry says so.
    descriptionKey: endedIncomplete(summary) ? "dashboard.focusReportIncompleteDesc" : "dashboard.focusReportDesc",
    actionKey: "dashboard.openReports",
    route: "/reports",
  });
  return entries.slice(0, 3);
}

export const ISSUES_ROUTE_STATE_KEY = "marrowfieldIssuesRouteState";

/** The hand-over document the issues page reads once. */
export function issuesRouteState(target: IssuesRouteTarget, projectId: string): string {
  return JSON.stringify({ issueTypeGroup: target.issueTypeGroup, projectId, search: "", severity: target.severity });
}
