import { describe, expect, it } from "vitest";
import { lookUp } from "../i18n/dictionaries";
import {
  EMPTY_ISSUE_PAGE,
  coveragePercent,
  diagnosticLabel,
  indexableShare,
  issueDensity,
  issuePreviewRows,
  overviewState,
  recrawlFailure,
  scanInsightKey,
  type IssueItem,
  type OverviewSummary,
} from "./projectOverview";

const summary = (fields: Partial<OverviewSummary>): OverviewSummary => ({ id: "s1", status: "completed", phase: "idle", ...fields });

describe("project overview figures", () => {
  it.each<[number, number, number | null, string]>([
    [449, 51, 90, "good"],
    [349, 151, 70, "warn"],
    [10, 90, 10, "bad"],
    [0, 0, null, "bad"],
  ])("%d indexable of %d others shows %s %%", (indexable, nonIndexable, percent, tone) => {
    const share = indexableShare(summary({ indexabilityDistribution: { indexable, nonIndexable } }));
    expect(share.percent).toBe(percent);
    if (percent !== null) expect(share.tone).toBe(tone);
  });

  it.each<[number, number, number, string]>([
    [120, 80, 1.5, "warn"],
    [5, 0, 0, "good"],
    [80, 80, 1, "good"],
    [310, 100, 3.1, "bad"],
  ])("%d issues over %d crawled URLs give a density of %d", (total, totalCrawled, value, tone) => {
    expect(issueDensity(summary({ totalCrawled, issueCounts: { total } }))).toEqual({ value, tone });
  });

  it.each<[number, number, number]>([
    [3, 4, 75],
    [9, 3, 100],
    [0, 0, 0],
  ])("%d crawled of %d discovered is %d %% coverage", (totalCrawled, totalDiscovered, percent) => {
    expect(coveragePercent(summary({ totalCrawled, totalDiscovered }))).toBe(percent);
  });

  it.each<[string, OverviewSummary | null, string]>([
    ["no summary", null, "projectDetails.scanInsightNoData"],
    ["pending", summary({ status: "pending", issueCounts: { critical: 3 } }), "projectDetails.scanInsightRunning"],
    ["critical issues", summary({ issueCounts: { critical: 1 }, statusGroupDistribution: { error: 1 } }), "projectDetails.scanInsightCritical"],
    ["technical errors", summary({ statusGroupDistribution: { clientError: 1 } }), "projectDetails.scanInsightErrors"],
    ["non-indexable pages", summary({ indexabilityDistribution: { nonIndexable: 2 } }), "projectDetails.scanInsightIndexability"],
    ["a clean scan", summary({}), "projectDetails.scanInsightReady"],
  ])("the insight for %s", (_case, value, key) => {
    expect(scanInsightKey(value, overviewState(value, null))).toBe(key);
  });

  it.each<[string, string | null, string | null, Partial<ReturnType<typeof overviewState>>]>([
    ["running", "running", "running", { running: true, active: true, paused: false, resumable: false, shownStatus: "running" }],
    ["pending is active but not running", "pending", "pending", { running: false, active: true }],
    ["paused", "paused", "paused", { paused: true, resumable: true, pausedElsewhere: false }],
    ["failed is resumable but not paused", "failed", "failed", { paused: false, resumable: true }],
    ["no summary, project paused", null, "paused", { paused: true, resumable: true, shownStatus: "paused", pausedElsewhere: false }],
    ["never crawled", null, null, { shownStatus: null, resumable: false, active: false, pausedElsewhere: false }],
    // A recrawl of selected pages is the project's last scan while it is paused or resumed; the
    // summary shows the full scan it refreshes.
    [
      "a recrawl paused beside a completed full scan",
      "completed",
      "paused",
      { running: false, active: false, paused: true, resumable: true, pausedElsewhere: true, shownStatus: "completed" },
    ],
    ["a recrawl running beside a completed full scan", "completed", "running", { running: true, active: false, paused: false, pausedElsewhere: false }],
    ["a full scan completed, the project's record not read again yet", "completed", "completed", { running: false, resumable: false }],
  ])("state: %s", (_case, status, lastScanStatus, expected) => {
    expect(overviewState(status ? summary({ status }) : null, lastScanStatus)).toMatchObject(expected);
  });

  it.each<[string, string | null | undefined, string | null]>([
    ["no failed recrawl", null, null],
    ["a record without the member", undefined, null],
    ["the core's reason, trimmed", " Selected URL recrawl finished without refreshed URL rows.\n", "Selected URL recrawl finished without refreshed URL rows."],
    ["a failure without a reason", "", ""],
  ])("recrawl failure: %s", (_case, error, expected) => {
    expect(recrawlFailure(error)).toBe(expected);
  });
});

describe("issue preview rows", () => {
  it("without top issues, five issues of one type on three pages make one row of 3 pages and 5 findings", () => {
    const issue = (id: string, fields: Partial<IssueItem>): IssueItem => ({ id, issueType: "missing_title", severity: "warning", ...fields });
    const items = [
      issue("1", { urlId: "u1" }),
      issue("2", { urlId: "u1" }),
      issue("3", { urlId: null, normalizedUrl: "https://a/x" }),
      issue("4", { urlId: null, normalizedUrl: null, url: "https://a/y" }),
      issue("5", { urlId: null, normalizedUrl: null, url: "https://a/y" }),
    ];
    const rows = issuePreviewRows(summary({ topIssues: [] }), { ...EMPTY_ISSUE_PAGE, items, total: 5 });
    expect(rows).toEqual([{ issueType: "missing_title", title: null, severity: "warning", count: 5, pages: 3 }]);
  });

  it("groups by type and severity in order of first appearance; an issue without any URL counts alone", () => {
    const items: IssueItem[] = [
      { id: "a", issueType: "t2", severity: "notice" },
      { id: "b", issueType: "t1", severity: "critical" },
      { id: "c", issueType: "t2", severity: "notice" },
      { id: "d", issueType: "t2", severity: "warning" },
    ];
    const rows = issuePreviewRows(null, { ...EMPTY_ISSUE_PAGE, items });
    expect(rows.map((row) => [row.issueType, row.severity, row.count, row.pages])).toEqual([
      ["t2", "notice", 2, 2],
      ["t1", "critical", 1, 1],
      ["t2", "warning", 1, 1],
    ]);
  });

  it("the summary's top issues win, with the affected page count", () => {
    const rows = issuePreviewRows(
      summary({ topIssues: [{ issueType: "x", title: "X", severity: "critical", count: 4, affectedUrlCount: 2 }] }),
      { ...EMPTY_ISSUE_PAGE, items: [{ id: "1", issueType: "y", severity: "notice" }] },
    );
    expect(rows).toEqual([{ issueType: "x", title: "X", severity: "critical", count: 4, pages: 2 }]);
  });

  it.each([
    ["duplicate", "en", "Repeated URL discoveries"],
    ["excluded_by_pattern", "en", "Excluded by URL pattern"],
    ["not_included_by_pattern", "en", "Outside include URL patterns"],
    ["external_host", "en", "External host"],
    ["external_host", "ru", "Внешний хост"],
    ["robots_disallowed", "ru", "Запрещены в robots.txt"],
    ["depth_limit", "ru", "За пределом глубины"],
    ["blocked_by_robots_txt", "ru", "Blocked By Robots Txt"],
    ["parse_time_limit", "en", "Page parses past the time limit"],
    ["parse_memory_limit", "ru", "Разбор страницы превысил лимит памяти"],
    ["parser_stopped", "en", "Pages on which the parser stopped answering"],
    ["parser_stopped", "ru", "Страницы, на которых разбор перестал отвечать"],
  ] as const)("diagnostic %s reads in %s %j", (reason, language, label) => {
    expect(diagnosticLabel(reason, (key) => lookUp(language, key))).toBe(label);
  });

  // Every reason the crawler records for a URL it skipped has a label in both languages.
  it.each([
    "external_host", "robots_disallowed", "depth_limit", "url_limit", "invalid_url", "non_http_scheme",
    "non_html_resource", "asset_url_skipped", "canonical_scope_mismatch", "canonicalized_links_skipped",
    "not_in_sitemap_crawl_mode", "robots_txt_unavailable", "sitemap_resource", "sitemap_unreadable",
    "sitemap_truncated", "start_url_skipped_sitemap_only",
    "url_list_invalid", "url_list_scope_mismatch",
    "parse_failed", "parse_time_limit", "parse_memory_limit", "parser_stopped",
  ])("the skip reason %s has a dictionary label", (reason) => {
    const ru = diagnosticLabel(reason, (key) => lookUp("ru", key));
    const en = diagnosticLabel(reason, (key) => lookUp("en", key));
    expect(ru).toMatch(/[а-яё]/i);
    expect(en).not.toBe(reason.split("_").map((part) => part[0].toUpperCase() + part.slice(1)).join(" "));
  });
});
