import { act, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatInteger } from "../lib/format";
import { deferred, type RecordedCall } from "../test/fakeBridge";
import { mountPage } from "../test/mountPage";
import StructurePage from "./StructurePage";
import { urlText } from "../test/urlText";

const projects = { items: [{ id: "p1", name: "Site", startUrl: "https://site.test/", domain: "site.test" }], total: 1, tags: [] };
const linkingSummary = {
  scanId: "L1",
  settings: { minContextualDonors: 2, maxRecommendedDepth: 3 },
  healthScore: 72,
  eligiblePages: 1200,
  orphanPages: 4,
  weakPages: 9,
  sitewideOnlyPages: 1,
  deepPages: 2,
  deadEndPages: 3,
  unhealthyTargetLinks: 5,
};
const node = (nodeKey: string, changes: Record<string, unknown> = {}) => ({
  nodeKey,
  parentKey: "/",
  label: nodeKey,
  depth: nodeKey.split("/").filter(Boolean).length,
  totalUrls: 3,
  pageTitle: `Title of ${nodeKey}`,
  childCount: 0,
  ...changes,
});
const pageRow = (urlId: string, changes: Record<string, unknown> = {}) => ({
  urlId,
  url: `https://site.test/p/${urlId}`,
  normalizedUrl: `https://site.test/p/${urlId}`,
  title: `Page ${urlId}`,
  statusCode: 200,
  priority: "normal",
  autoPriority: "normal",
  crawlDepth: 2,
  totalInlinks: 4,
  contextualInlinks: 1,
  sitewideInlinks: 3,
  outgoingUrls: 5,
  pagerank: 0.12345,
  diagnostic: "weak",
  ...changes,
});

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

function mount(handlers: Handlers = {}) {
  return mountPage(<StructurePage />, {
    list_projects: () => projects,
    get_internal_linking_summary: () => linkingSummary,
    get_site_structure_summary: () => ({ projectId: "p1", scanId: "S1", status: "completed", root: node("/") }),
    list_site_structure_nodes: (args) => {
      const query = args.query as Record<string, unknown>;
      if (query.parentNodeKey === "/") return { items: [node("/blog", { childCount: 2 }), node("/shop")], total: 2, nextCursor: null };
      return { items: [node(`${query.parentNodeKey}/a`)], total: 1, nextCursor: null };
    },
    list_internal_linking_sections: (args) =>
      ((args.query as Record<string, unknown>).nodeKeys as string[]).map((nodeKey) => ({ nodeKey, healthScore: 90, healthDelta: -4, eligiblePages: 7 })),
    list_internal_linking_pages: () => ({ items: [pageRow("u1"), pageRow("u2")], total: 2 }),
    get_internal_linking_page: (args) => ({
      page: pageRow((args.query as Record<string, unknown>).urlId as string),
      explanation: "Контекстных доноров меньше рекомендуемого минимума. Рассмотрите предложенные страницы-доноры.",
    }),
    list_internal_linking_relations: (args) => ({
      items: [{ urlId: `from-${(args.query as Record<string, unknown>).urlId}`, url: "https://site.test/from", anchors: ["Без текста"], placementGroup: "contextual", nofollowLinks: 0, statusCode: 200, sourceLine: 12 }],
      total: 1,
    }),
    list_link_donor_recommendations: (args) => [
      { urlId: `donor-${(args.query as Record<string, unknown>).urlId}`, url: "https://site.test/donor", title: "Donor", score: 80, reasons: ["Тот же URL-раздел", "Своя причина"] },
    ],
    ...handlers,
  });
}

const callsOf = (calls: RecordedCall[], name: string) => calls.filter((call) => call.name === name).map((call) => call.args);
const queriesOf = (calls: RecordedCall[], name: string) => callsOf(calls, name).map((args) => args.query as Record<string, unknown>);

async function openPagesTab() {
  fireEvent.click(await screen.findByRole("tab", { name: "Pages" }));
  return screen.findByTestId("pages-table");
}

// jsdom lays nothing out: the tree's scroller reports the size a browser would, and the select's
// list may scroll its chosen option into view.
beforeEach(() => {
  for (const [name, size] of [["clientHeight", 640], ["clientWidth", 390]] as const) {
    Object.defineProperty(HTMLElement.prototype, name, {
      configurable: true,
      get(this: HTMLElement) {
        return this.getAttribute("data-testid") === "url-tree" ? size : 0;
      },
    });
  }
  Element.prototype.scrollIntoView = () => undefined;
});
afterEach(() => {
  for (const name of ["clientHeight", "clientWidth"]) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  delete (Element.prototype as unknown as Record<string, unknown>).scrollIntoView;
});

// The finds wait for replies that a loaded machine may deliver late; no test here measures time.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20_000 });

describe("StructurePage: frame and tree", () => {
  it("says in the header how many pages the linking figures leave out unread, and only when there are any", async () => {
    mount({ get_internal_linking_summary: () => ({ ...linkingSummary, unreadPages: 5 }) });
    const tiles = await screen.findByTestId("structure-tiles");
    const header = tiles.parentElement as HTMLElement;
    expect(within(header).getByTestId("linking-unread-pages").textContent).toContain("Pages that could not be read: 5.");
    expect(within(header).getByTestId("linking-unread-pagerank")).toBeTruthy();
  });

  it("shows no unread notice for a scan whose pages were all read", async () => {
    mount({ get_internal_linking_summary: () => ({ ...linkingSummary, unreadPages: 0 }) });
    await screen.findByTestId("structure-tiles");
    expect(screen.queryByTestId("linking-unread")).toBeNull();
  });

  it("asks for an active project, and without a completed full scan says so and lists nothing", async () => {
    mountPage(<StructurePage />);
    await screen.findByText("Select an active project");
    const { calls } = mount({ get_internal_linking_summary: () => null });
    await screen.findByText("No completed scan");
    expect(screen.getByText("Run a full crawl with internal link collection enabled.")).toBeTruthy();
    expect(queriesOf(calls, "list_internal_linking_pages")).toEqual([]);
  });

  it("shows the header tiles and loads the root branch of the structure scan 100 at a time", async () => {
    const { calls } = mount();
    const tiles = await screen.findByTestId("structure-tiles");
    expect(within(tiles).getAllByRole("definition").map((tile) => tile.textContent)).toEqual(["72/100", formatInteger(1200), "4", "9", "1", "2", "3", "5"]);
    await screen.findByRole("treeitem", { name: /\/blog/ });
    expect(queriesOf(calls, "list_site_structure_nodes")).toEqual([{ scanId: "S1", parentNodeKey: "/", limit: 100 }]);
    const blog = screen.getByRole("treeitem", { name: /\/blog/ });
    expect(blog.getAttribute("aria-level")).toBe("1");
    expect(blog.getAttribute("aria-expanded")).toBe("false");
    expect(screen.getByRole("treeitem", { name: /\/shop/ }).hasAttribute("aria-expanded")).toBe(false);
  });

  it("loads a branch on its first expansion only, and Show more sends the branch's cursor", async () => {
    const { calls } = mount({
      list_site_structure_nodes: (args) => {
        const query = args.query as Record<string, unknown>;
        if (query.parentNodeKey === "/") return { items: [node("/blog", { childCount: 150 })], total: 1, nextCursor: null };
        if (!query.cursor) return { items: [node("/blog/a")], total: 2, nextCursor: "next-1" };
        return { items: [node("/blog/b")], total: 2, nextCursor: null };
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Expand section" }));
    await screen.findByRole("treeitem", { name: /\/blog\/a/ });
    expect(screen.getByRole("treeitem", { name: /^\/blog Title/ }).getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Show more" }));
    await screen.findByRole("treeitem", { name: /\/blog\/b/ });
    expect(screen.queryByRole("button", { name: "Show more" })).toBeNull();
    expect(queriesOf(calls, "list_site_structure_nodes").slice(1)).toEqual([
      { scanId: "S1", parentNodeKey: "/blog", limit: 100 },
      { scanId: "S1", parentNodeKey: "/blog", limit: 100, cursor: "next-1" },
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Collapse section" }));
    expect(screen.queryByRole("treeitem", { name: /\/blog\/a/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Expand section" }));
    await screen.findByRole("treeitem", { name: /\/blog\/b/ });
    expect(queriesOf(calls, "list_site_structure_nodes")).toHaveLength(3);
  });

  it("keeps a branch that failed to load collapsed and unknown, so a later expansion tries again", async () => {
    let failing = true;
    mount({
      list_site_structure_nodes: (args) => {
        const query = args.query as Record<string, unknown>;
        if (query.parentNodeKey === "/") return { items: [node("/blog", { childCount: 1 })], total: 1, nextCursor: null };
        if (failing) throw "Invalid structure cursor";
        return { items: [node("/blog/a")], total: 1, nextCursor: null };
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Expand section" }));
    expect((await screen.findByTestId("structure-error")).textContent).toContain("Invalid structure cursor");
    expect(screen.getByRole("treeitem", { name: /^\/blog Title/ }).getAttribute("aria-expanded")).toBe("false");
    failing = false;
    fireEvent.click(screen.getByRole("button", { name: "Expand section" }));
    await screen.findByRole("treeitem", { name: /\/blog\/a/ });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByTestId("structure-error")).toBeNull();
  });

  it("searches once after fast typing, shows results flat without chevrons, and clearing restores the tree", async () => {
    const { calls } = mount({ search_site_structure_nodes: () => [node("/blog/post", { childCount: 4 })] });
    await screen.findByRole("treeitem", { name: /\/blog/ });
    const field = screen.getByRole("textbox", { name: "Search URL tree" });
    for (const value of ["b", "bl", "blo", " blog "]) fireEvent.change(field, { target: { value } });
    const result = await screen.findByRole("treeitem", { name: /\/blog\/post/ });
    expect(result.getAttribute("aria-level")).toBe("2");
    expect(within(result).queryByRole("button")).toBeNull();
    expect(queriesOf(calls, "search_site_structure_nodes")).toEqual([{ scanId: "S1", query: "blog", limit: 50 }]);
    fireEvent.change(field, { target: { value: "" } });
    await screen.findByRole("treeitem", { name: /\/shop/ });
    expect(screen.queryByRole("treeitem", { name: /\/blog\/post/ })).toBeNull();
  });

  it("drops a search reply that arrives after the text changed, and says when nothing matched", async () => {
    const first = deferred<unknown>();
    let count = 0;
    mount({ search_site_structure_nodes: () => (++count === 1 ? first.promise : []) });
    await screen.findByRole("treeitem", { name: /\/blog/ });
    const field = screen.getByRole("textbox", { name: "Search URL tree" });
    fireEvent.change(field, { target: { value: "old" } });
    await waitFor(() => expect(count).toBe(1));
    fireEvent.change(field, { target: { value: "new" } });
    await screen.findByText("No matches found");
    await act(async () => first.resolve([node("/old")]));
    expect(screen.queryByRole("treeitem", { name: /\/old/ })).toBeNull();
  });

  it("asks the sections' metrics for the rows the tree shows and fills the Sections table", async () => {
    const { calls } = mount();
    const table = await screen.findByTestId("sections-table");
    await within(table).findAllByText("90");
    expect(queriesOf(calls, "list_internal_linking_sections").at(-1)).toEqual({ projectId: "p1", scanId: "L1", nodeKeys: ["/blog", "/shop"] });
    expect(within(table).getAllByText("-4")[0].className).toContain("text-red-600");
    fireEvent.click(within(table).getAllByRole("button", { name: "Pages" })[1]);
    await screen.findByTestId("pages-table");
    await waitFor(() => expect(queriesOf(calls, "list_internal_linking_pages").at(-1)?.nodeKey).toBe("/shop"));
    expect(screen.getByTestId("section-chip").textContent).toContain("/shop");
  });

  it("says under a section's counted pages how many of its pages were not read", async () => {
    mount({
      list_internal_linking_sections: (args) =>
        ((args.query as Record<string, unknown>).nodeKeys as string[]).map((nodeKey) => ({
          nodeKey, healthScore: 90, healthDelta: 0, eligiblePages: 7, unreadPages: nodeKey === "/blog" ? 3 : 0,
        })),
    });
    const table = await screen.findByTestId("sections-table");
    await within(table).findAllByText("90");
    const blog = table.querySelector('[data-section-key="/blog"]') as HTMLElement;
    expect(within(blog).getByTestId("section-unread").textContent).toBe("Not read, left out: 3");
    expect(table.querySelector('[data-section-key="/shop"] [data-testid="section-unread"]')).toBeNull();
  });

  it("says under a section's orphans how many pages may be linked from the unread ones", async () => {
    mount({
      list_internal_linking_sections: (args) =>
        ((args.query as Record<string, unknown>).nodeKeys as string[]).map((nodeKey) => ({
          nodeKey, healthScore: 90, healthDelta: 0, eligiblePages: 7, orphanPages: 0, unreadPages: 2,
          unknownLinkerPages: nodeKey === "/blog" ? 4 : 0,
        })),
    });
    const table = await screen.findByTestId("sections-table");
    await within(table).findAllByText("90");
    const blog = table.querySelector('[data-section-key="/blog"]') as HTMLElement;
    expect(within(blog).getByTestId("section-unknown-linkers").textContent).toBe("Linkers unknown: 4");
    expect(table.querySelector('[data-section-key="/shop"] [data-testid="section-unknown-linkers"]')).toBeNull();
  });
});

describe("StructurePage: pages list", () => {
  it("sends the filters, returns to offset 0 on each keystroke and keeps the page on a sort change", async () => {
    const { calls } = mount({ list_internal_linking_pages: () => ({ items: [pageRow("u1")], total: 120 }) });
    await openPagesTab();
    expect(screen.getByTestId("pages-range").textContent).toBe("1–50 of 120");
    expect(within(screen.getByTestId("pages-pager")).getAllByRole("button").map((button) => button.textContent)).toEqual(["", "1", "2", "3", ""]);
    expect(queriesOf(calls, "list_internal_linking_pages")[0]).toEqual({
      projectId: "p1", scanId: "L1", nodeKey: "/", search: "", sortBy: "url", sortDirection: "asc", limit: 50, offset: 0,
    });
    fireEvent.click(screen.getByRole("button", { name: "2" }));
    await waitFor(() => expect(queriesOf(calls, "list_internal_linking_pages").at(-1)?.offset).toBe(50));
    fireEvent.click(screen.getByRole("button", { name: "Depth" }));
    await waitFor(() => expect(queriesOf(calls, "list_internal_linking_pages").at(-1)).toMatchObject({ sortBy: "depth", sortDirection: "asc", offset: 50 }));
    fireEvent.click(screen.getByRole("button", { name: /^Depth/ }));
    await waitFor(() => expect(queriesOf(calls, "list_internal_linking_pages").at(-1)).toMatchObject({ sortDirection: "desc", offset: 50 }));
    const before = queriesOf(calls, "list_internal_linking_pages").length;
    const search = screen.getByRole("textbox", { name: "Search URL or title" });
    fireEvent.change(search, { target: { value: "a" } });
    fireEvent.change(search, { target: { value: "ab" } });
    await waitFor(() => expect(queriesOf(calls, "list_internal_linking_pages").length).toBe(before + 2));
    expect(queriesOf(calls, "list_internal_linking_pages").slice(before).map((query) => [query.search, query.offset])).toEqual([["a", 0], ["ab", 0]]);
  });

  it("applies only the newest list reply: a slow older one is dropped", async () => {
    const slow = deferred<unknown>();
    let count = 0;
    mount({
      list_internal_linking_pages: (args) =>
        ++count === 2 ? slow.promise : { items: [pageRow(`fresh-${(args.query as Record<string, unknown>).search}`)], total: 1 },
    });
    await openPagesTab();
    const search = screen.getByRole("textbox", { name: "Search URL or title" });
    fireEvent.change(search, { target: { value: "x" } });
    fireEvent.change(search, { target: { value: "xy" } });
    await screen.findByText("/p/fresh-xy");
    await act(async () => slow.resolve({ items: [pageRow("stale")], total: 1 }));
    expect(screen.queryByText("/p/stale")).toBeNull();
    expect(screen.getByText("/p/fresh-xy")).toBeTruthy();
  });

  it("badges priorities and diagnostics and shows the weight with four decimals", async () => {
    mount({
      list_internal_linking_pages: () => ({
        items: [pageRow("k", { priority: "normal", autoPriority: "key", diagnostic: "orphan" }), pageRow("i", { priority: "important", statusCode: 404, title: "" })],
        total: 2,
      }),
    });
    const table = await openPagesTab();
    const [first, second] = within(table).getAllByRole("row").slice(1);
    expect(first.textContent).toContain("Key · auto");
    expect(first.textContent).toContain("No follow inlinks");
    expect(first.textContent).toContain("0.1235");
    expect(second.textContent).toContain("Important");
    expect(second.textContent).not.toContain("auto");
    expect(second.textContent).toContain("No title");
    expect(within(second).getByText("404").className).toContain("red");
  });
});

describe("StructurePage: page analysis", () => {
  it("opens a row's analysis with its tab, translates the conclusion and the empty anchor, and closes on Escape", async () => {
    const { calls } = mount();
    const table = await openPagesTab();
    fireEvent.click(within(table).getByText("/p/u1"));
    const drawer = await screen.findByTestId("analysis-drawer");
    await within(drawer).findByText(/There are fewer contextual donors than recommended/);
    expect(within(drawer).getByText("No anchor text")).toBeTruthy();
    expect(queriesOf(calls, "list_internal_linking_relations")).toEqual([{ scanId: "L1", urlId: "u1", direction: "incoming", limit: 200, offset: 0 }]);
    fireEvent.keyDown(drawer, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("analysis-drawer")).toBeNull());
  });

  it("keeps the Donors tab for another row and loads that row's donors, with their reasons translated", async () => {
    const { calls } = mount();
    const table = await openPagesTab();
    fireEvent.click(within(table).getByText("/p/u1"));
    const drawer = await screen.findByTestId("analysis-drawer");
    fireEvent.click(await within(drawer).findByRole("tab", { name: "Donors" }));
    await within(drawer).findByText("Same URL section · Своя причина");
    fireEvent.keyDown(drawer, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("analysis-drawer")).toBeNull());
    fireEvent.click(within(table).getByText("/p/u2"));
    await screen.findByTestId("donors-table");
    expect(queriesOf(calls, "list_link_donor_recommendations").map((query) => query.urlId)).toEqual(["u1", "u2"]);
    expect(queriesOf(calls, "list_internal_linking_relations").map((query) => query.urlId)).toEqual(["u1"]);
  });

  it("shows the analysis of the row clicked last when an earlier one answers later", async () => {
    const slow = deferred<unknown>();
    mount({
      get_internal_linking_page: (args) => {
        const urlId = (args.query as Record<string, unknown>).urlId as string;
        return urlId === "u1" ? slow.promise : { page: pageRow(urlId), explanation: "" };
      },
    });
    const table = await openPagesTab();
    fireEvent.click(within(table).getByText("/p/u1"));
    await screen.findByTestId("analysis-drawer");
    fireEvent.click(within(table).getByText("/p/u2"), {});
    const drawer = await screen.findByTestId("analysis-drawer");
    await within(drawer).findByText(urlText("https://site.test/p/u2"));
    await act(async () => slow.resolve({ page: pageRow("u1"), explanation: "" }));
    expect(within(drawer).queryByText(urlText("https://site.test/p/u1"))).toBeNull();
  });

  it("applies only the newest tab's reply: a slow Outgoing reply does not replace the Anchors shown after it", async () => {
    const slow = deferred<unknown>();
    mount({
      list_internal_linking_relations: (args) => {
        const query = args.query as Record<string, unknown>;
        if (query.direction === "outgoing") return slow.promise;
        return { items: [{ urlId: "in-1", url: "https://site.test/incoming-page", anchors: ["Read more"], placementGroup: "sitewide", nofollowLinks: 1, sourceLine: 0 }], total: 1 };
      },
    });
    const table = await openPagesTab();
    fireEvent.click(within(table).getByText("/p/u1"));
    const drawer = await screen.findByTestId("analysis-drawer");
    await within(drawer).findByText("Nofollow");
    fireEvent.click(within(drawer).getByRole("tab", { name: "Outgoing" }));
    fireEvent.click(within(drawer).getByRole("tab", { name: "Anchors" }));
    const anchors = await within(drawer).findByTestId("relations-table");
    expect(anchors.getAttribute("data-tab")).toBe("anchors");
    await within(anchors).findByText("Read more");
    await act(async () => slow.resolve({ items: [{ urlId: "out-1", url: "https://site.test/outgoing-page", anchors: [] }], total: 1 }));
    expect(within(drawer).queryByText("/outgoing-page")).toBeNull();
    expect(within(drawer).getByText("/incoming-page")).toBeTruthy();
    expect(within(drawer).getByText("—")).toBeTruthy();
  });

  it("stores a priority and reloads the list; a failed change shows in the error toast", async () => {
    let failing = false;
    const { calls } = mount({
      update_internal_linking_priority: () => {
        if (failing) throw "Invalid linking priority";
        return null;
      },
    });
    const table = await openPagesTab();
    fireEvent.click(within(table).getByText("/p/u1"));
    const drawer = await screen.findByTestId("analysis-drawer");
    const before = queriesOf(calls, "list_internal_linking_pages").length;
    const select = await within(drawer).findByRole("combobox", { name: "Page priority" });
    fireEvent.click(select);
    fireEvent.click(await screen.findByRole("option", { name: "Key" }));
    await waitFor(() => expect(callsOf(calls, "update_internal_linking_priority")).toHaveLength(1));
    expect(callsOf(calls, "update_internal_linking_priority")[0]).toEqual({ input: { projectId: "p1", normalizedUrl: "https://site.test/p/u1", priority: "key" } });
    await waitFor(() => expect(queriesOf(calls, "list_internal_linking_pages").length).toBe(before + 1));
    expect(select.textContent).toBe("Key");
    failing = true;
    fireEvent.click(select);
    fireEvent.click(await screen.findByRole("option", { name: "Important" }));
    expect((await screen.findByTestId("structure-error")).textContent).toContain("Invalid linking priority");
    expect(select.textContent).toBe("Key");
  });
});

describe("StructurePage: thresholds and export", () => {
  it("saves the draft, shows the core's clamped value and reloads the list; a failed save stays open with the toast", async () => {
    let failing = false;
    const { calls } = mount({
      update_internal_linking_settings: (args) => {
        if (failing) throw "database is locked";
        const input = args.input as Record<string, number>;
        return { minContextualDonors: Math.max(1, input.minContextualDonors), maxRecommendedDepth: input.maxRecommendedDepth };
      },
    });
    await openPagesTab();
    fireEvent.click(screen.getByRole("button", { name: "Configure analysis thresholds" }));
    let dialog = await screen.findByTestId("thresholds-dialog");
    fireEvent.change(within(dialog).getByRole("spinbutton", { name: "Minimum contextual donors" }), { target: { value: "" } });
    const before = queriesOf(calls, "list_internal_linking_pages").length;
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByTestId("thresholds-dialog")).toBeNull());
    expect(callsOf(calls, "update_internal_linking_settings")[0]).toEqual({ input: { projectId: "p1", minContextualDonors: 0, maxRecommendedDepth: 3 } });
    await waitFor(() => expect(queriesOf(calls, "list_internal_linking_pages").length).toBe(before + 1));
    fireEvent.click(screen.getByRole("button", { name: "Configure analysis thresholds" }));
    dialog = await screen.findByTestId("thresholds-dialog");
    expect((within(dialog).getByRole("spinbutton", { name: "Minimum contextual donors" }) as HTMLInputElement).value).toBe("1");
    failing = true;
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect((await screen.findByTestId("structure-error")).textContent).toContain("database is locked");
    expect(screen.getByTestId("thresholds-dialog")).toBeTruthy();
  });

  it("exports the current view in the chosen format and columns, then opens the file", async () => {
    const { calls } = mount({
      export_internal_linking_pages_with_options: () => ({ filePath: "/exports/linking.csv", fileName: "linking.csv", rowCount: 2 }),
    });
    await openPagesTab();
    fireEvent.change(screen.getByRole("textbox", { name: "Search URL or title" }), { target: { value: "shoe" } });
    fireEvent.click(screen.getByRole("button", { name: "Export current view" }));
    const dialog = await screen.findByTestId("export-dialog");
    await waitFor(() => expect(within(dialog).getByRole("button", { name: "Export XLSX" }).hasAttribute("disabled")).toBe(false));
    fireEvent.click(within(dialog).getByRole("button", { name: /CSV/ }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Basic" }));
    expect(within(dialog).getByTestId("export-selected").textContent).toBe("Selected: 3");
    fireEvent.click(within(dialog).getByRole("button", { name: "Export CSV" }));
    await waitFor(() => expect(screen.queryByTestId("export-dialog")).toBeNull());
    const [sent] = callsOf(calls, "export_internal_linking_pages_with_options");
    expect(sent).toEqual({
      query: { projectId: "p1", scanId: "L1", nodeKey: "/", search: "shoe", sortBy: "url", sortDirection: "asc" },
      options: { format: "csv", columns: ["url", "title", "http"], language: "en" },
    });
    expect(callsOf(calls, "open_export_file")).toEqual([{ filePath: "/exports/linking.csv" }]);
  });

  it("disables the export of an empty view", async () => {
    mount({ list_internal_linking_pages: () => ({ items: [], total: 0 }) });
    fireEvent.click(await screen.findByRole("tab", { name: "Pages" }));
    await screen.findByText("No pages in this view");
    expect(screen.getByTestId("pages-range").textContent).toBe("0 URLs");
    fireEvent.click(screen.getByRole("button", { name: "Export current view" }));
    const dialog = await screen.findByTestId("export-dialog");
    expect(within(dialog).getByRole("button", { name: "Export XLSX" }).hasAttribute("disabled")).toBe(true);
  });
});
