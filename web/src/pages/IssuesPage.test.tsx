import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastArea } from "../shell/toast";
import type { RecordedCall } from "../test/fakeBridge";
import { mountPage } from "../test/mountPage";
import IssuesPage from "./IssuesPage";
import { COLUMN_WIDTHS_KEY, PREFERENCES_KEY, ROUTE_STATE_KEY } from "./issues/issuesState";

vi.setConfig({ testTimeout: 30000 });

const projects = { items: [{ id: "p1", name: "Site", startUrl: "https://site.test/", domain: "site.test" }], total: 1, tags: [] };
const issue = (id: string, changes: Record<string, unknown> = {}) => ({
  id,
  urlId: `u-${id}`,
  issueType: "http_4xx",
  severity: "critical",
  issueStatus: "open",
  issueNote: "",
  url: `https://site.test/${id}`,
  normalizedUrl: `https://site.test/${id}`,
  statusCode: 404,
  priorityScore: 80,
  priorityLabel: "urgent",
  evidence: {},
  ...changes,
});

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

function mount(handlers: Handlers = {}) {
  return mountPage(
    <>
      <IssuesPage />
      <ToastArea />
    </>,
    {
      list_projects: () => projects,
      get_scan_summary: () => ({ id: "s1", issueCounts: { critical: 2, warning: 0, notice: 0, total: 2 } }),
      list_issue_groups: () => [{ issueType: "http_4xx", severity: "critical", title: "4xx", count: 2, affectedUrlCount: 2 }],
      list_issues: () => ({ items: [issue("i1"), issue("i2")], total: 2, limit: 25, offset: 0 }),
      ...handlers,
    },
  );
}

const listQueries = (calls: RecordedCall[]) => calls.filter((call) => call.name === "list_issues").map((call) => call.args.query as Record<string, unknown>);

afterEach(() => {
  sessionStorage.clear();
  localStorage.clear();
});

describe("an issue-type group filter", () => {
  it("handed over by the dashboard shows as a chip in the filter row and is cleared there", async () => {
    sessionStorage.setItem(ROUTE_STATE_KEY, JSON.stringify({ issueTypeGroup: "http", projectId: "p1", search: "", severity: "all" }));
    const { calls } = mount();
    const chip = await screen.findByTestId("issues-group-filter");
    expect(chip.textContent).toContain("HTTP and loading errors");
    expect(listQueries(calls).at(-1)).toMatchObject({ issueTypeGroup: "http" });
    fireEvent.click(within(chip).getByRole("button", { name: "Clear filter: HTTP and loading errors" }));
    await waitFor(() => expect(listQueries(calls).at(-1)).not.toHaveProperty("issueTypeGroup"));
    expect(screen.queryByTestId("issues-group-filter")).toBeNull();
    expect(JSON.parse(localStorage.getItem(`${PREFERENCES_KEY}:p1`)!).query.issueTypeGroup).toBe("all");
  });

  it.each([
    ["a stored group", { issueTypeGroup: "http" }],
    ["a stored group with other filters", { issueTypeGroup: "indexability", severity: "warning" }],
  ])("does not come back from the project's preferences: %s", async (_name, stored) => {
    localStorage.setItem(`${PREFERENCES_KEY}:p1`, JSON.stringify({ query: stored }));
    const { calls } = mount();
    await screen.findByTestId("issues-page");
    await waitFor(() => expect(listQueries(calls)).toHaveLength(1));
    expect(listQueries(calls)[0]).not.toHaveProperty("issueTypeGroup");
    expect(screen.queryByTestId("issues-group-filter")).toBeNull();
  });

  it("is reset by a severity chip like the type", async () => {
    sessionStorage.setItem(ROUTE_STATE_KEY, JSON.stringify({ issueTypeGroup: "indexability", projectId: "p1", severity: "all" }));
    const { calls } = mount();
    expect((await screen.findByTestId("issues-group-filter")).textContent).toContain("Indexability");
    fireEvent.click(document.querySelector('[data-severity="critical"]')!);
    await waitFor(() => expect(listQueries(calls).at(-1)).toMatchObject({ severity: "critical" }));
    expect(listQueries(calls).at(-1)).not.toHaveProperty("issueTypeGroup");
    expect(screen.queryByTestId("issues-group-filter")).toBeNull();
  });
});

describe("triage in the drawer", () => {
  const openDrawer = async () => {
    fireEvent.click(await screen.findByRole("button", { name: "Triage" }));
    return screen.findByTestId("issue-triage-drawer");
  };
  const toastTexts = () => [...document.querySelectorAll("[data-sonner-toast]")].map((element) => element.textContent ?? "");

  it("confirms a saved note with a toast and keeps the list", async () => {
    const { calls } = mount({ update_issue_note: (args) => issue("i1", { issueNote: (args.input as { issueNote: string }).issueNote }) });
    const drawer = await openDrawer();
    fireEvent.change(within(drawer).getByPlaceholderText("Internal note for this issue"), { target: { value: "Checked with the client" } });
    fireEvent.click(within(drawer).getByRole("button", { name: "Save note" }));
    await waitFor(() => expect(toastTexts().some((text) => text.includes("Note saved"))).toBe(true));
    expect(listQueries(calls)).toHaveLength(1);
    expect(within(drawer).queryByTestId("issue-moved-notice")).toBeNull();
  });

  it("keeps an issue that a status change took off the list, so that the next note is saved on it", async () => {
    let ignored = false;
    const { calls } = mount({
      list_issues: () => (ignored ? { items: [issue("i2")], total: 1, limit: 25, offset: 0 } : { items: [issue("i1"), issue("i2")], total: 2, limit: 25, offset: 0 }),
      update_issue_status: () => {
        ignored = true;
        return issue("i1", { issueStatus: "ignored" });
      },
      update_issue_note: (args) => issue("i1", { issueStatus: "ignored", issueNote: (args.input as { issueNote: string }).issueNote }),
    });
    const drawer = await openDrawer();
    fireEvent.click(within(drawer).getByRole("button", { name: "Ignored" }));
    await waitFor(() => expect(toastTexts().some((text) => text.includes("Triage status: Ignored"))).toBe(true));
    const notice = await within(drawer).findByTestId("issue-moved-notice");
    expect(notice.textContent).toContain("is now Ignored");
    expect(notice.textContent).toContain("It stays here until you choose another issue.");
    await waitFor(() => expect(listQueries(calls)).toHaveLength(2));
    // The drawer still shows the triaged issue with its new status, and its note goes to it.
    expect(within(drawer).getByRole("button", { name: "Ignored" }).className).toContain("bg-slate-900");
    expect(within(drawer).getByRole("button", { name: "Open" }).className).not.toContain("bg-slate-900");
    expect(drawer.textContent).toContain("https://site.test/i1");
    fireEvent.change(within(drawer).getByPlaceholderText("Internal note for this issue"), { target: { value: "Fixed upstream" } });
    fireEvent.click(within(drawer).getByRole("button", { name: "Save note" }));
    await waitFor(() => expect(calls.some((call) => call.name === "update_issue_note")).toBe(true));
    expect(calls.filter((call) => call.name === "update_issue_note").map((call) => call.args.input)).toEqual([{ issueId: "i1", issueNote: "Fixed upstream" }]);
    // Closed, the drawer lets go of it: opened again it shows the list's issue, with no notice.
    fireEvent.click(within(drawer).getByRole("button", { name: "Close triage" }));
    await waitFor(() => expect(screen.queryByTestId("issue-triage-drawer")).toBeNull());
    const again = await openDrawer();
    expect(within(again).queryByTestId("issue-moved-notice")).toBeNull();
    expect(within(again).getByRole("button", { name: "Open" }).className).toContain("bg-slate-900");
    expect(again.textContent).toContain("https://site.test/i2");
  });

  it("puts the toasts beside the open drawer, and a press on one leaves the drawer open", async () => {
    mount({ update_issue_status: () => issue("i1", { issueStatus: "fixed" }) });
    const offset = () => (document.querySelector("[data-sonner-toaster]") as HTMLElement | null)?.style.getPropertyValue("--offset-right");
    const drawer = await openDrawer();
    fireEvent.click(within(drawer).getByRole("button", { name: "Fixed" }));
    await waitFor(() => expect(toastTexts().some((text) => text.includes("Triage status: Fixed"))).toBe(true));
    expect(offset()).toBe("484px");
    // (On the toast area itself: jsdom has no pointer capture for a toast's own handler.)
    fireEvent.pointerDown(document.querySelector("[data-sonner-toaster]") as Element);
    fireEvent.click(document.querySelector("[data-sonner-toast] [data-close-button]") as Element);
    expect(screen.getByTestId("issue-triage-drawer")).toBe(drawer);
    // A press on the dimmed page still closes it, and the toasts go back to the edge.
    fireEvent.pointerDown(document.body);
    await waitFor(() => expect(screen.queryByTestId("issue-triage-drawer")).toBeNull());
    expect(offset()).toBe("24px");
  });

  it("drafts the task with the page's URL as people read it, and shows the stored form beside it", async () => {
    const stored = "https://xn--80akhbyknj4f.xn--p1ai/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/?q=%D1%87%D0%B0%D0%B9%EF%BC%8F";
    const shown = "https://испытание.рф/каталог/?q=чай%EF%BC%8F";
    mount({ list_issues: () => ({ items: [issue("i1", { url: stored, normalizedUrl: stored })], total: 1, limit: 25, offset: 0 }) });
    const drawer = await openDrawer();
    const draft = within(drawer).getByTestId("issue-task-draft");
    expect(draft.textContent).toContain(` for ${shown}. `);
    expect(draft.textContent).not.toContain(stored);
    const url = drawer.querySelector("[data-url-shown]")!;
    expect(url.textContent).toBe(shown);
    expect(url.getAttribute("title")).toBe(stored);
    expect(drawer.querySelector("[data-url-stored]")?.textContent).toBe(`Stored as: ${stored}`);
  });

  it("says nothing of moving when the changed issue stays on the list", async () => {
    mount({ update_issue_status: () => issue("i1", { issueStatus: "fixed" }), list_issues: () => ({ items: [issue("i1", { issueStatus: "fixed" })], total: 1, limit: 25, offset: 0 }) });
    const drawer = await openDrawer();
    fireEvent.click(within(drawer).getByRole("button", { name: "Fixed" }));
    await waitFor(() => expect(toastTexts().some((text) => text.includes("Triage status: Fixed"))).toBe(true));
    expect(within(drawer).queryByTestId("issue-moved-notice")).toBeNull();
  });
});

describe("the drawer's focus", () => {
  // jsdom lays nothing out: the table's scroller reports the size a browser would, so that its
  // rows and columns are drawn.
  beforeEach(() => {
    for (const [name, size] of [["clientHeight", 800], ["clientWidth", 1600]] as const) {
      Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => size });
    }
  });
  afterEach(() => {
    for (const name of ["clientHeight", "clientWidth"]) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  });

    it.each([
      ["Escape", (drawer: HTMLElement) => fireEvent.keyDown(drawer, { key: "Escape" })],
      ["the close button", (drawer: HTMLElement) => fireEvent.click(within(drawer).getByRole("button", { name: "Close triage" }))],
    ])("gives the focus back to the row that opened it when closed by %s", async (_name, close) => {
      mount({ list_issues: () => ({ items: [issue("i1"), issue("i2")], total: 2, limit: 25, offset: 0 }) });
      const row = await waitFor(() => {
        const found = document.querySelector<HTMLElement>('tr[data-issue-id="i2"]');
        expect(found).not.toBeNull();
        return found!;
      });
      // A click that does not focus the button (as in Safari) still brings the focus back to its row.
      fireEvent.click(row.querySelector<HTMLElement>("[data-opens-issue]")!);
      const drawer = await screen.findByTestId("issue-triage-drawer");
      expect(drawer.textContent).toContain("https://site.test/i2");
      close(drawer);
      await waitFor(() => expect(screen.queryByTestId("issue-triage-drawer")).toBeNull());
      // The row itself, which takes the focus as the table's tab stop.
      await waitFor(() => expect(document.activeElement?.getAttribute("data-issue-id")).toBe("i2"));
      expect(document.activeElement?.getAttribute("tabindex")).toBe("0");
    });

    it("gives the focus back to the very control of the row that had it", async () => {
      mount({ list_issues: () => ({ items: [issue("i1"), issue("i2")], total: 2, limit: 25, offset: 0 }) });
      const row = await waitFor(() => {
        const found = document.querySelector<HTMLElement>('tr[data-issue-id="i1"]');
        expect(found).not.toBeNull();
        return found!;
      });
      const opener = [...row.querySelectorAll<HTMLElement>("[data-opens-issue]")].at(-1)!;
      opener.focus();
      fireEvent.click(opener);
      const drawer = await screen.findByTestId("issue-triage-drawer");
      fireEvent.keyDown(drawer, { key: "Escape" });
      await waitFor(() => expect(screen.queryByTestId("issue-triage-drawer")).toBeNull());
      await waitFor(() => expect(document.activeElement).toBe(opener));
    });
});

describe("the table by keyboard", () => {
  // jsdom lays nothing out: the table's scroller reports the size a browser would, so that its
  // rows and columns are drawn (21 rows of 64 px with the overscan).
  beforeEach(() => {
    for (const [name, size] of [["clientHeight", 800], ["clientWidth", 1600]] as const) {
      Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => size });
    }
  });
  afterEach(() => {
    for (const name of ["clientHeight", "clientWidth"]) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  });

  const page = (count: number) => () => ({
    items: Array.from({ length: count }, (_, index) => issue(`i${index + 1}`)),
    total: count,
    limit: count > 25 ? 100 : 25,
    offset: 0,
  });
  const bodyRows = () => [...document.querySelectorAll<HTMLElement>("tbody tr[data-issue-id]")];
  const rowOf = (id: string) => document.querySelector<HTMLElement>(`tr[data-issue-id="${id}"]`)!;
  const focused = () => document.activeElement as HTMLElement;
  const focusedRow = () => focused().getAttribute("data-issue-id");
  const press = (key: string, options: Record<string, unknown> = {}) => fireEvent.keyDown(focused(), { key, ...options });
  const shown = async (count: number) => waitFor(() => expect(bodyRows().length).toBeGreaterThanOrEqual(count));

  it("makes the rows one tab stop, the selected issue's, each named by its number, issue and URL; their controls wait for the arrows", async () => {
    mount({ list_issues: page(3) });
    await shown(3);
    const grid = screen.getByRole("grid", { name: "Issues" });
    expect(grid.getAttribute("aria-rowcount")).toBe("4");
    expect(bodyRows().map((row) => row.getAttribute("tabindex"))).toEqual(["0", "-1", "-1"]);
    expect(bodyRows().map((row) => row.getAttribute("aria-rowindex"))).toEqual(["2", "3", "4"]);
    expect(rowOf("i2").getAttribute("aria-label")).toMatch(/^Issue 2: \S.*, https:\/\/site\.test\/i2$/);
    const inRows = [...grid.querySelectorAll<HTMLElement>("tbody button, tbody a[href], tbody input")];
    expect(inRows.length).toBeGreaterThan(6);
    expect(inRows.filter((control) => control.tabIndex !== -1).map((control) => control.outerHTML.slice(0, 80))).toEqual([]);
    // The header's controls stay in the tab order.
    const header = [...grid.querySelectorAll<HTMLElement>("thead button")];
    expect(header.length).toBeGreaterThan(6);
    expect(header.every((control) => control.tabIndex === 0)).toBe(true);
  });

  it.each([
    ["Enter", "Enter"],
    ["Space", " "],
  ])("moves down two rows with the arrows and opens the third issue with %s; closing gives the focus back to that row", async (_name, key) => {
    const { calls } = mount({ list_issues: page(3) });
    await shown(3);
    rowOf("i1").focus();
    press("ArrowUp");
    expect(focusedRow()).toBe("i1");
    press("ArrowDown");
    press("ArrowDown");
    expect(focusedRow()).toBe("i3");
    // The tab stop moved with the focus.
    await waitFor(() => expect(bodyRows().map((row) => row.getAttribute("tabindex"))).toEqual(["-1", "-1", "0"]));
    press("ArrowDown");
    expect(focusedRow()).toBe("i3");
    press(key);
    const drawer = await screen.findByTestId("issue-triage-drawer");
    expect(drawer.textContent).toContain("https://site.test/i3");
    expect(drawer.textContent).not.toContain("https://site.test/i1");
    fireEvent.keyDown(drawer, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("issue-triage-drawer")).toBeNull());
    await waitFor(() => expect(focusedRow()).toBe("i3"));
    expect(listQueries(calls)).toHaveLength(1);
  });

  it("leaves the keys of a header's sort button to the button: no drawer opens and no row takes the focus", async () => {
    const { calls } = mount({ list_issues: page(3) });
    await shown(3);
    const sort = document.querySelector<HTMLElement>('th[data-column="url"] button')!;
    sort.focus();
    for (const key of ["Enter", " ", "ArrowDown", "End"]) press(key);
    expect(focused()).toBe(sort);
    expect(screen.queryByTestId("issue-triage-drawer")).toBeNull();
    expect(listQueries(calls)).toHaveLength(1);
    // The button sorts when it is pressed itself.
    fireEvent.click(sort);
    await waitFor(() => expect(listQueries(calls).at(-1)).toMatchObject({ sortBy: "url", sortDirection: "asc" }));
    expect(screen.queryByTestId("issue-triage-drawer")).toBeNull();
  });

  it("walks a row's controls with the arrows, keeps the column going down and comes back to the row", async () => {
    mount({ list_issues: page(3) });
    await shown(3);
    rowOf("i1").focus();
    press("ArrowRight");
    expect(focused().getAttribute("aria-label")).toBe("Select issue 1");
    press("ArrowRight");
    expect(focused().getAttribute("aria-label")).toBe("Open URL https://site.test/i1");
    press("ArrowDown");
    expect(focused().getAttribute("aria-label")).toBe("Open URL https://site.test/i2");
    // The last columns wait beyond the drawn ones: End scrolls them into view first.
    const scroller = screen.getByTestId("issue-table-scroll");
    press("End");
    fireEvent.scroll(scroller);
    await waitFor(() => expect(focused().closest("td")?.getAttribute("data-cell")).toBe("recommendation"));
    expect(focused().closest("tr")?.getAttribute("data-issue-id")).toBe("i2");
    press("Home");
    expect(focused().getAttribute("aria-label")).toBe("Select issue 2");
    press("ArrowLeft");
    expect(focusedRow()).toBe("i2");
    // From a control, Ctrl+End goes to the last row itself.
    press("ArrowRight");
    press("End", { ctrlKey: true });
    expect(focusedRow()).toBe("i3");
    // Enter on a control is the control's own: the URL opens no drawer.
    press("ArrowRight");
    press("ArrowRight");
    fireEvent.scroll(scroller);
    await waitFor(() => expect(focused().getAttribute("aria-label")).toBe("Open URL https://site.test/i3"));
    press("Enter");
    expect(screen.queryByTestId("issue-triage-drawer")).toBeNull();
  });

  it("scrolls the columns the window has not drawn into view on the way along a row", async () => {
    // A 700 px scroll area draws only the columns near its scroll position.
    Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 700 });
    mount({ list_issues: page(3) });
    await shown(3);
    const scroller = screen.getByTestId("issue-table-scroll");
    const cellDrawn = (cell: string) => rowOf("i1").querySelector(`td[data-cell="${cell}"]`) !== null;
    await waitFor(() => expect(cellDrawn("recommendation")).toBe(false));
    rowOf("i1").focus();
    press("End");
    // From the row, End is the last row; from a control, the row's last control.
    press("Home");
    press("ArrowRight");
    press("End");
    expect(scroller.scrollLeft).toBeGreaterThan(0);
    fireEvent.scroll(scroller);
    await waitFor(() => expect(focused().closest("td")?.getAttribute("data-cell")).toBe("recommendation"));
    await waitFor(() => expect(cellDrawn("url")).toBe(false));
    // Back to the check box, which stays drawn, and on: the URL column is scrolled back first.
    press("Home");
    expect(focused().getAttribute("aria-label")).toBe("Select issue 1");
    press("ArrowRight");
    expect(scroller.scrollLeft).toBe(0);
    fireEvent.scroll(scroller);
    await waitFor(() => expect(focused().getAttribute("aria-label")).toBe("Open URL https://site.test/i1"));
  });

  it("moves a page of rows at a time, and to the last row of a page longer than the window once it is drawn", async () => {
    mount({ list_issues: page(60) });
    await shown(12);
    expect(rowOf("i60")).toBeNull();
    rowOf("i1").focus();
    // 800 px of scroll area hold 12 rows of 64 px.
    press("PageDown");
    expect(focusedRow()).toBe("i13");
    press("PageUp");
    expect(focusedRow()).toBe("i1");
    press("End");
    const scroller = screen.getByTestId("issue-table-scroll");
    expect(scroller.scrollTop).toBe(59 * 64);
    // The browser reports the scroll; the window draws the rows there and the last one takes the focus.
    fireEvent.scroll(scroller);
    await waitFor(() => expect(focusedRow()).toBe("i60"));
    expect(focused().getAttribute("tabindex")).toBe("0");
    press("Home");
    fireEvent.scroll(scroller);
    await waitFor(() => expect(focusedRow()).toBe("i1"));
  });
});

describe("the issue's name beside its URL", () => {
  // jsdom lays nothing out: the table's scroller reports the width of a 1024 px window's table
  // (666 px) or a wide one's.
  const area = { width: 666 };
  beforeEach(() => {
    const sizes: Record<string, () => number> = { clientHeight: () => 600, clientWidth: () => area.width };
    for (const [name, size] of Object.entries(sizes)) {
      Object.defineProperty(HTMLElement.prototype, name, {
        configurable: true,
        get(this: HTMLElement) {
          return this.getAttribute("data-testid") === "issue-table-scroll" ? size() : 0;
        },
      });
    }
  });
  afterEach(() => {
    for (const name of ["clientHeight", "clientWidth"]) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  });

  const headers = () => [...document.querySelectorAll("thead th[data-column]")].map((cell) => cell.getAttribute("data-column"));
  const table = () => document.querySelector<HTMLTableElement>("table.issue-table")!;

  it.each([
    ["en", "4xx page"],
    ["ru", "4xx страница"],
  ] as const)("in a narrow window folds the status into the URL cell and keeps the name in view (%s)", async (language, name) => {
    area.width = 666;
    mountPage(<IssuesPage />, {
      list_projects: () => projects,
      get_scan_summary: () => ({ id: "s1", issueCounts: { critical: 2, warning: 0, notice: 0, total: 2 } }),
      list_issue_groups: () => [],
      list_issues: () => ({
        items: [issue("i1", { issueType: "http_4xx_page" }), issue("i2", { issueType: "http_4xx_page", statusCode: 410 })],
        total: 2,
        limit: 25,
        offset: 0,
      }),
    }, language);
    await waitFor(() => expect(document.querySelectorAll("tr.issue-row")).toHaveLength(2));
    await waitFor(() => expect(headers().slice(0, 2)).toEqual(["url", "issueTitle"]));
    expect(headers()).not.toContain("status");
    const rows = [...document.querySelectorAll<HTMLElement>("tr.issue-row")];
    expect(rows.map((row) => row.querySelector("[data-cell='url'] [data-folded-status]")?.textContent)).toEqual(["404", "410"]);
    for (const row of rows) expect(row.querySelector("[data-cell='issueTitle']")?.textContent).toContain(name);
    // The URL column gives up what the issue column needs beside the fixed ones.
    expect(table().style.getPropertyValue("--issue-column-url")).toBe("310px");
    expect(table().style.getPropertyValue("--issue-column-issueTitle")).toBe("260px");
  });

  it("in a narrow window stops a drag of the URL column where the name would leave the view", async () => {
    area.width = 666;
    mount();
    await waitFor(() => expect(headers().slice(0, 2)).toEqual(["url", "issueTitle"]));
    const handle = document.querySelector("th[data-column='url'] [role='separator']")!;
    // jsdom has no PointerEvent: mouse events of the pointer types carry the position.
    const drag = (from: number, to: number) => {
      fireEvent(handle, new MouseEvent("pointerdown", { bubbles: true, cancelable: true, clientX: from }));
      fireEvent(window, new MouseEvent("pointermove", { clientX: to }));
      fireEvent(window, new MouseEvent("pointerup", { clientX: to }));
    };
    drag(400, 700);
    expect(JSON.parse(localStorage.getItem(COLUMN_WIDTHS_KEY) ?? "{}").url).toBe(310);
    drag(400, 350);
    expect(JSON.parse(localStorage.getItem(COLUMN_WIDTHS_KEY) ?? "{}").url).toBe(260);
    await waitFor(() => expect(table().style.getPropertyValue("--issue-column-url")).toBe("260px"));
  });

  it("in a wide window keeps the status column and the widths as they are", async () => {
    area.width = 1600;
    mount();
    await waitFor(() => expect(document.querySelectorAll("tr.issue-row")).toHaveLength(2));
    await waitFor(() => expect(headers().slice(0, 3)).toEqual(["status", "url", "issueTitle"]));
    expect(document.querySelector("[data-folded-status]")).toBeNull();
    expect(table().style.getPropertyValue("--issue-column-url")).toBe("380px");
  });
});

describe("the list of a scan that ended before its analysis", () => {
  it.each<[string, Record<string, unknown>, string]>([
    [
      "says that its issues are unknown",
      { id: "s1", status: "failed", analysed: false, issueCounts: { total: 0 } },
      "This scan was not analysed: its crawl ended before the analysis, so its issues are unknown. Resume the crawl to analyse it.",
    ],
    ["of an analysed scan says that nothing matches", { id: "s1", status: "failed", analysed: true, issueCounts: { total: 0 } }, "No issues match the current filters."],
  ])("%s", async (_case, summary, said) => {
    mount({
      get_scan_summary: () => summary,
      list_issue_groups: () => [],
      list_issues: () => ({ items: [], total: 0, limit: 25, offset: 0, scanAnalysed: summary.analysed }),
    });
    expect((await screen.findByTestId("issues-empty")).textContent).toBe(said);
  });
});
