import { describe, expect, it } from "vitest";
import { lookUp } from "../../i18n/dictionaries";
import {
  allUrlColumns,
  buildUrlListQuery,
  columnGroups,
  columnPresets,
  columnsForPreset,
  defaultUrlQuery,
  findCustomColumnSet,
  loadUrlViewState,
  minimumColumnWidth,
  orderSmartViews,
  paginationItems,
  readColumnWidths,
  readUrlOverviewPreferences,
  resolveActiveColumnSetId,
  sanitizeColumns,
  sanitizeCustomColumnSets,
  sanitizeSavedViews,
  sanitizeUrlQuery,
  saveUrlOverviewPreferences,
  seoAuditColumns,
  smartViews,
  URL_COLUMN_WIDTHS_STORAGE_KEY,
} from "./urlExplorerState";
import { urlColumnDefinitions } from "./urlColumns";

const PREFS = "marrowfieldUrlOverviewPreferences:v1:p1";

describe("column catalogue and presets", () => {
  it("holds 133 unique keys in five groups of 8, 42, 8, 28 and 47", () => {
    expect(allUrlColumns).toHaveLength(133);
    expect(new Set(allUrlColumns).size).toBe(133);
    expect(columnGroups.map((group) => [group.id, group.columns.length])).toEqual([
      ["core", 8],
      ["seo", 42],
      ["links", 8],
      ["content", 28],
      ["tech", 47],
    ]);
    expect(columnGroups.flatMap((group) => group.columns)).toEqual(allUrlColumns);
  });

  it("has six presets of 17, 18, 11, 39, 22 and 44 known columns with their sorts", () => {
    expect(columnPresets.map((preset) => [preset.id, preset.columns.length, preset.sortBy, preset.sortDirection])).toEqual([
      ["seo_audit", 17, "url", "asc"],
      ["indexation", 18, "indexabilityStatus", "asc"],
      ["internal_linking", 11, "inlinksCount", "asc"],
      ["content", 39, "title", "asc"],
      ["resources", 22, "resourceTotalSize", "desc"],
      ["developer_handoff", 44, "statusCode", "desc"],
    ]);
    for (const preset of columnPresets) {
      expect(preset.columns.filter((key) => !allUrlColumns.includes(key))).toEqual([]);
      expect(new Set(preset.columns).size).toBe(preset.columns.length);
    }
  });

  it("keeps minimum widths between 96 and 220 px from 62 % of the default", () => {
    expect(minimumColumnWidth("url")).toBe(220);
    expect(minimumColumnWidth("status")).toBe(96);
    expect(minimumColumnWidth("title")).toBe(161);
    expect(minimumColumnWidth("description")).toBe(186);
  });

  it("names dictionary keys that exist in both languages for groups, presets, views and headers", () => {
    const keys = [
      ...columnGroups.map((group) => group.labelKey),
      ...columnPresets.map((preset) => preset.labelKey),
      ...smartViews.flatMap((entry) => [entry.nameKey, entry.descriptionKey]),
      ...urlColumnDefinitions.flatMap((column) => (column.headerKey ? [column.headerKey] : [])),
    ];
    for (const key of keys) {
      expect(lookUp("en", key), key).toBeTypeOf("string");
      expect(lookUp("ru", key), key).toBeTypeOf("string");
    }
  });
});

describe("buildUrlListQuery", () => {
  it("sends only the members that filter, in order, with the sitemap filter as a boolean", () => {
    expect(buildUrlListQuery("s1", { ...defaultUrlQuery })).toEqual({
      scanId: "s1",
      limit: 50,
      offset: 0,
      sortBy: "url",
      sortDirection: "asc",
      smartViewId: "all_urls",
    });
    const query = buildUrlListQuery("s1", {
      ...defaultUrlQuery,
      search: "  shoes ",
      foundInSitemap: "no",
      httpGroup: "4xx",
      depthBucket: "deep",
      issueType: "missing_title",
      urlPrefix: " blog",
    });
    expect(Object.keys(query)).toEqual([
      "scanId",
      "limit",
      "offset",
      "sortBy",
      "sortDirection",
      "search",
      "smartViewId",
      "httpGroup",
      "foundInSitemap",
      "depthBucket",
      "issueType",
      "urlPrefix",
    ]);
    expect(query).toMatchObject({ search: "shoes", foundInSitemap: false, urlPrefix: " blog" });
    expect(buildUrlListQuery("s1", { ...defaultUrlQuery, foundInSitemap: "yes" }).foundInSitemap).toBe(true);
  });

  it("sends the pages that could not be read, last, for any reason or one", () => {
    const any = buildUrlListQuery("s1", { ...defaultUrlQuery, parseSkipReason: "any", issueType: "missing_h1" });
    expect(Object.keys(any).slice(-2)).toEqual(["issueType", "parseSkipReason"]);
    expect(any.parseSkipReason).toBe("any");
    expect(buildUrlListQuery("s1", { ...defaultUrlQuery, parseSkipReason: "parse_memory_limit" }).parseSkipReason).toBe("parse_memory_limit");
    expect(buildUrlListQuery("s1", { ...defaultUrlQuery })).not.toHaveProperty("parseSkipReason");
  });
});

describe("sanitising stored values", () => {
  it("loads a stored query with a bad limit, an offset and an unknown view as 50, 0 and all_urls", () => {
    const query = sanitizeUrlQuery(
      { limit: 30, offset: 400, activeViewId: "gone", httpGroup: "4xx", search: "abc", sortBy: "nonsense", sortDirection: "desc" },
      defaultUrlQuery,
    );
    expect(query).toMatchObject({
      limit: 50,
      offset: 0,
      activeViewId: "all_urls",
      httpGroup: "4xx",
      search: "abc",
      sortBy: "nonsense",
      sortDirection: "desc",
    });
    expect(sanitizeUrlQuery({ linkBucket: "lots", issueType: "  ", limit: 1000 }, defaultUrlQuery)).toMatchObject({
      linkBucket: "all",
      issueType: "all",
      limit: 1000,
    });
    expect(sanitizeUrlQuery(undefined, defaultUrlQuery)).toEqual(defaultUrlQuery);
  });

  it.each([
    ["any", "any"],
    ["parse_time_limit", "parse_time_limit"],
    ["parse_refused", "all"],
    [" parse_failed", "all"],
    [3, "all"],
  ])("keeps a stored parse skip filter %j as %s", (stored, kept) => {
    expect(sanitizeUrlQuery({ parseSkipReason: stored }, defaultUrlQuery).parseSkipReason).toBe(kept);
  });

  it("gives a custom set of unknown columns the 17 seo_audit columns and drops nameless sets", () => {
    const sets = sanitizeCustomColumnSets(
      [
        { id: "a", name: "Mine", columns: ["nope", 3] },
        { id: "b", name: "   ", columns: ["url"] },
        { id: 5, name: "x" },
        { id: "c", name: "Kept", columns: ["title", "bogus", "url"], createdAt: "t1", updatedAt: "t2" },
      ],
      () => "now",
    );
    expect(sets.map((set) => set.id)).toEqual(["a", "c"]);
    expect(sets[0].columns).toEqual(seoAuditColumns);
    expect(sets[0].columns).toHaveLength(17);
    expect(sets[0].createdAt).toBe("now");
    expect(sets[1]).toMatchObject({ columns: ["title", "url"], createdAt: "t1", updatedAt: "t2" });
  });

  it("keeps at most 20 custom sets and 12 saved views, the first of the list", () => {
    const many = Array.from({ length: 25 }, (_, index) => ({
      id: String(index),
      name: `n${index}`,
      columnPresetId: "content",
    }));
    expect(sanitizeCustomColumnSets(many).map((set) => set.id)).toEqual(many.slice(0, 20).map((set) => set.id));
    const views = sanitizeSavedViews([...many, { id: "bad", name: "x", columnPresetId: "nope" }]);
    expect(views).toHaveLength(12);
    expect(views[0].columns).toEqual(columnPresets[3].columns);
    expect(views[0].query).toEqual(defaultUrlQuery);
  });

  it("sanitises column lists against the catalogue", () => {
    expect(sanitizeColumns("url", ["title"])).toEqual(["title"]);
    expect(sanitizeColumns(["x", "url", "y", "status"], ["title"])).toEqual(["url", "status"]);
    expect(sanitizeColumns([], ["title"])).toEqual(["title"]);
  });

  it("resolves the active column set to a preset or an existing custom set, else the fallback", () => {
    const sets = sanitizeCustomColumnSets([{ id: "k1", name: "Keep", columns: ["url"] }]);
    expect(resolveActiveColumnSetId("content", sets, "seo_audit")).toBe("content");
    expect(resolveActiveColumnSetId("custom:k1", sets, "seo_audit")).toBe("custom:k1");
    expect(resolveActiveColumnSetId("custom:deleted", sets, "resources")).toBe("resources");
    expect(resolveActiveColumnSetId(7, sets, "resources")).toBe("resources");
    expect(findCustomColumnSet("k1", sets)).toBeUndefined();
    expect(findCustomColumnSet("custom:k1", sets)?.name).toBe("Keep");
  });
});

describe("stored preferences", () => {
  it("reads an absent or broken document as empty", () => {
    expect(readUrlOverviewPreferences("p1")).toEqual({});
    localStorage.setItem(PREFS, "{not json");
    expect(readUrlOverviewPreferences("p1")).toEqual({});
    expect(readUrlOverviewPreferences(null)).toEqual({});
  });

  it("drops only columnsByPreset of a schema-1 document, at read and at the next write", () => {
    const query = { ...defaultUrlQuery, search: "kept", httpGroup: "3xx" };
    localStorage.setItem(
      PREFS,
      JSON.stringify({
        columnPresetSchemaVersion: 1,
        columnPresetId: "content",
        columnsByPreset: { content: ["url", "title"] },
        customColumnSets: [{ id: "c1", name: "Mine", columns: ["url"] }],
        savedViews: [{ id: "v1", name: "View", columnPresetId: "resources", columns: ["url"], query }],
        query,
        foreign: "untouched",
      }),
    );
    const state = loadUrlViewState("p1");
    expect(state.columnPresetId).toBe("content");
    expect(state.visibleColumns).toEqual(columnPresets[3].columns);
    expect(state.query).toMatchObject({ search: "kept", httpGroup: "3xx" });
    expect(state.customColumnSets.map((set) => set.id)).toEqual(["c1"]);
    expect(state.savedViews.map((entry) => entry.id)).toEqual(["v1"]);
    expect(columnsForPreset("p1", "content")).toEqual(columnPresets[3].columns);

    saveUrlOverviewPreferences("p1", { columnsByPreset: { seo_audit: ["url"] } });
    const written = JSON.parse(localStorage.getItem(PREFS)!);
    expect(written.columnPresetSchemaVersion).toBe(2);
    expect(written.columnsByPreset).toEqual({ seo_audit: ["url"] });
    expect(written.foreign).toBe("untouched");
    expect(written.customColumnSets).toHaveLength(1);
  });

  it("accumulates per-preset columns across writes of a schema-2 document", () => {
    saveUrlOverviewPreferences("p1", { columnPresetId: "content", columnsByPreset: { content: ["url", "h1"] } });
    saveUrlOverviewPreferences("p1", { columnPresetId: "resources", columnsByPreset: { resources: ["status"] } });
    expect(columnsForPreset("p1", "content")).toEqual(["url", "h1"]);
    expect(columnsForPreset("p1", "resources")).toEqual(["status"]);
    expect(loadUrlViewState("p1")).toMatchObject({ columnPresetId: "resources", visibleColumns: ["status"] });
  });

  it("shows the active custom set's columns and falls back to the preset for a deleted set", () => {
    saveUrlOverviewPreferences("p1", {
      activeColumnSetId: "custom:c1",
      columnPresetId: "indexation",
      customColumnSets: [{ id: "c1", name: "Mine", columns: ["url", "server"] }],
    });
    expect(loadUrlViewState("p1")).toMatchObject({ activeColumnSetId: "custom:c1", visibleColumns: ["url", "server"] });
    saveUrlOverviewPreferences("p1", { customColumnSets: [] });
    expect(loadUrlViewState("p1")).toMatchObject({ activeColumnSetId: "indexation", visibleColumns: columnPresets[1].columns });
  });
});

describe("column widths", () => {
  it("raises a stored width to the minimum, rounds it, and defaults the rest", () => {
    localStorage.setItem(URL_COLUMN_WIDTHS_STORAGE_KEY, JSON.stringify({ url: 40, title: 300.6, h1: "wide" }));
    const widths = readColumnWidths();
    expect(widths.url).toBe(220);
    expect(widths.title).toBe(301);
    expect(widths.h1).toBe(240);
    expect(widths.status).toBe(110);
    localStorage.setItem(URL_COLUMN_WIDTHS_STORAGE_KEY, "[broken");
    expect(readColumnWidths().url).toBe(380);
  });
});

describe("pager and smart views", () => {
  it("lists the pages around the current one with markers for the gaps", () => {
    expect(paginationItems(6, 20)).toEqual([1, "ellipsis", 4, 5, 6, 7, 8, "ellipsis", 20]);
    expect(paginationItems(5, 9)).toEqual([1, "ellipsis", 3, 4, 5, 6, 7, "ellipsis", 9]);
    expect(paginationItems(2, 3)).toEqual([1, 2, 3]);
    expect(paginationItems(1, 1)).toEqual([1]);
    expect(paginationItems(0, 0)).toEqual([]);
    expect(paginationItems(1, 20)).toEqual([1, 2, 3, "ellipsis", 20]);
  });

  it("orders the smart views as the twelve in order whatever the cards", () => {
    const ids = orderSmartViews([{ viewId: "heavy_pages" }, { viewId: "unknown" }, null]).map((entry) => entry.id);
    expect(ids).toEqual(smartViews.map((entry) => entry.id));
    expect(ids).toHaveLength(12);
    expect(smartViews.find((entry) => entry.id === "heavy_pages")?.presetId).toBe("resources");
  });
});
