import { describe, expect, it } from "vitest";
import type { Project } from "../bridge/types";
import { formatInteger } from "./format";
import {
  currentHealthScore,
  healthTone,
  issuesPerUrl,
  keepOnScreenOrder,
  latestScanReadNoPage,
  listFigures,
  nextSort,
  progressBlock,
  scanErrorReasonKey,
  statusBadgeTone,
} from "./projectList";

const item = (fields: Partial<Project>): Project => ({ id: "p", name: "P", startUrl: "https://p.test/", domain: "p.test", ...fields });

describe("projects page figures", () => {
  it.each<[string, (number | null)[], number | null, string | null]>([
    ["80 and 79 average to 80 in green", [80, 79], 80, "good"],
    ["50 and 49 average to 50 in amber", [50, 49], 50, "warn"],
    ["a single 49 is red", [49], 49, "bad"],
    ["projects without a score are left out", [null, 90, null], 90, "good"],
    ["no score at all gives none", [null, null], null, null],
  ])("%s", (_case, scores, average, tone) => {
    const figures = listFigures(scores.map((healthScore, index) => item({ id: `p${index}`, healthScore })), 7);
    expect(figures.averageHealth).toBe(average);
    expect(figures.total).toBe(7);
    if (average !== null) expect(healthTone(average)).toBe(tone);
  });

  it("counts recently scanned items and sums their issues", () => {
    const figures = listFigures([item({ lastScannedAt: "2026-01-01T00:00:00Z", issuesCount: 4 }), item({ issuesCount: 3 })], 2);
    expect(figures).toMatchObject({ recentlyScanned: 1, issuesFound: 7 });
  });

  it.each<[number, number | null, number | null, string | null]>([
    [7, 20, 0.4, "0,4"],
    [3, 2, 1.5, "1,5"],
    [5, 0, null, null],
    [5, null, null, null],
  ])("%d issues over %s crawled URLs give %s per URL", (issuesCount, lastScanTotalCrawled, value, shown) => {
    const perUrl = issuesPerUrl(item({ issuesCount, lastScanTotalCrawled }));
    expect(perUrl).toBe(value);
    if (perUrl !== null) expect(formatInteger(perUrl)).toBe(shown);
  });
});

describe("the reason of a failed scan", () => {
  it.each([
    ["", "projects.scanErrorGeneric"],
    ["   ", "projects.scanErrorGeneric"],
    ["Request timed out after following a redirect", "projects.scanErrorTimeout"],
    ["DEADLINE exceeded", "projects.scanErrorTimeout"],
    ["failed to lookup address information", "projects.scanErrorDns"],
    ["Connection refused", "projects.scanErrorConnection"],
    ["SSL certificate problem", "projects.scanErrorTls"],
    ["Too many redirects", "projects.scanErrorRedirect"],
    ["database is locked", "projects.scanErrorStorage"],
    [
      "robots.txt of http://shop.test answered 500, so the site may not be crawled now; nothing was crawled",
      "projects.scanErrorRobots",
    ],
    [
      "robots.txt of http://shop.test could not be read (request or response body error for url (http://shop.test/robots.txt): operation timed out), so the site may not be crawled now; nothing was crawled",
      "projects.scanErrorRobots",
    ],
    [
      "The page parser could not be started (the parse helper did not start: the parse gave no answer within 120 s (tried twice, the second time on a fresh helper; the first time: the parse helper could not be started: /opt/veldcrawl: Permission denied)), so no page could be read; nothing was crawled",
      "projects.scanErrorParser",
    ],
    [
      "The start page could not be read (parse_time_limit: the parse helper passed its CPU time limit (SIGXCPU)), so no other page was found",
      "projects.scanErrorStartUnread",
    ],
    [
      "The start page could not be read (parse_failed: the parse helper's answer is unreadable: a connection reset), so no other page was found",
      "projects.scanErrorStartUnread",
    ],
    ["The start page could not be read (parse_memory_limit), so no other page was found", "projects.scanErrorStartUnread"],
    [
      "None of the 5 pages fetched could be read: parse_time_limit on 3 pages: the parse helper passed its CPU time limit (SIGXCPU); parser_stopped on 2 pages",
      "projects.scanErrorNoPageRead",
    ],
    ["None of the 1 page fetched could be read: parser_stopped: the parse helper used no CPU time for 120000 ms and gave no answer", "projects.scanErrorNoPageRead"],
    ["something odd", "projects.scanErrorGeneric"],
  ])("%j gives %s", (error, key) => {
    expect(scanErrorReasonKey(error)).toBe(key);
  });
});

describe("a latest scan that read no page", () => {
  const noPageRead = "None of the 5 pages fetched could be read: parse_failed: the parse helper ended by signal 6 (SIGABRT)";
  const startUnread = "The start page could not be read (parser_stopped), so no other page was found";
  it.each<[string, Partial<Project>, boolean, number | null]>([
    ["failed, none of its pages read", { lastScanStatus: "failed", lastScanError: noPageRead, healthScore: 91 }, true, null],
    ["failed, its start page alone unread", { lastScanStatus: "failed", lastScanError: startUnread, healthScore: 91 }, true, null],
    ["failed for another reason keeps the score", { lastScanStatus: "failed", lastScanError: "database is locked", healthScore: 91 }, false, 91],
    ["completed keeps the score", { lastScanStatus: "completed", lastScanError: null, healthScore: 64 }, false, 64],
    // Only a failed scan's error counts: a text alike of a running scan says nothing yet.
    ["running with such a text keeps the score", { lastScanStatus: "running", lastScanError: noPageRead, healthScore: 70 }, false, 70],
    ["no score at all", { lastScanStatus: "completed", healthScore: null }, false, null],
  ])("%s", (_case, fields, readNoPage, score) => {
    const it = item(fields);
    expect(latestScanReadNoPage(it.lastScanStatus, it.lastScanError)).toBe(readNoPage);
    expect(currentHealthScore(it)).toBe(score);
  });

  it("is left out of the average health", () => {
    const items = [
      item({ id: "a", lastScanStatus: "failed", lastScanError: noPageRead, healthScore: 10 }),
      item({ id: "b", lastScanStatus: "completed", healthScore: 80 }),
    ];
    expect(listFigures(items, 2).averageHealth).toBe(80);
    expect(listFigures([items[0]], 1).averageHealth).toBeNull();
  });
});

describe("the last-scan progress block", () => {
  it.each<[string, Partial<Project>, { done: number; total: number; bar: number | "stripe"; running?: boolean } | null]>([
    ["running resource audit, 3 of 200 checked", { lastScanStatus: "running", lastScanPhase: "resource_audit", lastScanResourceChecked: 3, lastScanResourceTotal: 200 }, { done: 3, total: 200, bar: 4 }],
    ["resource audit without resources is full", { lastScanStatus: "running", lastScanPhase: "resource_audit" }, { done: 0, total: 0, bar: 100 }],
    ["crawling with nothing discovered moves", { lastScanStatus: "running", lastScanPhase: "crawling" }, { done: 0, total: 0, bar: "stripe" }],
    ["a missing phase counts as crawling", { lastScanStatus: "pending", lastScanTotalCrawled: 1, lastScanTotalDiscovered: 3 }, { done: 1, total: 3, bar: 33 }],
    ["final analysis is indeterminate", { lastScanStatus: "running", lastScanPhase: "final_analysis" }, { done: 0, total: 0, bar: "stripe", running: true }],
    ["paused never moves", { lastScanStatus: "paused", lastScanPhase: "idle" }, { done: 0, total: 0, bar: 0 }],
    ["paused at 50 of 100", { lastScanStatus: "paused", lastScanTotalCrawled: 50, lastScanTotalDiscovered: 100 }, { done: 50, total: 100, bar: 50 }],
    ["completed shows no block", { lastScanStatus: "completed" }, null],
  ])("%s", (_case, fields, expected) => {
    const block = progressBlock(item(fields));
    if (expected === null) expect(block).toBeNull();
    else expect(block).toMatchObject({ running: false, ...expected });
  });
});

describe("list order and sorting", () => {
  it("a quiet refresh keeps the rows where they stand and adds new ones at the end", () => {
    const shown = [item({ id: "b" }), item({ id: "a" }), item({ id: "c" })];
    const fresh = [item({ id: "a", healthScore: 99 }), item({ id: "d" }), item({ id: "c" }), item({ id: "b" }), item({ id: "e" })];
    const ids = keepOnScreenOrder(shown, fresh).map((row) => row.id);
    expect(ids).toEqual(["b", "a", "c", "d", "e"]);
    expect(keepOnScreenOrder(shown, fresh)[1].healthScore).toBe(99);
    expect(keepOnScreenOrder(shown, [item({ id: "c" })]).map((row) => row.id)).toEqual(["c"]);
    expect(keepOnScreenOrder([], fresh)).toBe(fresh);
  });

  it("health sorts descending, then ascending; project then sorts by name descending", () => {
    let sort = { sortBy: "name", sortDirection: "asc" };
    sort = nextSort(sort, "healthScore");
    expect(sort).toEqual({ sortBy: "healthScore", sortDirection: "desc" });
    sort = nextSort(sort, "healthScore");
    expect(sort).toEqual({ sortBy: "healthScore", sortDirection: "asc" });
    expect(nextSort(sort, "name")).toEqual({ sortBy: "name", sortDirection: "desc" });
  });

  it.each<[Partial<Project>, string]>([
    [{ lastScanStatus: "completed" }, "success"],
    [{ lastScanStatus: "failed" }, "critical"],
    [{ lastScanStatus: "running" }, "warning"],
    [{ lastScanStatus: "pending" }, "warning"],
    [{ lastScanStatus: "paused" }, "notice"],
    [{ lastScanStatus: null }, "muted"],
    [{ lastScanStatus: "completed", archivedAt: "2026-01-01" }, "muted"],
  ])("the status badge of %j is %s", (fields, tone) => {
    expect(statusBadgeTone(item(fields))).toBe(tone);
  });
});
