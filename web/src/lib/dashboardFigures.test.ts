import { describe, expect, it } from "vitest";
import {
  barSegments,
  comparedWithIncompleteScan,
  deltaTone,
  distributionShare,
  focusEntries,
  healthScore,
  healthTone,
  indexabilityEntries,
  indexableShare,
  indexableTone,
  issueDensity,
  issuesRouteState,
  latestScanDetail,
  notAnalysed,
  problemsTone,
  signedDelta,
  statusEntries,
  trendLine,
  unreadUrlsLeftOut,
  unseenUrlsLeftOut,
  type DashboardSummary,
} from "./dashboardFigures";

describe("dashboard figures", () => {
  it.each([
    [80, "good"],
    [100, "good"],
    [79, "warn"],
    [50, "warn"],
    [49, "bad"],
    [null, "default"],
  ] as const)("health %s is %s", (score, tone) => {
    expect(healthTone(score)).toBe(tone);
  });

  it("takes the project's health score before the trend's", () => {
    expect(healthScore(70, { scanTrend: { currentHealthScore: 90 } })).toBe(70);
    expect(healthScore(null, { scanTrend: { currentHealthScore: 90 } })).toBe(90);
    expect(healthScore(undefined, null)).toBeNull();
  });

  // The project keeps the score of the last scan analysed; a newer one that ended unanalysed has none.
  it.each<[string, DashboardSummary, boolean, number | null]>([
    ["a scan failed before its analysis", { status: "failed", analysed: false }, true, null],
    ["a cancelled scan never analysed", { status: "cancelled", analysed: false }, true, null],
    ["a failed scan whose analysis ran", { status: "failed", analysed: true }, false, 70],
    ["a running scan before its first analysis", { status: "running", analysed: false }, false, 70],
    ["a summary of a core that does not say", { status: "failed" }, false, 70],
  ])("takes no score for %s", (_case, summary, unanalysed, score) => {
    expect(notAnalysed(summary)).toBe(unanalysed);
    expect(healthScore(70, summary)).toBe(score);
  });

  it.each<[string, DashboardSummary, string, string, string]>([
    ["a completed scan", { status: "completed" }, "Completed", "1 March", "Previous scan: 1 March"],
    ["a cancelled scan", { status: "cancelled" }, "Cancelled", "1 March", "Cancelled · Previous scan: 1 March"],
    ["a failed scan", { status: "failed" }, "Failed", "1 March", "Failed · Previous scan: 1 March"],
    ["a scan without one before", { status: "cancelled" }, "Cancelled", "", "Cancelled"],
  ])("names the previous scan beside the status of %s that did not complete", (_case, summary, label, previousAt, detail) => {
    expect(latestScanDetail(summary, label, "Previous scan", previousAt)).toBe(detail);
  });

  it.each([
    [37, 10, "3.7"],
    [1, 3, "0.3"],
    [1, 20, "0.1"],
    [5, 0, "-"],
    [12345, 10, "1\u00a0234.5"],
  ])("density of %s issues over %s URLs is %s", (total, crawled, text) => {
    expect(issueDensity({ issueCounts: { total }, totalCrawled: crawled }, "en")).toBe(text);
    expect(issueDensity({ issueCounts: { total }, totalCrawled: crawled }, "ru")).toBe(text.replace(".", ","));
  });

  it.each([
    [5, "+5", "warn"],
    [0, "0", "good"],
    [-3, "-3", "good"],
    [1500, "+1 500", "warn"],
  ])("delta %s reads %s with the %s tone", (delta, text, tone) => {
    expect(signedDelta(delta).replace(/\s/g, " ")).toBe(text);
    expect(deltaTone(delta)).toBe(tone);
  });

  it("writes a trend line without a delta as the label alone", () => {
    expect(trendLine("Health trend", null)).toBe("Health trend");
    expect(trendLine("Health trend", -2)).toBe("Health trend: -2");
  });

  it("rounds the indexable share and colours it", () => {
    const share = (indexable: number, nonIndexable: number) => indexableShare({ indexabilityDistribution: { indexable, nonIndexable } });
    expect(share(90, 10)).toEqual({ share: 90, indexable: 90, total: 100 });
    expect(indexableTone(share(90, 10))).toBe("good");
    expect(indexableTone(share(70, 30))).toBe("warn");
    expect(indexableTone(share(69, 31))).toBe("bad");
    expect(indexableTone(share(0, 0))).toBe("bad");
    expect(share(1, 7).share).toBe(13);
  });

  it("colours the problems card by its worst severity", () => {
    expect(problemsTone({ critical: 1, warning: 0 })).toBe("bad");
    expect(problemsTone({ critical: 0, warning: 2 })).toBe("warn");
    expect(problemsTone({ notice: 9 })).toBe("good");
  });
});

describe("URLs the comparison left out as unread", () => {
  it.each<[string, DashboardSummary | null, number]>([
    ["no summary", null, 0],
    ["no comparison", { scanComparison: null }, 0],
    ["a comparison of an older core, without the member", { scanComparison: { newIssues: 2 } }, 0],
    ["null", { scanComparison: { unreadUrlsLeftOut: null } }, 0],
    ["none left out", { scanComparison: { unreadUrlsLeftOut: 0 } }, 0],
    ["a negative count", { scanComparison: { unreadUrlsLeftOut: -2 } }, 0],
    ["a fraction", { scanComparison: { unreadUrlsLeftOut: 1.5 } }, 0],
    ["not a number", { scanComparison: { unreadUrlsLeftOut: Number.NaN } }, 0],
    ["a text", { scanComparison: { unreadUrlsLeftOut: "2" as unknown as number } }, 0],
    ["two left out", { scanComparison: { unreadUrlsLeftOut: 2 } }, 2],
  ])("%s", (_case, summary, count) => {
    expect(unreadUrlsLeftOut(summary)).toBe(count);
  });
});

describe("what the comparison left out as unseen", () => {
  it.each<[string, DashboardSummary | null, number, boolean]>([
    ["no summary", null, 0, false],
    ["a comparison of an older core, without the members", { scanComparison: { newIssues: 2 } }, 0, false],
    ["a fraction and no flag", { scanComparison: { unseenUrlsLeftOut: 1.5, scanIncomplete: null } }, 0, false],
    ["eleven pages of a cancelled scan", { scanComparison: { unseenUrlsLeftOut: 11, scanIncomplete: true } }, 11, true],
  ])("%s", (_case, summary, count, incomplete) => {
    expect(unseenUrlsLeftOut(summary)).toBe(count);
    expect(comparedWithIncompleteScan(summary)).toBe(incomplete);
  });
});

describe("stacked bars", () => {
  it("draws one page of 1000 as a 2 per cent segment reading 0.1%", () => {
    const entries = statusEntries({ success: 999, serverError: 1, total: 1000 });
    const segments = barSegments(entries, 1000);
    expect(segments.map((segment) => [segment.key, segment.width])).toEqual([
      ["success", 99.9],
      ["serverError", 2],
    ]);
    expect(distributionShare(1, 1000, "en")).toBe("0.1%");
    expect(distributionShare(987, 1000, "ru")).toBe("98,7%");
    expect(distributionShare(999, 1000, "en")).toBe("99.9%");
  });

  it("draws the pages of unknown indexability as the last part, so that the parts add up to the total", () => {
    // Nine HTML pages, two of them not read and decided by no response.
    const states = { indexable: 5, noindex: 1, canonicalized: 1, redirected: 0, redirectLoop: 0, total: 9, unknown: 2 };
    const entries = indexabilityEntries(states);
    expect(entries.map((entry) => entry.key)).toEqual(["indexable", "noindex", "canonicalized", "redirected", "redirectLoop", "unknown"]);
    expect(entries.reduce((sum, entry) => sum + entry.value, 0)).toBe(states.total);
    const segments = barSegments(entries, states.total);
    expect(segments.at(-1)).toMatchObject({ key: "unknown", labelKey: "dashboard.indexabilityUnknown", hintKey: "dashboard.indexabilityUnknownHint" });
    expect(segments.reduce((sum, segment) => sum + segment.width, 0)).toBeCloseTo(100, 6);
    // A reply kept before the member existed draws no unknown part.
    const { unknown: _dropped, ...older } = states;
    expect(barSegments(indexabilityEntries(older), 9).map((segment) => segment.key)).not.toContain("unknown");
  });

  it("draws nothing for an empty distribution and reads 0.0%", () => {
    expect(barSegments(statusEntries(null), 0)).toEqual([]);
    expect(distributionShare(0, 0, "en")).toBe("0.0%");
    expect(distributionShare(0, 0, "ru")).toBe("0,0%");
  });
});

describe("recommended focus", () => {
  const summary = (fields: DashboardSummary): DashboardSummary => ({ issueCounts: { critical: 0, warning: 0, total: 0 }, ...fields });

  it("without a scan offers the first crawl only", () => {
    expect(focusEntries(null).map((entry) => [entry.titleKey, entry.route])).toEqual([["projectDetails.nextStepFirstScan", "/crawl"]]);
  });

  it("lets critical, HTTP and indexability entries push out the report entry", () => {
    const entries = focusEntries(
      summary({
        issueCounts: { critical: 2, warning: 5, total: 7 },
        statusGroupDistribution: { clientError: 1 },
        indexabilityStatusDistribution: { noindex: 1 },
      }),
    );
    expect(entries.map((entry) => entry.id)).toEqual(["critical", "http", "indexability"]);
    expect(entries[1].issues).toEqual({ severity: "all", issueTypeGroup: "http" });
    expect(entries[1].descriptionKey).toBe("dashboard.focusHttpDesc");
  });

  it("keeps the report entry while fewer than three checks apply", () => {
    const entries = focusEntries(summary({ issueCounts: { warning: 1, total: 1 }, statusGroupDistribution: { error: 1 } }));
    expect(entries.map((entry) => entry.id)).toEqual(["http", "warnings", "report"]);
    expect(entries[1].issues).toEqual({ severity: "warning", issueTypeGroup: "all" });
    expect(focusEntries(summary({})).map((entry) => entry.route)).toEqual(["/reports"]);
  });

  it.each<[string, string]>([
    ["completed", "dashboard.focusReportDesc"],
    ["cancelled", "dashboard.focusReportIncompleteDesc"],
    ["failed", "dashboard.focusReportIncompleteDesc"],
    ["paused", "dashboard.focusReportIncompleteDesc"],
    ["running", "dashboard.focusReportDesc"],
  ])("the report entry of a %s scan says whether it completed", (status, key) => {
    expect(focusEntries(summary({ status })).find((entry) => entry.id === "report")?.descriptionKey).toBe(key);
  });

  it("hands over the filters with an empty search", () => {
    expect(JSON.parse(issuesRouteState({ severity: "all", issueTypeGroup: "http" }, "p1"))).toEqual({
      issueTypeGroup: "http",
      projectId: "p1",
      search: "",
      severity: "all",
    });
  });
});
