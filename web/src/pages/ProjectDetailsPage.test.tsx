import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { REPORTS_ROUTE_INTENT_KEY, readUrlsRouteIntent } from "../lib/routeIntent";
import { settle } from "../test/fakeBridge";
import { mountPage } from "../test/mountPage";
import ProjectDetailsPage from "./ProjectDetailsPage";

const project = (fields: Record<string, unknown> = {}) => ({
  project: { id: "p1", name: "Site", startUrl: "https://site.test/", domain: "site.test", issuesCount: 0, healthScore: null, lastScanStatus: null, ...fields },
  settings: {},
});

const summary = (fields: Record<string, unknown> = {}) => ({
  id: "s1",
  status: "completed",
  phase: "idle",
  totalCrawled: 80,
  totalDiscovered: 80,
  errorCount: 0,
  issueCounts: { total: 120, critical: 0, warning: 100, notice: 20 },
  indexabilityDistribution: { indexable: 449, nonIndexable: 51 },
  statusGroupDistribution: { clientError: 0, serverError: 0, error: 0 },
  topIssues: [],
  resourceProgress: { checked: 0, total: 0 },
  ...fields,
});

// A scan without diagnostics and without listed issues.
const noDiagnosticsOrIssues = {
  get_crawl_diagnostics: () => [],
  list_issues: () => ({ items: [], limit: 5, offset: 0, total: 0 }),
};

const onReports = vi.fn();
const page = () => <ProjectDetailsPage projectId="p1" onBack={() => undefined} onOpenSettings={() => undefined} onOpenReports={onReports} />;
const tileValue = (id: string) => screen.getByTestId(id).querySelector("[data-value]")?.textContent;
const crawlButton = () => document.querySelector("[data-action=crawl]") as HTMLButtonElement;

afterEach(() => vi.useRealTimers());

describe("ProjectDetailsPage", () => {
  it("a never-crawled project shows Not scanned, no progress, dashes, the first-scan step, and calls only two commands", async () => {
    const { names } = mountPage(page(), { get_project: () => project(), get_scan_summary: () => null });
    await screen.findByTestId("crawl-state");
    expect(screen.getByTestId("card-status").querySelector("[data-value]")?.textContent).toBe("Not scanned");
    expect(screen.queryByTestId("progress-panel")).toBeNull();
    expect(tileValue("coverage")).toBe("-");
    expect(tileValue("tile-indexable")).toBe("-");
    expect(tileValue("tile-density")).toBe("-");
    expect(screen.getByTestId("scan-insight").textContent).toBe("No scan data yet: start the first crawl.");
    expect(within(screen.getByTestId("next-steps")).getByText("Run the first crawl")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open all issues" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "Inspect URLs" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByTestId("health-value").textContent).toBe("No score yet");
    expect(names().filter((name) => name !== "list_projects")).toEqual(["get_project", "get_scan_summary"]);
    expect(crawlButton().textContent).toBe("Start crawl");
  });

  it("Export stores the route intent and opens the reports page", async () => {
    mountPage(page(), { get_project: () => project(), get_scan_summary: () => null });
    await screen.findByTestId("crawl-state");
    fireEvent.click(document.querySelector("[data-action=export]")!);
    expect(JSON.parse(sessionStorage.getItem(REPORTS_ROUTE_INTENT_KEY)!)).toEqual({ projectId: "p1", source: "projectOverview" });
    expect(onReports).toHaveBeenCalledTimes(1);
  });

  it("a completed scan: 449 of 500 indexable is 90 % in green, 120 issues over 80 URLs a density of 1.5 in amber", async () => {
    const { calls } = mountPage(page(), {
      get_project: () => project({ healthScore: 87, lastScanStatus: "completed" }),
      get_scan_summary: () => summary(),
      get_crawl_diagnostics: () => [{ reason: "excluded_by_pattern", count: 4, sampleUrls: ["https://site.test/private/a"] }],
      list_issues: () => ({ items: [], limit: 5, offset: 0, total: 120 }),
    });
    await screen.findByTestId("crawl-state");
    expect(tileValue("tile-indexable")).toBe("90%");
    expect(screen.getByTestId("tile-indexable").getAttribute("data-tone")).toBe("good");
    expect(tileValue("tile-density")).toBe("1.5");
    expect(screen.getByTestId("tile-density").getAttribute("data-tone")).toBe("warn");
    expect(tileValue("coverage")).toBe("100%");
    expect(screen.getByTestId("health-value").textContent).toBe("87%");
    expect(within(screen.getByTestId("crawl-diagnostics")).getByText("Excluded by URL pattern")).toBeTruthy();
    expect(calls.find((call) => call.name === "list_issues")?.args).toEqual({
      query: { scanId: "s1", limit: 5, offset: 0, sortBy: "severity", sortDirection: "asc" },
    });
    expect(calls.find((call) => call.name === "get_crawl_diagnostics")?.args).toEqual({ scanId: "s1" });
  });

  it("a running crawl shows its progress and refreshes summary, diagnostics and issues every 1.5 s until it ends", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let status = "running";
    const { names } = mountPage(page(), {
      get_project: () => project({ lastScanStatus: "running" }),
      get_scan_summary: () => summary({ status, phase: "crawling", totalCrawled: 2, totalDiscovered: 8 }),
      ...noDiagnosticsOrIssues,
    });
    await act(settle);
    expect(screen.getByTestId("progress-panel")).toBeTruthy();
    expect(screen.getByTestId("progress-percent").textContent).toBe("25%");
    expect(crawlButton().textContent).toBe("Pause crawl");
    const count = () => names().filter((name) => name === "get_scan_summary").length;
    expect(count()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1500));
    await act(settle);
    expect(count()).toBe(2);
    expect(names().slice(-3)).toEqual(["get_scan_summary", "get_crawl_diagnostics", "list_issues"]);
    status = "completed";
    await act(async () => vi.advanceTimersByTime(1500));
    await act(settle);
    expect(count()).toBe(3);
    await act(async () => vi.advanceTimersByTime(4500));
    await act(settle);
    expect(count()).toBe(3);
    expect(screen.queryByTestId("progress-panel")).toBeNull();
    // The project is not reloaded by a refresh.
    expect(names().filter((name) => name === "get_project")).toHaveLength(1);
  });

  it.each(["crawl:completed", "crawl:analysis_updated"])("%s brings the new health score, issue counts and status without a reload", async (event) => {
    let done = false;
    const { names } = mountPage(page(), {
      get_project: () => project(done ? { healthScore: 72, issuesCount: 9, lastScanStatus: "completed" } : { lastScanStatus: "running" }),
      get_scan_summary: () => summary(done ? { issueCounts: { total: 9, critical: 1, warning: 8, notice: 0 } } : { status: "running", phase: "final_analysis" }),
      ...noDiagnosticsOrIssues,
    });
    await screen.findByTestId("crawl-state");
    expect(screen.getByTestId("health-value").textContent).toBe("No score yet");
    done = true;
    // An event about another project changes nothing.
    await act(async () => window.dispatchEvent(new CustomEvent(event, { detail: { projectId: "p2" } })));
    await act(settle);
    expect(names().filter((name) => name === "get_project")).toHaveLength(1);
    await act(async () => window.dispatchEvent(new CustomEvent(event, { detail: { projectId: "p1", status: "completed" } })));
    await waitFor(() => expect(screen.getByTestId("health-value").textContent).toBe("72%"));
    expect(tileValue("card-issues")).toBe("9");
    expect(tileValue("card-status")).toBe("Completed");
    expect(names().filter((name) => name === "get_project")).toHaveLength(2);
  });

  it("a start URL that got no response shows its fetch error instead of a 100 % coverage", async () => {
    mountPage(page(), {
      get_project: () => project({ healthScore: 0, lastScanStatus: "completed" }),
      get_scan_summary: () =>
        summary({
          totalCrawled: 1,
          totalDiscovered: 1,
          errorCount: 1,
          issueCounts: { total: 1, critical: 1, warning: 0, notice: 0 },
          statusGroupDistribution: { success: 0, redirect: 0, clientError: 0, serverError: 0, error: 1, total: 1 },
        }),
      get_crawl_diagnostics: () => [],
      list_issues: () => ({
        items: [{ id: "i1", issueType: "network_error", severity: "critical", evidence: { error: "error sending request for url (http://127.0.0.1:1/)" } }],
        limit: 5,
        offset: 0,
        total: 1,
      }),
    });
    const alert = await screen.findByTestId("start-url-failure");
    expect(alert.textContent).toContain("Start URL unreachable");
    expect(alert.textContent).toContain("The start URL could not be fetched: error sending request for url (http://127.0.0.1:1/)");
    expect(tileValue("coverage")).toBe("-");
    expect(screen.getByTestId("scan-insight").textContent).toBe("Start URL unreachable");
  });

  it("a scan whose start page could not be read says why it failed and lists the page in the URL explorer", async () => {
    const error =
      "The start page could not be read (parse_time_limit: the parse helper passed its CPU time limit (SIGXCPU)), so no other page was found";
    mountPage(page(), {
      get_project: () => project({ lastScanStatus: "failed" }),
      get_scan_summary: () =>
        summary({
          status: "failed",
          error,
          totalCrawled: 1,
          totalDiscovered: 1,
          statusGroupDistribution: { success: 1, error: 0, total: 1 },
          unreadPages: [{ reason: "parse_time_limit", count: 1 }],
        }),
      ...noDiagnosticsOrIssues,
    });
    const failure = await screen.findByTestId("scan-failure");
    expect(failure.textContent).toContain("Why the scan stopped");
    expect(failure.textContent).toContain("The start page was fetched, but its HTML was not read");
    expect(failure.textContent).toContain(`Error text: ${error}`);
    expect(screen.queryByTestId("start-url-failure")).toBeNull();
    expect(screen.getByTestId("unread-pages-title").textContent).toBe("Pages that could not be read: 1");
    expect(screen.getByTestId("unread-pages").textContent).toContain("Page parses past the time limit");
    fireEvent.click(document.querySelector('[data-testid="unread-pages"] button[data-unread-reason="parse_time_limit"]')!);
    expect(readUrlsRouteIntent()).toEqual({ projectId: "p1", parseSkipReason: "parse_time_limit" });
    expect(window.location.hash).toBe("#/urls");
  });

  it("a completed scan whose pages were all read shows neither a failure nor unread pages", async () => {
    mountPage(page(), {
      get_project: () => project({ lastScanStatus: "completed" }),
      get_scan_summary: () => summary({ unreadPages: [] }),
      ...noDiagnosticsOrIssues,
    });
    await screen.findByTestId("crawl-state");
    expect(screen.queryByTestId("scan-failure")).toBeNull();
    expect(screen.queryByTestId("unread-pages")).toBeNull();
  });

  it.each<[string, "en" | "ru", number | null, unknown[], string, string | null]>([
    ["every page read", "en", 87, [], "87%", null],
    ["two pages not read", "en", 87, [{ reason: "parse_failed", count: 2 }], "87%", "2 pages that could not be read are not in the score"],
    ["two pages not read, in Russian", "ru", 87, [{ reason: "parse_failed", count: 2 }], "87%", "Страницы, которые не удалось прочитать, не учтены в оценке: 2"],
    ["no page read, so no score", "en", null, [{ reason: "parse_memory_limit", count: 3 }], "No score yet", "3 pages that could not be read are not in the score"],
  ])("the health card beside a scan with %s", async (_case, language, healthScore, unreadPages, value, note) => {
    mountPage(
      page(),
      {
        get_project: () => project({ healthScore, lastScanStatus: "completed" }),
        get_scan_summary: () => summary({ unreadPages }),
        ...noDiagnosticsOrIssues,
      },
      language,
    );
    await screen.findByTestId("crawl-state");
    const card = screen.getByTestId("health-card");
    expect(within(card).getByTestId("health-value").textContent).toBe(value);
    expect(within(card).queryByTestId("unread-score-note")?.textContent ?? null).toBe(note);
  });

  // The change of the score since the scan before is the trend's, over the pages both scans read;
  // the pages not in it are said beside it.
  it.each<[string, "en" | "ru", unknown, string | null, string | null]>([
    ["no scan before", "en", null, null, null],
    ["every page read in both", "en", { healthScoreDelta: 5, unreadUrlsLeftOut: 0 }, "Change since the previous scan: +5", null],
    [
      "five pages not read the second time",
      "en",
      { currentHealthScore: 12, previousHealthScore: 4, healthScoreDelta: 0, unreadUrlsLeftOut: 5 },
      "Change since the previous scan: 0",
      "5 pages that could not be read in this scan or the one before are not in the change",
    ],
    [
      "five pages not read, in Russian",
      "ru",
      { healthScoreDelta: -3, unreadUrlsLeftOut: 5 },
      "Изменение с прошлого сканирования: -3",
      "Страницы, которые не удалось прочитать в этом или предыдущем сканировании, не учтены в изменении: 5",
    ],
    [
      "no page read in both",
      "en",
      { healthScoreDelta: null, unreadUrlsLeftOut: 2 },
      "Change since the previous scan: -",
      "2 pages that could not be read in this scan or the one before are not in the change",
    ],
  ])("the health card's change of the score with %s", async (_case, language, scanTrend, change, note) => {
    mountPage(
      page(),
      {
        get_project: () => project({ healthScore: 87, lastScanStatus: "completed" }),
        get_scan_summary: () => summary({ scanTrend }),
        ...noDiagnosticsOrIssues,
      },
      language,
    );
    await screen.findByTestId("crawl-state");
    const card = screen.getByTestId("health-card");
    expect(within(card).queryByTestId("score-change")?.textContent ?? null).toBe(change);
    expect(within(card).queryByTestId("score-change-left-out")?.textContent ?? null).toBe(note);
  });

  it.each<["en" | "ru", string, string]>([
    ["en", "The latest scan read no page", "The pages were fetched, but the HTML of none of them was read"],
    ["ru", "Последний скан не прочитал ни одной страницы", "Страницы загружены, но HTML ни одной из них не прочитан"],
  ])("in %s, a latest scan that read none of its pages says so in place of the score and why it failed", async (language, said, explained) => {
    const error = "None of the 5 pages fetched could be read: parse_failed: the parse helper ended by signal 6 (SIGABRT)";
    mountPage(
      page(),
      {
        // The score of the scan before, as a database of an earlier version may hold it.
        get_project: () => project({ healthScore: 88, lastScanStatus: "failed", lastScanError: error }),
        get_scan_summary: () =>
          summary({
            status: "failed",
            error,
            totalCrawled: 5,
            totalDiscovered: 5,
            statusGroupDistribution: { success: 5, error: 0, total: 5 },
            unreadPages: [{ reason: "parse_failed", count: 5 }],
          }),
        ...noDiagnosticsOrIssues,
      },
      language,
    );
    const failure = await screen.findByTestId("scan-failure");
    expect(failure.textContent).toContain(explained);
    const value = within(screen.getByTestId("health-card")).getByTestId("health-value");
    expect(value.textContent).toBe(said);
    expect(value.textContent).not.toContain("88");
  });

  it("one fetched page among others is no start URL failure", async () => {
    mountPage(page(), {
      get_project: () => project({ lastScanStatus: "completed" }),
      get_scan_summary: () => summary({ statusGroupDistribution: { success: 79, error: 1, total: 80 } }),
      ...noDiagnosticsOrIssues,
    });
    await screen.findByTestId("crawl-state");
    expect(screen.queryByTestId("start-url-failure")).toBeNull();
    expect(tileValue("coverage")).toBe("100%");
  });

  it("a pending crawl shows the progress panel but is not refreshed", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { names } = mountPage(page(), {
      get_project: () => project({ lastScanStatus: "pending" }),
      get_scan_summary: () => summary({ status: "pending", phase: "crawling" }),
      ...noDiagnosticsOrIssues,
    });
    await act(settle);
    expect(screen.getByTestId("progress-panel")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(4500));
    await act(settle);
    expect(names().filter((name) => name === "get_scan_summary")).toHaveLength(1);
  });

  it.each<[string, string, string, boolean]>([
    ["a paused crawl shows Continue and Cancel", "paused", "Continue crawl", true],
    ["a failed last scan shows Continue only", "failed", "Continue crawl", false],
    ["a completed scan shows Start", "completed", "Start crawl", false],
  ])("%s", async (_case, status, label, cancel) => {
    mountPage(page(), {
      get_project: () => project({ lastScanStatus: status }),
      get_scan_summary: () => summary({ status }),
      ...noDiagnosticsOrIssues,
    });
    await screen.findByTestId("crawl-state");
    expect(crawlButton().textContent).toBe(label);
    expect(document.querySelector("[data-action=cancel]") !== null).toBe(cancel);
  });

  it("a recrawl of selected pages paused when the program stopped shows Continue and Cancel beside the full scan's figures, and resumes", async () => {
    let status = "paused";
    const { calls } = mountPage(page(), {
      get_project: () => project({ lastScanStatus: status, healthScore: 80 }),
      get_scan_summary: () => summary(),
      ...noDiagnosticsOrIssues,
      resume_crawl: () => {
        status = "running";
        return { scanId: "r1", status: "running" };
      },
    });
    await screen.findByTestId("crawl-state");
    expect(crawlButton().textContent).toBe("Continue crawl");
    expect(document.querySelector("[data-action=cancel]")).not.toBeNull();
    expect(screen.getByTestId("paused-crawl").textContent).toContain("A crawl of this project is paused");
    // The figures stay those of the full scan.
    expect(tileValue("card-status")).toBe("Completed");
    fireEvent.click(crawlButton());
    // Resumed, the recrawl runs: the page offers to pause or cancel it, not to start another crawl.
    await waitFor(() => expect(crawlButton().textContent).toBe("Pause crawl"));
    expect(document.querySelector("[data-action=cancel]")).not.toBeNull();
    expect(screen.queryByTestId("paused-crawl")).toBeNull();
    expect(calls.filter((call) => call.name === "resume_crawl")).toHaveLength(1);
    expect(calls.filter((call) => call.name === "get_project")).toHaveLength(2);
  });

  it("a Start that finds the project's paused crawl turns the page to that crawl instead of seeming to start one", async () => {
    // The page was loaded before the crawl was paused; the core answers the start with it.
    let pausedMeanwhile = false;
    mountPage(page(), {
      get_project: () => project({ lastScanStatus: pausedMeanwhile ? "paused" : "completed" }),
      get_scan_summary: () => summary(),
      ...noDiagnosticsOrIssues,
      start_crawl: () => ({ scanId: "r1", status: "paused" }),
    });
    await screen.findByTestId("crawl-state");
    expect(crawlButton().textContent).toBe("Start crawl");
    pausedMeanwhile = true;
    fireEvent.click(crawlButton());
    await waitFor(() => expect(crawlButton().textContent).toBe("Continue crawl"));
    expect(document.querySelector("[data-action=cancel]")).not.toBeNull();
    expect(screen.getByTestId("paused-crawl")).toBeTruthy();
  });

  it.each<[string, "en" | "ru", string, string, string]>([
    ["English", "en", "The selected pages were not refreshed", "URL explorer", "Error text: "],
    ["Russian", "ru", "Выбранные страницы не обновлены", "обзоре URL", "Текст ошибки: "],
  ])("a recrawl that failed says that its pages were not refreshed and why, in %s", async (_case, language, title, text, raw) => {
    const why = "Selected URL recrawl finished without refreshed URL rows.";
    mountPage(page(), { get_project: () => project({ lastScanStatus: "completed", lastRecrawlError: why }), get_scan_summary: () => summary(), ...noDiagnosticsOrIssues }, language);
    const notice = await screen.findByTestId("recrawl-failure");
    expect(notice.textContent).toContain(title);
    expect(notice.textContent).toContain(text);
    expect(notice.textContent).toContain(raw + why);
    // The failed recrawl is nothing to continue: the page offers a start.
    expect(document.querySelector("[data-action=crawl]")?.getAttribute("data-crawl-action")).toBe("start");
  });

  it("a project whose recrawls did not fail shows no recrawl notice", async () => {
    mountPage(page(), { get_project: () => project({ lastScanStatus: "completed", lastRecrawlError: null }), get_scan_summary: () => summary(), ...noDiagnosticsOrIssues });
    await screen.findByTestId("crawl-state");
    expect(screen.queryByTestId("recrawl-failure")).toBeNull();
    expect(screen.queryByTestId("paused-crawl")).toBeNull();
  });

  it("a refused resume shows the core's message above the figures and keeps the page and its refreshing", async () => {
    let status = "paused";
    const { calls } = mountPage(page(), {
      get_project: () => project({ lastScanStatus: "paused" }),
      get_scan_summary: () => summary({ status }),
      ...noDiagnosticsOrIssues,
      resume_crawl: () => {
        throw "No paused or failed scan found for this project.";
      },
    });
    await screen.findByTestId("crawl-state");
    fireEvent.click(crawlButton());
    const panel = await screen.findByTestId("crawl-action-error");
    expect(panel.textContent).toBe("No paused or failed scan found for this project.");
    expect(screen.queryByTestId("project-unavailable")).toBeNull();
    expect(screen.getByTestId("crawl-state")).toBeTruthy();
    // The panel stands above the figures.
    expect(panel.compareDocumentPosition(screen.getByTestId("card-status")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    const logs = calls.filter((call) => call.name === "write_crawl_log").map((call) => call.args.message);
    expect(logs).toEqual([
      "resumeCrawl wrapper invoked projectId=p1",
      "resumeCrawl wrapper rejected projectId=p1 error=No paused or failed scan found for this project.",
    ]);
    // The next press clears the message; the page goes on refreshing after an action.
    status = "running";
    await waitFor(() => expect(crawlButton().disabled).toBe(false));
    const summaries = calls.filter((call) => call.name === "get_scan_summary").length;
    expect(summaries).toBe(2);
  });

  it("Cancel asks first, sends cancel_crawl through its wrapper and refreshes the figures", async () => {
    let status = "paused";
    const { calls } = mountPage(page(), {
      get_project: () => project({ lastScanStatus: "paused" }),
      get_scan_summary: () => summary({ status }),
      ...noDiagnosticsOrIssues,
      cancel_crawl: () => {
        status = "cancelled";
        return { scanId: "s1", status: "cancelled" };
      },
    });
    await screen.findByTestId("crawl-state");
    fireEvent.click(document.querySelector("[data-action=cancel]")!);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Cancel crawl?")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel crawl" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(screen.getByTestId("card-status").querySelector("[data-value]")?.textContent).toBe("Cancelled"));
    expect(calls.filter((call) => call.name === "write_crawl_log").map((call) => call.args.message)).toEqual([
      "cancelCrawl wrapper invoked projectId=p1",
      "cancelCrawl wrapper resolved projectId=p1 scanId=s1 status=cancelled",
    ]);
  });

  it("cancelling a scan whose crawl stopped with the program shows its stored pages' issues and new score without an event", async () => {
    // Before the cancel nothing analysed the stored pages; the cancel's reply comes after it did.
    let cancelled = false;
    const topIssues = [{ issueType: "missing_title", severity: "warning", title: "Missing title", count: 6, affectedUrlCount: 6 }];
    mountPage(page(), {
      get_project: () => project(cancelled ? { lastScanStatus: "cancelled", healthScore: 76, issuesCount: 6 } : { lastScanStatus: "paused" }),
      get_scan_summary: () =>
        cancelled
          ? summary({ status: "cancelled", totalCrawled: 6, totalDiscovered: 21, issueCounts: { total: 6, critical: 0, warning: 6, notice: 0 }, topIssues })
          : summary({ status: "paused", totalCrawled: 6, totalDiscovered: 21, issueCounts: { total: 0, critical: 0, warning: 0, notice: 0 } }),
      get_crawl_diagnostics: () => [],
      list_issues: () => ({ items: [], limit: 5, offset: 0, total: cancelled ? 6 : 0 }),
      cancel_crawl: () => {
        cancelled = true;
        return { scanId: "s1", status: "cancelled" };
      },
    });
    await screen.findByTestId("crawl-state");
    expect(screen.getByTestId("health-value").textContent).toBe("No score yet");
    fireEvent.click(document.querySelector("[data-action=cancel]")!);
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Cancel crawl" }));
    await waitFor(() => expect(screen.getByTestId("health-value").textContent).toBe("76%"));
    expect(tileValue("card-crawled")).toBe("6");
    expect(tileValue("card-issues")).toBe("6");
    const preview = screen.getByTestId("issue-preview");
    expect(preview.textContent).toContain("Missing title");
    expect(preview.textContent).not.toContain("No crawl data yet");
  });

  it.each<[string, Record<string, () => unknown>, string]>([
    ["a failed load", { get_project: () => { throw "database is locked"; } }, "database is locked"],
    ["no project", { get_project: () => null }, "Project was not found."],
  ])("%s still shows the unavailable view", async (_case, handlers, text) => {
    mountPage(page(), handlers);
    const view = await screen.findByTestId("project-unavailable");
    expect(view.textContent).toContain("Project is unavailable");
    expect(view.textContent).toContain(text);
    expect(screen.getByRole("button", { name: "Back to projects" })).toBeTruthy();
  });

  it("without top issues, five listed issues of one type on three pages show one row of 3 pages and 5 findings", async () => {
    const issue = (id: string, urlId: string) => ({ id, issueType: "missing_title", severity: "warning", title: "Missing title", urlId });
    mountPage(page(), {
      get_project: () => project({ lastScanStatus: "completed" }),
      get_scan_summary: () => summary(),
      get_crawl_diagnostics: () => [],
      list_issues: () => ({ items: [issue("1", "a"), issue("2", "a"), issue("3", "b"), issue("4", "c"), issue("5", "c")], limit: 5, offset: 0, total: 5 }),
    });
    const preview = await screen.findByTestId("issue-preview");
    const rows = preview.querySelectorAll("li");
    expect(rows).toHaveLength(1);
    expect(rows[0].textContent).toContain("Pages: 3");
    expect(rows[0].textContent).toContain("5 Findings");
  });
});
