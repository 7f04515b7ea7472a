import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ACTIVE_PROJECT_STORAGE_KEY } from "../shell/ActiveProjectProvider";
import { mountPage } from "../test/mountPage";
import { deferred, settle } from "../test/fakeBridge";
import { useTableLayout } from "../test/tableLayout";
import { lookUp } from "../i18n/dictionaries";
import UrlExplorerPage, { segmentName } from "./UrlExplorerPage";
import { copyMarkdown, copyTsv, copyUrls, filterChips, pageFigures, rangeLabel } from "./urls/urlExplorerRules";
import { buildUrlListQuery, defaultUrlQuery, sanitizeUrlQuery } from "./urls/urlExplorerState";
import { readUrlsRouteIntent, storeUrlsRouteIntent } from "../lib/routeIntent";
import { urlText } from "../test/urlText";

// Mounting the page or a 1,000-row table takes seconds on a loaded machine.
vi.setConfig({ testTimeout: 30000 });

useTableLayout();

const PROJECT = { id: "p1", name: "Site", startUrl: "http://site.test/", domain: "site.test" };
const t = (key: string) => ({ "urlInventory.noUrlRows": "No URLs in this view" })[key] ?? key;

const row = (index: number, extra: Record<string, unknown> = {}) => ({
  id: `u${index}`,
  url: `http://site.test/p${index}`,
  statusCode: 200,
  title: `Page ${index}`,
  ...extra,
});

function handlers(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return {
    list_projects: () => ({ items: [PROJECT], total: 1, tags: [] }),
    get_scan_summary: () => ({ id: "scan-1", projectId: "p1", status: "completed" }),
    get_url_overview_insights: () => ({ views: [{ viewId: "heavy_pages", count: 4 }], insights: [] }),
    get_url_quality_matrix: () => ({ rows: [] }),
    list_url_segments: () => [],
    list_issue_groups: () => [],
    list_scan_urls: (args: Record<string, unknown>) => {
      const query = args.query as { limit: number; offset: number };
      return { items: [row(1), row(2), row(3)], total: 3, limit: query.limit, offset: query.offset };
    },
    ...overrides,
  };
}

function mount(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "p1");
  return mountPage(<UrlExplorerPage />, handlers(overrides));
}

/** Waits for the first rows; a loaded machine may take a while to mount the page. */
const firstRows = (url = "http://site.test/p1") => screen.findByText(urlText(url));
const flush = async () => {
  for (let i = 0; i < 5; i += 1) await act(settle);
};

const tableQueries = (calls: { name: string; args: Record<string, unknown> }[]) =>
  calls.filter((call) => call.name === "list_scan_urls").map((call) => call.args.query as Record<string, unknown>);

describe("page rules", () => {
  it("labels the range of each page of 120 rows at 50 a page", () => {
    expect(rangeLabel({ total: 120, limit: 50, offset: 50 }, t)).toBe("51-100 / 120");
    expect(rangeLabel({ total: 120, limit: 50, offset: 100 }, t)).toBe("101-120 / 120");
    expect(rangeLabel({ total: 0, limit: 50, offset: 0 }, t)).toBe("No URLs in this view");
    expect(pageFigures({ total: 120, limit: 50, offset: 100 })).toEqual({ firstRow: 101, lastRow: 120, currentPage: 3, totalPages: 3 });
  });

  it("escapes bars and line breaks in the Markdown copy", () => {
    const text = copyMarkdown([row(1, { title: "A|B\r\nnext", indexabilityStatus: null, inlinksCount: 7 }), row(2, { title: "  " })]);
    expect(text.split("\n")).toEqual([
      "| Status | URL | Title | Indexability | Inlinks |",
      "| --- | --- | --- | --- | ---: |",
      "200 | http://site.test/p1 | A\\|B next | unknown | 7",
      "200 | http://site.test/p2 | - | unknown | 0",
    ]);
  });

  it("copies URLs in their stored form and names a segment as people read it", () => {
    const stored = "http://xn--80akhbyknj4f.test/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/";
    const rows = [row(1, { url: stored, normalizedUrl: stored })];
    expect(copyUrls(rows)).toBe(stored);
    expect(copyTsv(rows).split("\n")[1]).toBe(`200\t${stored}\tPage 1`);
    expect(copyMarkdown(rows).split("\n")[2]).toContain(`| ${stored} |`);
    const chips = filterChips({ ...defaultUrlQuery, urlPrefix: "/%E6%97%A5%E6%9C%AC/" }, (key) => key);
    expect(chips.map((chip) => chip.label)).toEqual(["urlInventory.chipSegment: /日本/"]);
    expect(segmentName("/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/", (key) => key)).toBe("/каталог/");
    expect(segmentName("Homepage", (key) => key)).toBe("urlInventory.segmentHomepage");
  });

  it("names the pages that could not be read in their chip, by reason or any", () => {
    const chips = filterChips({ ...defaultUrlQuery, issueType: "missing_h1", parseSkipReason: "parse_time_limit" }, (key) => key);
    expect(chips.map((chip) => chip.member)).toEqual(["issueType", "parseSkipReason"]);
    expect(chips[1].label).toBe("urlInventory.chipUnread: diagnostics.parseTimeLimit");
    expect(filterChips({ ...defaultUrlQuery, parseSkipReason: "any" }, (key) => key)[0].label).toBe("urlInventory.chipUnread: urlInventory.unreadAny");
  });

  it.each([
    ["en", "Content: page not read", "Resources: page not read"],
    ["ru", "Контент: страница не прочитана", "Ресурсы: страница не прочитана"],
  ] as const)("in %s, names the content and resource buckets' value of the pages not read in their chips", (language, content, resources) => {
    const query = { ...defaultUrlQuery, contentBucket: "not_read", resourceBucket: "not_read" };
    const chips = filterChips(query, (key) => lookUp(language, key));
    expect(chips.map((chip) => [chip.member, chip.label])).toEqual([
      ["resourceBucket", resources],
      ["contentBucket", content],
    ]);
    expect(buildUrlListQuery("s1", query)).toMatchObject({ contentBucket: "not_read", resourceBucket: "not_read" });
    // Kept from a stored query, as every value of the bucket; an unknown one falls back to all.
    expect(sanitizeUrlQuery({ contentBucket: "not_read", resourceBucket: "unread" }, defaultUrlQuery)).toMatchObject({
      contentBucket: "not_read",
      resourceBucket: "all",
    });
  });

  it("builds chips in order and leaves out the defaults", () => {
    const chips = filterChips({ ...defaultUrlQuery, activeViewId: "heavy_pages", search: " x ", foundInSitemap: "no", urlPrefix: "blog" }, t);
    expect(chips.map((chip) => chip.member)).toEqual(["activeViewId", "search", "foundInSitemap", "urlPrefix"]);
    expect(chips[1].label).toBe("urlInventory.chipSearch: x");
    expect(filterChips(defaultUrlQuery, t)).toEqual([]);
  });
});

describe("URL explorer page", () => {
  it("opens on the pages handed over as unread, with the stored view's other filters cleared, and drops the hand-over", async () => {
    localStorage.setItem(
      "marrowfieldUrlOverviewPreferences:v1:p1",
      JSON.stringify({ columnPresetSchemaVersion: 2, query: { httpGroup: "4xx", search: "shoes" } }),
    );
    storeUrlsRouteIntent({ projectId: "p1", parseSkipReason: "parse_failed" });
    const bridge = mount();
    await firstRows();
    expect(tableQueries(bridge.calls)[0]).toMatchObject({ scanId: "scan-1", parseSkipReason: "parse_failed" });
    expect(tableQueries(bridge.calls).every((query) => query.httpGroup === undefined && query.search === undefined)).toBe(true);
    expect(document.querySelector('[data-chip="parseSkipReason"]')?.textContent).toBe("Not read: Pages that could not be parsed");
    expect(readUrlsRouteIntent()).toBeNull();
    fireEvent.click(document.querySelector('[data-chip="parseSkipReason"]')!);
    await waitFor(() => expect(tableQueries(bridge.calls).at(-1)).not.toHaveProperty("parseSkipReason"));
  });

  it("leaves a hand-over of another project alone", async () => {
    storeUrlsRouteIntent({ projectId: "p2", parseSkipReason: "any" });
    const bridge = mount();
    await firstRows();
    expect(tableQueries(bridge.calls).some((query) => "parseSkipReason" in query)).toBe(false);
    expect(document.querySelector('[data-chip="parseSkipReason"]')).toBeNull();
  });

  it("calls none of the analytics or table commands for a project without a scan", async () => {
    const bridge = mount({ get_scan_summary: () => null });
    await screen.findByText("No scan has been run yet");
    expect(bridge.names()).not.toContain("list_scan_urls");
    expect(bridge.names()).not.toContain("get_url_overview_insights");
  });

  it("applies heavy_pages with the resources preset, and its chip's removal keeps the columns", async () => {
    const bridge = mount();
    await firstRows();
    fireEvent.click(screen.getByRole("button", { name: /^View: / }));
    fireEvent.click(await screen.findByText("Heavy pages"));
    await waitFor(() => expect(tableQueries(bridge.calls).at(-1)).toMatchObject({ smartViewId: "heavy_pages", sortBy: "resourceTotalSize", sortDirection: "desc", offset: 0 }));
    expect(document.querySelector('th[data-column="resource_total_size"]')).not.toBeNull();
    fireEvent.click(document.querySelector('[data-chip="activeViewId"]')!);
    await waitFor(() => expect(tableQueries(bridge.calls).at(-1)).toMatchObject({ smartViewId: "all_urls", sortBy: "resourceTotalSize" }));
    expect(document.querySelector('th[data-column="resource_total_size"]')).not.toBeNull();
    const stored = JSON.parse(localStorage.getItem("marrowfieldUrlOverviewPreferences:v1:p1")!);
    expect(stored).toMatchObject({ columnPresetId: "resources", activeColumnSetId: "resources", columnPresetSchemaVersion: 2 });
  });

  it("shows the rows of the last keystroke even when an earlier reply comes later", async () => {
    const slow = deferred<unknown>();
    const bridge = mount({
      list_scan_urls: (args) => {
        const query = args.query as { search?: string; limit: number };
        if (query.search === "ab") return slow.promise;
        return { items: [row(query.search === "abc" ? 9 : 1)], total: 1, limit: query.limit, offset: 0 };
      },
    });
    await firstRows();
    const box = screen.getByRole("searchbox");
    for (const text of ["a", "ab", "abc"]) fireEvent.change(box, { target: { value: text } });
    await screen.findByText(urlText("http://site.test/p9"));
    slow.resolve({ items: [row(5)], total: 1, limit: 50, offset: 0 });
    await act(settle);
    expect(screen.queryByText(urlText("http://site.test/p5"))).toBeNull();
    expect(tableQueries(bridge.calls).slice(-3).map((query) => query.search)).toEqual(["a", "ab", "abc"]);
  });

  it("polls every 2,500 ms while a stored refreshing id is pending, and stops once every id was seen done", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      sessionStorage.setItem("veldcrawl:url-refreshing:v1:scan-1", JSON.stringify(["u2", "u99", 7]));
      // u2 stays queued until released; u99 (on another page) is listed, done, once shown.
      const state = { released: false, showOther: false };
      const bridge = mount({
        list_scan_urls: (args) => {
          const query = args.query as { limit: number };
          const items = [row(1), row(2, { refreshStatus: state.released ? null : "queued" })];
          if (state.showOther) items.push(row(99));
          return { items, total: items.length, limit: query.limit, offset: 0 };
        },
      });
      await flush();
      expect(screen.getByText(urlText("http://site.test/p1"))).toBeTruthy();
      expect(screen.getAllByRole("status", { name: "URL is being refreshed" })).toHaveLength(1);
      const count = () => tableQueries(bridge.calls).length;
      const tick = async (ms: number) => {
        await act(async () => {
          vi.advanceTimersByTime(ms);
        });
        await flush();
      };
      const start = count();
      await tick(2500);
      expect(count()).toBe(start + 1);
      state.released = true;
      await tick(2500);
      expect(count()).toBe(start + 2);
      expect(screen.queryAllByRole("status", { name: "URL is being refreshed" })).toHaveLength(0);
      // u99 has not been seen yet: the poll goes on, and the stored set holds only it.
      expect(JSON.parse(sessionStorage.getItem("veldcrawl:url-refreshing:v1:scan-1")!)).toEqual(["u99"]);
      state.showOther = true;
      await tick(2500);
      expect(count()).toBe(start + 3);
      expect(sessionStorage.getItem("veldcrawl:url-refreshing:v1:scan-1")).toBeNull();
      await tick(10000);
      expect(count()).toBe(start + 3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("saves a column set named audit into the existing Audit set", async () => {
    localStorage.setItem(
      "marrowfieldUrlOverviewPreferences:v1:p1",
      JSON.stringify({ columnPresetSchemaVersion: 2, customColumnSets: [{ id: "c1", name: "Audit", columns: ["url"] }] }),
    );
    mount();
    await firstRows();
    fireEvent.click(screen.getByRole("button", { name: "Visible columns" }));
    fireEvent.click(screen.getByRole("button", { name: "Save set" }));
    const name = screen.getByPlaceholderText(/Set name/);
    fireEvent.change(name, { target: { value: " audit " } });
    fireEvent.keyDown(name, { key: "Enter" });
    const stored = JSON.parse(localStorage.getItem("marrowfieldUrlOverviewPreferences:v1:p1")!);
    expect(stored.customColumnSets).toHaveLength(1);
    expect(stored.customColumnSets[0]).toMatchObject({ id: "c1", name: "Audit" });
    expect(stored.customColumnSets[0].columns).toHaveLength(17);
    expect(stored.activeColumnSetId).toBe("custom:c1");
  });

  it("copies the selected rows as Markdown with the bar of a title escaped", async () => {
    const writeText = vi.fn(async (_text: string) => undefined);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    mount({
      list_scan_urls: () => ({ items: [row(1, { title: "A|B" }), row(2)], total: 2, limit: 50, offset: 0 }),
    });
    await firstRows();
    const md = screen.getByRole("button", { name: "Copy selected rows as Markdown table" }) as HTMLButtonElement;
    expect(md.disabled).toBe(true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select http://site.test/p1" }));
    await act(async () => {
      fireEvent.click(md);
      await settle();
    });
    expect(writeText).toHaveBeenCalledTimes(1);
    expect(writeText.mock.calls[0][0]).toContain("| A\\|B |");
  });
});

describe("segment names", () => {
  it.each([
    ["Homepage", "ru", "Главная страница"],
    ["Other", "ru", "Прочие URL"],
    ["Other", "en", "Other URLs"],
    ["/integrations/", "ru", "/integrations/"],
  ] as const)("%s reads in %s as %s", (segment, language, shown) => {
    expect(segmentName(segment, (key) => lookUp(language, key) ?? key)).toBe(shown);
  });
});

describe("segment table", () => {
  const segment = (name: string, unreadUrls: number) => ({
    segment: name,
    urlPrefix: name,
    totalUrls: 5,
    indexableUrls: 5 - unreadUrls,
    issueCount: 0,
    criticalCount: 0,
    warningCount: 0,
    avgCrawlDepth: 1,
    avgInlinks: 1,
    avgResourceSize: null,
    sitemapCoveragePercent: 100,
    unreadUrls,
  });

  it.each([
    ["en", "Segments", "Not read: 2"],
    ["ru", "Сегменты", "Не прочитано: 2"],
  ] as const)("in %s counts a segment's pages not read apart from its indexable ones", async (language, button, said) => {
    localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "p1");
    mountPage(<UrlExplorerPage />, handlers({ list_url_segments: () => [segment("/docs/", 2), segment("/blog/", 0)] }), language);
    await firstRows();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${button}: 2`) }));
    const table = await screen.findByTestId("segment-table");
    const lines = [...table.querySelectorAll('[data-testid="segment-unread"]')].map((line) => line.textContent);
    expect(lines).toEqual([said]);
    expect(table.querySelector("tbody tr")?.textContent).toContain(said);
  });
});
