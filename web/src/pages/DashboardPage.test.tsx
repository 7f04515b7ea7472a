import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Language } from "../i18n/dictionaries";
import { formatInteger } from "../lib/format";
import { readUrlsRouteIntent } from "../lib/routeIntent";
import { ACTIVE_PROJECT_STORAGE_KEY } from "../shell/ActiveProjectProvider";
import { mountPage } from "../test/mountPage";
import DashboardPage from "./DashboardPage";

const PROJECT = { id: "p1", name: "Site", startUrl: "https://site.test/", domain: "site.test", healthScore: 90 };

function mount(summary: Record<string, unknown>, { language = "en", project = {} }: { language?: Language; project?: Record<string, unknown> } = {}) {
  localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "p1");
  return mountPage(
    <DashboardPage />,
    {
      list_projects: () => ({ items: [{ ...PROJECT, ...project }], total: 1, tags: [] }),
      get_scan_summary: () => ({ id: "s1", projectId: "p1", status: "completed", totalCrawled: 40, totalDiscovered: 40, ...summary }),
    },
    language,
  );
}

const figureOf = (place: "dashboard-hero-tile" | "dashboard-card") =>
  document.querySelector(`[data-testid="${place}"][data-figure="health"]`) as HTMLElement;

describe("DashboardPage", () => {
  it("shows how many pages of the scan could not be read, by reason, and opens the URL explorer on them", async () => {
    mount({
      unreadPages: [
        { reason: "parse_failed", count: 2 },
        { reason: "parse_memory_limit", count: 1 },
      ],
    });
    expect((await screen.findByTestId("unread-pages-title")).textContent).toBe("Pages that could not be read: 3");
    const notice = screen.getByTestId("unread-pages");
    expect(notice.querySelector('[data-reason="parse_failed"]')?.textContent).toContain("Pages that could not be parsed");
    expect(notice.querySelector('[data-reason="parse_memory_limit"]')?.textContent).toContain("Page parses past the memory limit");
    fireEvent.click(screen.getByRole("button", { name: "Show all in URL Explorer" }));
    expect(readUrlsRouteIntent()).toEqual({ projectId: "p1", parseSkipReason: "any" });
    expect(window.location.hash).toBe("#/urls");
  });

  it.each([
    ["errors", '[data-figure="errors"]', "3", "Requests of this crawl that got no complete answer"],
    ["fetch errors", '[data-legend="error"]', "1", "HTML pages of the scan stored without an HTTP status"],
    ["indexable pages", '[data-figure="indexablePages"]', "95%", "HTML pages without a noindex directive"],
    ["the indexable state", '[data-legend="indexable"]', "34", "HTML pages in the indexable state"],
    ["delta", '[data-figure="delta"]', "+11", "New minus resolved, counted as in those tiles"],
    ["issue trend", '[data-figure="issueTrend"]', "+12", "The change in the number of all issues"],
  ])("shows %s beside the figure it differs from, with a hint that says what it counts", async (_name, selector, value, said) => {
    mount({
      errorCount: 3,
      statusGroupDistribution: { success: 36, redirect: 1, clientError: 2, serverError: 0, error: 1, total: 40 },
      indexabilityDistribution: { indexable: 38, nonIndexable: 2 },
      indexabilityStatusDistribution: { indexable: 34, noindex: 2, canonicalized: 3, redirected: 1, redirectLoop: 0, total: 40 },
      scanComparison: { newIssues: 15, resolvedIssues: 4, persistingIssues: 20, totalDelta: 11 },
      scanTrend: { healthScoreDelta: -2, issueTotalDelta: 12 },
    });
    await screen.findByTestId("scan-comparison");
    const figure = document.querySelector(selector) as HTMLElement;
    expect(figure.querySelector("[data-figure-value]")?.textContent).toBe(value);
    const hints = figure.querySelectorAll("[data-hint]");
    expect(hints).toHaveLength(1);
    expect(hints[0].getAttribute("aria-label")).toMatch(new RegExp(`^${said}`));
  });

  it.each<[Language, string, string]>([
    ["en", "Unknown (not read)", "HTML pages that could not be read"],
    ["ru", "Неизвестно (не прочитаны)", "HTML-страницы, которые не удалось прочитать"],
  ])("in %s, draws the pages of unknown indexability as a part of the bar and a line of its legend", async (language, label, said) => {
    // Nine HTML pages: seven in a known state, two not read and decided by no response.
    mount(
      { indexabilityStatusDistribution: { indexable: 5, noindex: 1, canonicalized: 1, redirected: 0, redirectLoop: 0, total: 9, unknown: 2 } },
      { language },
    );
    await screen.findByTestId("indexability-bar");
    const legend = document.querySelector('[data-legend="unknown"]') as HTMLElement;
    expect(legend.textContent).toContain(label);
    expect(legend.querySelector("[data-figure-value]")?.textContent).toBe("2");
    expect(legend.querySelector("[data-figure-share]")?.textContent).toBe(language === "en" ? "22.2%" : "22,2%");
    expect(legend.querySelector("[data-hint]")?.getAttribute("aria-label")).toMatch(new RegExp(`^${said}`));
    const bar = screen.getByTestId("indexability-bar");
    const parts = [...bar.querySelectorAll<HTMLElement>("[data-segment]")];
    expect(parts.map((part) => part.dataset.segment)).toEqual(["indexable", "noindex", "canonicalized", "unknown"]);
    // The parts fill the bar: 5, 1, 1 and 2 of 9.
    expect(parts.reduce((sum, part) => sum + parseFloat(part.style.width), 0)).toBeCloseTo(100, 4);
  });

  it("says nothing of unread pages when every page was read", async () => {
    mount({ unreadPages: [] });
    await screen.findByTestId("dashboard-page");
    expect(screen.queryByTestId("unread-pages")).toBeNull();
  });

  const TWO_UNREAD = [
    { reason: "parse_failed", count: 1 },
    { reason: "parse_time_limit", count: 1 },
  ];
  const COMPARED = { newIssues: 1, resolvedIssues: 0, persistingIssues: 3, totalDelta: 1 };

  it.each<[string, Language, Record<string, unknown>, Record<string, unknown>, string, string | null, string | null]>([
    ["every page read", "en", { unreadPages: [], scanComparison: { ...COMPARED, unreadUrlsLeftOut: 0 } }, {}, "90", null, null],
    [
      "two pages not read in either scan",
      "en",
      { unreadPages: TWO_UNREAD, scanComparison: { ...COMPARED, unreadUrlsLeftOut: 2 } },
      {},
      "90",
      "2 pages that could not be read are not in the score",
      "2 pages could not be fetched or read in this scan or the one before, so only what their request gave (status, headers, redirects, an error) is compared for them",
    ],
    [
      "two pages not read, in Russian",
      "ru",
      { unreadPages: TWO_UNREAD, scanComparison: { ...COMPARED, unreadUrlsLeftOut: 2 } },
      {},
      "90",
      "Страницы, которые не удалось прочитать, не учтены в оценке: 2",
      "Страницы, которые не удалось загрузить или прочитать в этом или предыдущем сканировании, сравнивались только по результату запроса (код, заголовки, переадресация, ошибка): 2",
    ],
    [
      "unread pages only in the scan before: the comparison says so, the score has every page",
      "en",
      { unreadPages: [], scanComparison: { ...COMPARED, unreadUrlsLeftOut: 1200 } },
      {},
      "90",
      null,
      `${formatInteger(1200)} pages could not be fetched or read in this scan or the one before, so only what their request gave (status, headers, redirects, an error) is compared for them`,
    ],
    [
      "a comparison of an older core, without the member",
      "en",
      { unreadPages: TWO_UNREAD, scanComparison: COMPARED },
      {},
      "90",
      "2 pages that could not be read are not in the score",
      null,
    ],
    [
      "no page read: no score, the note all the same",
      "en",
      { unreadPages: [{ reason: "parse_failed", count: 40 }], scanTrend: { currentHealthScore: null }, scanComparison: { ...COMPARED, unreadUrlsLeftOut: 40 } },
      { healthScore: null },
      "-",
      "40 pages that could not be read are not in the score",
      "40 pages could not be fetched or read in this scan or the one before, so only what their request gave (status, headers, redirects, an error) is compared for them",
    ],
  ])("with %s", async (_case, language, summary, project, score, scoreNote, comparisonNote) => {
    mount(summary, { language, project });
    await screen.findByTestId("scan-comparison");
    for (const place of ["dashboard-hero-tile", "dashboard-card"] as const) {
      const figure = figureOf(place);
      expect(figure.querySelector("[data-figure-value]")?.textContent, place).toBe(score);
      expect(figure.querySelector('[data-testid="unread-score-note"]')?.textContent ?? null, place).toBe(scoreNote);
    }
    // Without a score the card takes no score's colour, as for 0 or 100 it would.
    expect(figureOf("dashboard-card").getAttribute("data-tone")).toBe(score === "-" ? "default" : "good");
    expect(screen.queryByTestId("comparison-unread")?.textContent ?? null).toBe(comparisonNote);
  });

  // The score's change is the trend's, over the pages both scans read: the pages not in it are said
  // beside the change on the health card and in the comparison, and nowhere without a trend.
  it.each<[string, Language, Record<string, unknown> | null, string, string, string | null]>([
    ["every page read in both", "en", { healthScoreDelta: 3, unreadUrlsLeftOut: 0 }, "Health trend: +3", "+3", null],
    [
      "five pages not read the second time",
      "en",
      { currentHealthScore: 12, previousHealthScore: 4, healthScoreDelta: 0, unreadUrlsLeftOut: 5 },
      "Health trend: 0",
      "0",
      "5 pages that could not be read in this scan or the one before are not in the change",
    ],
    [
      "five pages not read, in Russian",
      "ru",
      { healthScoreDelta: -2, unreadUrlsLeftOut: 5 },
      "Динамика здоровья: -2",
      "-2",
      "Страницы, которые не удалось прочитать в этом или предыдущем сканировании, не учтены в изменении: 5",
    ],
    [
      "no page read in both: no change, the pages said all the same",
      "en",
      { currentHealthScore: 68, previousHealthScore: 68, healthScoreDelta: null, unreadUrlsLeftOut: 2 },
      "Health trend",
      "-",
      "2 pages that could not be read in this scan or the one before are not in the change",
    ],
    [
      "pages one of the scans did not see",
      "en",
      { healthScoreDelta: 0, unreadUrlsLeftOut: 1, unseenUrlsLeftOut: 11 },
      "Health trend: 0",
      "0",
      "1 pages that could not be read in this scan or the one before are not in the change. 11 pages one of the scans did not see are not in the change",
    ],
    ["a trend of an older core, without the count", "en", { healthScoreDelta: 4 }, "Health trend: +4", "+4", null],
    ["a count that is no whole number", "en", { healthScoreDelta: 1, unreadUrlsLeftOut: 2.5 }, "Health trend: +1", "+1", null],
  ])("the score's change with %s", async (_case, language, trend, detail, tile, note) => {
    mount({ scanComparison: COMPARED, scanTrend: trend }, { language });
    await screen.findByTestId("scan-comparison");
    const card = figureOf("dashboard-card");
    expect(card.querySelector("[data-figure-detail]")?.textContent).toBe(detail);
    expect(card.querySelector('[data-testid="score-change-left-out"]')?.textContent ?? null).toBe(note);
    const trendTile = document.querySelector('[data-figure="healthTrend"]') as HTMLElement;
    expect(trendTile.querySelector("[data-figure-value]")?.textContent).toBe(tile);
    expect(trendTile.querySelector('[data-testid="score-change-left-out"]')?.textContent ?? null).toBe(note);
  });
  // A scan cancelled half-way, compared with the full scan before it: the pages it never reached
  // are said to be left out, and so are the findings of the whole crawl; its status stands beside
  // the previous scan's date, and the report step says that it did not complete.
  it.each<[Language, string, string, string, string]>([
    [
      "en",
      "Cancelled · Previous scan: ",
      "11 pages that one of the scans did not reach or had not analysed yet are left out of the comparison",
      "One of the scans did not complete: issues that depend on the whole crawl (duplicates, links, canonicals, resources) are not compared.",
      "The scan did not complete: the report covers only what it reached.",
    ],
    [
      "ru",
      "Отменен · Предыдущий скан: ",
      "Страницы, до которых одно из сканирований не дошло или которые оно не успело проанализировать, не сравнивались: 11",
      "Одно из сканирований не завершено: проблемы, зависящие от всего обхода (дубли, ссылки, канонические адреса, ресурсы), не сравнивались.",
      "Сканирование не завершено: отчет охватит только то, до чего оно дошло.",
    ],
  ])("in %s, says what a cancelled scan did not see", async (language, latest, unseen, incomplete, report) => {
    mount(
      {
        status: "cancelled",
        analysed: true,
        finishedAt: "2026-03-02T10:00:00+00:00",
        issueCounts: { critical: 0, warning: 0, notice: 5, total: 5 },
        scanComparison: { ...COMPARED, resolvedIssues: 0, unseenUrlsLeftOut: 11, scanIncomplete: true },
        scanTrend: { previousFinishedAt: "2026-03-01T10:00:00+00:00", healthScoreDelta: 0, issueTotalDelta: 0, unseenUrlsLeftOut: 11 },
      },
      { language },
    );
    await screen.findByTestId("scan-comparison");
    const tiles = screen.getAllByTestId("dashboard-hero-tile");
    expect(tiles[4].textContent).toContain(latest);
    expect(screen.getByTestId("comparison-unseen").textContent).toBe(unseen);
    expect(screen.getByTestId("comparison-incomplete").textContent).toBe(incomplete);
    expect(document.querySelector('[data-focus="report"]')?.textContent).toContain(report);
  });

  it("says nothing of unseen pages or an incomplete scan for two completed scans", async () => {
    mount({
      scanComparison: { ...COMPARED, unseenUrlsLeftOut: 0, scanIncomplete: false },
      scanTrend: { previousFinishedAt: "2026-03-01T10:00:00+00:00", healthScoreDelta: 0 },
    });
    await screen.findByTestId("scan-comparison");
    expect(screen.queryByTestId("comparison-unseen")).toBeNull();
    expect(screen.queryByTestId("comparison-incomplete")).toBeNull();
    expect(screen.getAllByTestId("dashboard-hero-tile")[4].textContent).not.toContain("Completed ·");
    expect(document.querySelector('[data-focus="report"]')?.textContent).toContain("The scan is ready for export");
  });

  // A scan that failed before its analysis: no score (not the project's score of the scan before),
  // "Not analysed" said where the score stands, no comparison and no trend.
  it.each<[Language, string, string]>([
    ["en", "Not analysed", "The crawl ended before its analysis: this scan has no findings and no score. Resume the crawl to analyse it."],
    [
      "ru",
      "Не проанализировано",
      "Обход прервался до анализа: у этого сканирования нет найденных проблем и оценки. Возобновите обход, чтобы проанализировать его.",
    ],
  ])("in %s, shows a scan failed before its analysis as not analysed", async (language, label, note) => {
    mount({ status: "failed", analysed: false, issueCounts: { critical: 0, warning: 0, notice: 0, total: 0 }, scanComparison: null, scanTrend: null }, { language });
    await screen.findByTestId("dashboard-page");
    for (const place of ["dashboard-hero-tile", "dashboard-card"] as const) {
      const figure = figureOf(place);
      expect(figure.querySelector("[data-figure-value]")?.textContent, place).toBe("-");
      expect(figure.textContent, place).toContain(label);
      expect(figure.querySelector('[data-testid="unread-score-note"]')?.textContent, place).toBe(note);
    }
    expect(screen.queryByTestId("scan-comparison")).toBeNull();
  });

  it("keeps the project's score while a scan runs before its first analysis", async () => {
    mount({ status: "running", analysed: false });
    await screen.findByTestId("dashboard-page");
    expect(figureOf("dashboard-card").querySelector("[data-figure-value]")?.textContent).toBe("90");
  });
});
