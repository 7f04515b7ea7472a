import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider, LANGUAGE_STORAGE_KEY } from "../../i18n/I18nProvider";
import { scrollerSize, useTableLayout } from "../../test/tableLayout";
import type { UrlRow } from "./urlCells";
import { columnScrollTarget, columnWindow, UrlInventoryTable, type UrlInventoryTableProps } from "./UrlInventoryTable";
import { defaultUrlQuery, seoAuditColumns, URL_COLUMN_WIDTHS_STORAGE_KEY } from "./urlExplorerState";
import { urlText } from "../../test/urlText";

// Mounting the page or a 1,000-row table takes seconds on a loaded machine.
vi.setConfig({ testTimeout: 30000 });

useTableLayout();
const viewport = scrollerSize;

const rowsOf = (count: number, offset = 0): UrlRow[] =>
  Array.from({ length: count }, (_, index) => ({
    id: `u${offset + index}`,
    url: `http://site.test/page-${offset + index}`,
    statusCode: 200,
    title: `Page ${offset + index}`,
  }));

function props(changes: Partial<UrlInventoryTableProps> = {}): UrlInventoryTableProps {
  const rows = rowsOf(1000);
  return {
    query: { ...defaultUrlQuery, limit: 1000 },
    response: { items: rows, total: 1000, limit: 1000, offset: 0 },
    visibleColumns: seoAuditColumns,
    activeColumnSetId: "seo_audit",
    customColumnSets: [],
    selectedUrlIds: new Set(),
    refreshingUrlIds: new Set(),
    viewedUrlIds: new Set(),
    allOnPageSelected: false,
    someOnPageSelected: false,
    currentPage: 1,
    totalPages: 1,
    rangeLabel: "1-1000 / 1 000",
    loading: false,
    exporting: false,
    urlError: null,
    onQueryChange: vi.fn(),
    onSortChange: vi.fn(),
    onPageChange: vi.fn(),
    onSelectionChange: vi.fn(),
    onPageSelectionChange: vi.fn(),
    onOpen: vi.fn(),
    onExport: vi.fn(),
    onRecrawl: vi.fn(),
    onColumnSetChange: vi.fn(),
    onVisibleColumnsChange: vi.fn(),
    onColumnSetSave: vi.fn(),
    onColumnSetDelete: vi.fn(),
    onColumnReset: vi.fn(),
    ...changes,
  };
}

function mount(tableProps: UrlInventoryTableProps) {
  localStorage.setItem(LANGUAGE_STORAGE_KEY, "en");
  const view = render(
    <I18nProvider>
      <UrlInventoryTable {...tableProps} />
    </I18nProvider>,
  );
  return {
    ...view,
    rerenderWith: (next: UrlInventoryTableProps) =>
      view.rerender(
        <I18nProvider>
          <UrlInventoryTable {...next} />
        </I18nProvider>,
      ),
  };
}

const renderedRowIndexes = (container: HTMLElement) =>
  [...container.querySelectorAll("tr[data-row-index]")].map((row) => Number(row.getAttribute("data-row-index")));
const scroller = (container: HTMLElement) => container.querySelector<HTMLDivElement>('[data-testid="url-table-scroll"]')!;
const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

describe("row windowing", () => {
  it("renders rows 0-17 of 1,000 in a 660 px viewport and a spacer of 982 rows of 66 px", () => {
    const { container } = mount(props());
    expect(renderedRowIndexes(container)).toEqual(Array.from({ length: 18 }, (_, index) => index));
    expect(container.querySelector('tr[data-spacer="top"]')).toBeNull();
    expect(container.querySelector<HTMLElement>('tr[data-spacer="bottom"]')!.style.height).toBe(`${982 * 66}px`);
    expect(container.querySelector<HTMLElement>("table")!.style.getPropertyValue("--url-table-row-height")).toBe("66px");
  });

  it("moves the window with the vertical position and keeps 8 rows of overscan above", async () => {
    const { container } = mount(props());
    const element = scroller(container);
    await act(async () => {
      element.scrollTop = 66 * 100;
      fireEvent.scroll(element);
    });
    await nextFrame();
    const indexes = renderedRowIndexes(container);
    expect(indexes[0]).toBe(92);
    expect(indexes[indexes.length - 1]).toBe(117);
    expect(container.querySelector<HTMLElement>('tr[data-spacer="top"]')!.style.height).toBe(`${92 * 66}px`);
  });

  it("returns to the top on a page change and keeps the horizontal position", async () => {
    const first = props({ response: { items: rowsOf(50), total: 120, limit: 50, offset: 0 } });
    const { container, rerenderWith } = mount(first);
    const element = scroller(container);
    await act(async () => {
      element.scrollTop = 66 * 30;
      element.scrollLeft = 700;
      fireEvent.scroll(element);
    });
    rerenderWith({ ...first, response: { items: rowsOf(50, 50), total: 120, limit: 50, offset: 50 } });
    expect(element.scrollTop).toBe(0);
    expect(element.scrollLeft).toBe(700);
    // The browser reports the reset position with a scroll event.
    await act(async () => {
      fireEvent.scroll(element);
    });
    expect(container.querySelector("tr[data-row-index]")!.textContent).toContain("51");
  });

  it("shows one row spanning the fixed, rendered and spacer columns when there are no rows", () => {
    viewport.width = 500;
    const { container } = mount(props({ response: { items: [], total: 0, limit: 50, offset: 0 } }));
    const text = screen.getByText("No URLs in the current view.");
    const cell = text.closest("td")!;
    const rendered = container.querySelectorAll("thead th[data-column]").length;
    const spacers = container.querySelectorAll('col[data-spacer]').length;
    expect(spacers).toBe(1);
    expect(Number(cell.getAttribute("colspan"))).toBe(2 + rendered + spacers);
    // The row is as wide as the table; its text stays within the 500 px in view.
    expect(text.className).toContain("sticky");
    expect(text.style.width).toBe("500px");
  });
});

describe("column windowing", () => {
  it("draws the columns within 480 px of either edge of the viewport", () => {
    const widths = Array(20).fill(200);
    // Position 0, 1,000 px wide: right bound 1,000 - 96 + 480 = 1,384 -> columns starting at 0..1,200.
    expect(columnWindow(widths, 0, 1000)).toEqual([0, 7]);
    // Position 2,000: left bound 2,000 - 96 - 480 = 1,424 -> first column ending at or after it is 7.
    expect(columnWindow(widths, 2000, 1000)).toEqual([7, 17]);
    expect(columnWindow([], 0, 1000)).toEqual([0, 0]);
  });

  it("renders spacers for the columns left out and the widths as custom properties", async () => {
    viewport.width = 600;
    const { container } = mount(props({ visibleColumns: ["url", "title", "description", "h1", "canonical", "server", "error", "h2_first"] }));
    const headers = () => [...container.querySelectorAll("thead th[data-column]")].map((th) => th.getAttribute("data-column"));
    // 600 px wide: the right bound is 600 - 96 + 480 = 984, so h1 (at 940) is drawn and canonical (1,180) not.
    expect(headers()).toEqual(["url", "title", "description", "h1"]);
    expect(container.querySelector('col[data-spacer="trailing"]')).not.toBeNull();
    const table = container.querySelector<HTMLElement>("table")!;
    expect(table.style.getPropertyValue("--url-column-title-width")).toBe("260px");
    const element = scroller(container);
    await act(async () => {
      element.scrollLeft = 1400;
      fireEvent.scroll(element);
    });
    await nextFrame();
    // Left bound 1,400 - 96 - 480 = 824: description (640..940) is the first column reaching it.
    // The leading URL column stays drawn and pinned in front of it; the spacer stands for the title.
    expect(headers().slice(0, 2)).toEqual(["url", "description"]);
    expect(container.querySelector("thead th[data-pinned]")?.getAttribute("data-column")).toBe("url");
    expect(container.querySelector<HTMLElement>('col[data-spacer="leading"]')!.style.width).toBe("260px");
    const firstCells = [...container.querySelectorAll("tr[data-row-index]")].map((row) => row.querySelector("td[data-pinned]"));
    expect(firstCells.length).toBeGreaterThan(0);
    expect(firstCells.every((cell) => cell?.className.includes("sticky"))).toBe(true);
  });

  it("pins no column when the URL does not lead", async () => {
    viewport.width = 600;
    const { container } = mount(props({ visibleColumns: ["title", "url", "description", "h1", "canonical", "server", "error", "h2_first"] }));
    const element = scroller(container);
    await act(async () => {
      element.scrollLeft = 1400;
      fireEvent.scroll(element);
    });
    await nextFrame();
    // title 0..260, url 260..640, description 640..940: the window starts at description.
    expect(container.querySelector("thead th[data-column]")?.getAttribute("data-column")).toBe("description");
    expect(container.querySelector("[data-pinned]")).toBeNull();
  });
});

describe("resizing and column scrolling", () => {
  it("leaves the url column at its 220 px minimum after a drag of 500 px to the left, and stores it", async () => {
    const { container } = mount(props());
    const handle = container.querySelector('[data-resize-handle="url"]')!;
    fireEvent(handle, new MouseEvent("pointerdown", { bubbles: true, clientX: 900 }));
    expect(document.body.style.cursor).toBe("col-resize");
    window.dispatchEvent(new MouseEvent("pointermove", { clientX: 400 }));
    await nextFrame();
    const table = container.querySelector<HTMLElement>("table")!;
    expect(table.style.getPropertyValue("--url-column-url-width")).toBe("220px");
    await act(async () => {
      window.dispatchEvent(new MouseEvent("pointerup", { clientX: 400 }));
    });
    expect(JSON.parse(localStorage.getItem(URL_COLUMN_WIDTHS_STORAGE_KEY)!).url).toBe(220);
    expect(document.body.style.cursor).toBe("");
    expect(table.style.getPropertyValue("--url-column-url-width")).toBe("220px");
  });

  it("disables the start buttons at position 0 and the end buttons at the largest position", async () => {
    const { container } = mount(props());
    const button = (name: string) => screen.getByRole("button", { name });
    // The four stand apart from the pager, as one group of their own.
    const group = screen.getByRole("group", { name: "Column scrolling" });
    expect([...group.querySelectorAll("button")].map((element) => element.getAttribute("aria-label"))).toEqual([
      "Scroll to first column", "Scroll one column left", "Scroll one column right", "Scroll to last column",
    ]);
    expect(group.closest("nav")).toBeNull();
    expect((button("Scroll to first column") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Scroll one column left") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Scroll one column right") as HTMLButtonElement).disabled).toBe(false);
    expect((button("Scroll to last column") as HTMLButtonElement).disabled).toBe(false);
    const element = scroller(container);
    await act(async () => {
      element.scrollLeft = 4000 - 1200;
      fireEvent.scroll(element);
    });
    await nextFrame();
    expect((button("Scroll to first column") as HTMLButtonElement).disabled).toBe(false);
    expect((button("Scroll one column right") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Scroll to last column") as HTMLButtonElement).disabled).toBe(true);
  });

  it("scrolls one column at a time to the next hidden edge", () => {
    const widths = [300, 300, 300, 300];
    // Right edges after the 96 fixed px: 396, 696, 996, 1,296; the viewport shows 0..500.
    expect(columnScrollTarget("right", widths, 0, 500, 1296)).toBe(196);
    expect(columnScrollTarget("left", widths, 500, 500, 1296)).toBe(300);
    expect(columnScrollTarget("left", widths, 50, 500, 1296)).toBe(0);
    expect(columnScrollTarget("end", widths, 0, 500, 1296)).toBe(796);
  });

  it("with a pinned column, steps left to the last column start hidden under it", () => {
    // A 380 px pinned column after the fixed 96: the scrolling columns start at 476.
    const widths = [110, 260, 300, 300];
    const scrollWidth = 476 + 970;
    // At 300 the pinned column covers 300..680 of the scrolled columns: title (110..370) starts under it.
    expect(columnScrollTarget("left", widths, 300, 800, scrollWidth, 380)).toBe(110);
    // At 110 only the status column (0..110) was hidden: back to the start.
    expect(columnScrollTarget("left", widths, 110, 800, scrollWidth, 380)).toBe(0);
    // Right edges 586, 846, 1,146, 1,446; at 0 the viewport ends at 800.
    expect(columnScrollTarget("right", widths, 0, 800, scrollWidth, 380)).toBe(46);
  });
});

describe("headers, rows and events", () => {
  it("reports sorts, selections, opens and searches from the keyboard-reachable controls", () => {
    const tableProps = props({
      response: { items: [...rowsOf(3), { ...rowsOf(1, 3)[0], refreshStatus: "queued" }], total: 4, limit: 50, offset: 0 },
      query: { ...defaultUrlQuery, sortBy: "url", sortDirection: "asc" },
    });
    mount(tableProps);
    fireEvent.click(screen.getByRole("button", { name: "URL: Descending" }));
    expect(tableProps.onSortChange).toHaveBeenCalledWith("url");
    expect(screen.getByRole("button", { name: "Status: Ascending" })).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Select http://site.test/page-1" }));
    expect(tableProps.onSelectionChange).toHaveBeenCalledWith("u1", true);
    fireEvent.click(screen.getByRole("button", { name: "http://site.test/page-2" }));
    expect(tableProps.onOpen).toHaveBeenCalledWith("u2");
    expect(screen.queryByRole("checkbox", { name: "Select http://site.test/page-3" })).toBeNull();
    expect(screen.getByRole("status", { name: "URL is being refreshed" })).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "abc" } });
    expect(tableProps.onQueryChange).toHaveBeenCalledWith({ search: "abc", offset: 0 });
    // The box takes no more than the core looks for.
    expect((screen.getByRole("searchbox") as HTMLInputElement).maxLength).toBe(2048);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select page" }));
    expect(tableProps.onPageSelectionChange).toHaveBeenCalledWith(true);
  });

  it("shows URLs as people read them, with the stored form as the tooltip, and opens the stored form", () => {
    const stored = "https://xn--80akhbyknj4f.test/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/%E6%97%A5%E6%9C%AC";
    const canonical = "https://site.test/%D1%87%D0%B0%D0%B9%20%2F";
    const rows: UrlRow[] = [{ id: "u1", url: stored, normalizedUrl: stored, canonical, statusCode: 200, title: "Каталог" }];
    const opened: string[] = [];
    vi.spyOn(window, "open").mockImplementation((url) => {
      opened.push(String(url));
      return null;
    });
    mount(props({ response: { items: rows, total: 1, limit: 50, offset: 0 }, visibleColumns: ["url", "canonical", "title"] }));
    const shown = screen.getByRole("button", { name: "https://испытание.test/каталог/日本" });
    expect(shown.getAttribute("title")).toBe(stored);
    expect(screen.getByRole("checkbox", { name: "Select https://испытание.test/каталог/日本" })).toBeTruthy();
    const cell = screen.getByText(urlText("https://site.test/чай%20%2F"));
    expect(cell.closest("td")?.getAttribute("title")).toBe(canonical);
    fireEvent.click(screen.getByRole("button", { name: "Open https://испытание.test/каталог/日本" }));
    return vi.waitFor(() => expect(opened).toEqual([stored]));
  });

  it("disables export with no rows and reports page changes from the pager", () => {
    const tableProps = props({
      response: { items: rowsOf(50), total: 120, limit: 50, offset: 50 },
      currentPage: 2,
      totalPages: 3,
    });
    const { rerenderWith } = mount(tableProps);
    expect((screen.getByRole("button", { name: "2" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "3" }));
    expect(tableProps.onPageChange).toHaveBeenCalledWith(3);
    rerenderWith({ ...tableProps, response: { items: [], total: 0, limit: 50, offset: 0 } });
    expect((screen.getByRole("button", { name: /Export/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("opens the column menu, ticks a column in and closes on Escape with the focus back", async () => {
    const tableProps = props({ visibleColumns: ["url", "title"] });
    mount(tableProps);
    const opener = screen.getByRole("button", { name: "Visible columns" });
    opener.focus();
    fireEvent.click(opener);
    const menu = screen.getByRole("dialog", { name: "Column set" });
    fireEvent.click(screen.getAllByRole("checkbox").find((box) => box.closest("label")?.textContent === "H1")!);
    expect(tableProps.onVisibleColumnsChange).toHaveBeenCalledWith(["url", "title", "h1"]);
    expect(menu).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Column set" })).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("switches fullscreen on and off with Escape", () => {
    const { container } = mount(props());
    fireEvent.click(screen.getByRole("button", { name: "Expand table to fullscreen" }));
    expect(container.querySelector("[data-fullscreen]")).not.toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(container.querySelector("[data-fullscreen]")).toBeNull();
  });
});
