import { describe, expect, it } from "vitest";
import {
  COLUMNS,
  DEFAULT_QUERY,
  categoryOfRoute,
  columnsFor,
  draggedWidth,
  pageButtons,
  paging,
  readColumnWidths,
  resourceListQuery,
  resourceStatusBadge,
  sortedBy,
  tileFigures,
} from "./resourcesState";

describe("routes and the list query", () => {
  it("send the core's category name for each route; any other path is the overview", () => {
    const cases: [string, string | null][] = [
      ["/resources/images", "image"],
      ["/resources/css", "css"],
      ["/resources/javascript", "javascript"],
      ["/resources/documents", "document"],
      ["/resources/other", "other"],
      ["/resources", null],
      ["/resources/unknown", null],
    ];
    for (const [path, core] of cases) expect(categoryOfRoute(path)?.core ?? null, path).toBe(core);
  });

  it("send errorOnly and no codes for ERR, the hundred codes for 2xx, neither for any status", () => {
    const error = resourceListQuery("s1", "image", { ...DEFAULT_QUERY, statusGroup: "error" });
    expect(error.errorOnly).toBe(true);
    expect("statusCodes" in error).toBe(false);
    const success = resourceListQuery("s1", "image", { ...DEFAULT_QUERY, statusGroup: "2xx" });
    expect(success.statusCodes).toEqual(Array.from({ length: 100 }, (_, index) => 200 + index));
    expect("errorOnly" in success).toBe(false);
    expect((resourceListQuery("s1", "css", { ...DEFAULT_QUERY, statusGroup: "5xx" }).statusCodes as number[]).at(-1)).toBe(599);
    expect(resourceListQuery("s1", "document", DEFAULT_QUERY)).toEqual({
      scanId: "s1",
      category: "document",
      scope: "all",
      search: "",
      sortBy: "url",
      sortDirection: "asc",
      limit: 50,
      offset: 0,
    });
  });

  it("sort by a header: ascending first, descending on the second press, ascending again on the third", () => {
    const paged = { ...DEFAULT_QUERY, offset: 100 };
    const first = sortedBy(paged, "contentLength");
    expect([first.sortBy, first.sortDirection, first.offset]).toEqual(["contentLength", "asc", 0]);
    const second = sortedBy(first, "contentLength");
    expect(second.sortDirection).toBe("desc");
    expect(sortedBy(second, "contentLength").sortDirection).toBe("asc");
    expect(sortedBy(second, "statusCode")).toMatchObject({ sortBy: "statusCode", sortDirection: "asc" });
  });
});

describe("columns", () => {
  it("show Missing alt on the images route only", () => {
    expect(columnsFor("images").map((column) => column.name)).toEqual(["status", "url", "scope", "contentType", "size", "pages", "alt", "error"]);
    expect(columnsFor("css").map((column) => column.name)).not.toContain("alt");
  });

  it("read stored widths: raised to the minimum, text and unreadable documents give the defaults", () => {
    expect(readColumnWidths({ url: 50 }).url).toBe(280);
    expect(readColumnWidths({ url: "600" }).url).toBe(520);
    expect(readColumnWidths({ url: 640.5, size: Number.NaN }).url).toBe(640.5);
    expect(readColumnWidths(undefined)).toEqual(Object.fromEntries(COLUMNS.map((column) => [column.name, column.width])));
    expect(readColumnWidths([300]).url).toBe(520);
  });

  it("drag to the start width plus the distance, rounded, never below the minimum", () => {
    const url = COLUMNS.find((column) => column.name === "url")!;
    expect(draggedWidth(url, 520, 30.6)).toBe(551);
    expect(draggedWidth(url, 520, -500)).toBe(280);
  });
});

describe("paging", () => {
  it("shows 1, ..., 4, 5, 6, ..., 9 on page 5 of 9, and every page up to 7", () => {
    expect(pageButtons(5, 9)).toEqual([1, "...", 4, 5, 6, "...", 9]);
    expect(pageButtons(1, 9)).toEqual([1, 2, "...", 9]);
    expect(pageButtons(8, 9)).toEqual([1, "...", 7, 8, 9]);
    expect(pageButtons(3, 7)).toEqual([1, 2, 3, 4, 5, 6, 7]);
  });

  it("has one page and no current page with nothing listed", () => {
    expect(paging(0, 50, 0)).toMatchObject({ pages: 1, current: 0 });
    expect(pageButtons(0, 1)).toEqual([1]);
    expect(paging(120, 50, 100)).toEqual({ pages: 3, current: 3, from: 101, to: 120 });
  });
});

describe("cells and tiles", () => {
  it("badge an error ERR, a missing code -, and codes by their class", () => {
    const cases: [number | null, string | null, string, string][] = [
      [200, "timeout", "ERR", "critical"],
      [null, null, "-", "muted"],
      [503, null, "503", "critical"],
      [404, null, "404", "warning"],
      [301, null, "301", "notice"],
      [204, null, "204", "success"],
    ];
    for (const [code, error, label, tone] of cases) expect(resourceStatusBadge(code, error)).toEqual({ text: label, tone });
  });

  it("take a category's breakdown, each missing field falling back to the overview", () => {
    const overview = {
      totalResources: 40,
      totalBytes: 9000,
      brokenCount: 3,
      heavyCount: 2,
      totalsByScope: [{ key: "external", count: 7 }],
      categoryBreakdowns: [{ key: "image", count: 10, totalBytes: 4000, brokenCount: 1 }],
    };
    expect(tileFigures(overview, null)).toEqual({ total: 40, totalBytes: 9000, broken: 3, heavy: 2, external: 7 });
    expect(tileFigures(overview, "image")).toEqual({ total: 10, totalBytes: 4000, broken: 1, heavy: 2, external: 7 });
    expect(tileFigures(overview, "css")).toEqual({ total: 40, totalBytes: 9000, broken: 3, heavy: 2, external: 7 });
    expect(tileFigures(null, "css")).toEqual({ total: 0, totalBytes: 0, broken: 0, heavy: 0, external: 0 });
  });
});
