import { act, configure, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fakeBridge";
import { mountPage } from "../test/mountPage";
import ResourcesPage from "./ResourcesPage";
import { urlText } from "../test/urlText";

const projects = { items: [{ id: "p1", name: "Site", startUrl: "https://site.test/", domain: "site.test" }], total: 1, tags: [] };
const overview = {
  scanId: "s1",
  totalResources: 12,
  totalBytes: 3 * 1_048_576,
  brokenCount: 2,
  heavyCount: 1,
  totalsByType: [{ key: "image", count: 7, totalBytes: 2048 }],
  totalsByScope: [
    { key: "internal", count: 9, totalBytes: 1 },
    { key: "external", count: 3, totalBytes: 1 },
  ],
  categoryBreakdowns: [{ key: "image", count: 7, totalBytes: 2048, brokenCount: 1, heavyCount: 0, externalCount: 2 }],
  statusGroups: { success: 8, redirect: 1, clientError: 2, serverError: 0, error: 1, total: 12 },
};
const resource = (id: string, changes: Record<string, unknown> = {}) => ({
  id,
  normalizedResourceUrl: `https://site.test/${id}.png`,
  scope: "internal",
  statusCode: 200,
  error: null,
  contentType: "image/png",
  contentLength: 1536,
  sourcePagesCount: 1,
  imageAltMissing: 1,
  imageAltTotal: 4,
  ...changes,
});

function mount(routePath: string, handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const navigated: string[] = [];
  const mounted = mountPage(<ResourcesPage routePath={routePath} onNavigate={(path) => navigated.push(path)} />, {
    list_projects: () => projects,
    get_scan_summary: () => ({ id: "s1", projectId: "p1", status: "completed" }),
    get_resource_overview: () => overview,
    list_scan_resources: (args) => ({ items: [resource("a")], total: 1, limit: (args.query as { limit: number }).limit, offset: 0 }),
    ...handlers,
  });
  return { ...mounted, navigated };
}

const queries = (calls: { name: string; args: Record<string, unknown> }[]) =>
  calls.filter((call) => call.name === "list_scan_resources").map((call) => call.args.query as Record<string, unknown>);

// The finds wait for replies that a loaded machine may deliver late; no test here measures time.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20_000 });

describe("ResourcesPage", () => {
  it("says so without a project, and without a scan", async () => {
    mount("/resources", { list_projects: () => ({ items: [], total: 0, tags: [] }) });
    await screen.findByText("No active project selected");
    const other = mount("/resources/css", { get_scan_summary: () => null });
    await screen.findByText("No scan has been run yet");
    expect(queries(other.calls)).toEqual([]);
  });

  it("shows the overview's tiles, types, status groups and scopes, and a type navigates to its list", async () => {
    const { navigated, calls } = mount("/resources");
    const tiles = await screen.findByTestId("resource-tiles");
    await within(tiles).findByText("12");
    expect(within(tiles).getAllByRole("definition").map((tile) => tile.textContent)).toEqual(["12", "3.0 MB", "2", "1", "3"]);
    expect(calls.find((call) => call.name === "get_resource_overview")?.args).toEqual({ projectId: "p1" });
    expect(queries(calls)).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: /^Images/ }));
    expect(navigated).toEqual(["/resources/images"]);
    expect(screen.getByRole("button", { name: /^Images/ }).textContent).toContain("2.0 KB");
  });

  it("lists a category with its breakdown in the tiles, sorts by size twice for descending, and shows Missing alt on images only", async () => {
    const { calls } = mount("/resources/images");
    await screen.findByText(urlText("https://site.test/a.png"));
    expect(queries(calls)[0]).toMatchObject({ scanId: "s1", category: "image", scope: "all", search: "", sortBy: "url", sortDirection: "asc", limit: 50, offset: 0 });
    const tiles = screen.getByTestId("resource-tiles");
    await within(tiles).findByText("7");
    expect(within(tiles).getAllByRole("definition").map((tile) => tile.textContent)).toEqual(["7", "2.0 KB", "1", "0", "2"]);
    expect(screen.getByRole("columnheader", { name: /Missing alt/ })).toBeTruthy();
    expect(screen.getByText("1 / 4")).toBeTruthy();
    expect(screen.getByText("1.5 KB")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Size" }));
    fireEvent.click(screen.getByRole("button", { name: "Size" }));
    await act(async () => {});
    expect(queries(calls).slice(-2).map((query) => [query.sortBy, query.sortDirection])).toEqual([
      ["contentLength", "asc"],
      ["contentLength", "desc"],
    ]);
  });

  it("shows 0 / 0 and one disabled page button with nothing listed, and no Missing alt outside images", async () => {
    mount("/resources/javascript", { list_scan_resources: () => ({ items: [], total: 0, limit: 50, offset: 0 }) });
    await screen.findByText("No resources in this view.");
    expect(screen.getByTestId("resource-range").textContent).toBe("0 / 0");
    const buttons = within(screen.getByTestId("resource-pages")).getAllByRole("button");
    expect(buttons.map((button) => [button.textContent, (button as HTMLButtonElement).disabled])).toEqual([["1", true]]);
    expect(screen.queryByRole("columnheader", { name: /Missing alt/ })).toBeNull();
  });

  it("applies only the newest list reply, typed search sending one query per keystroke", async () => {
    const slow = deferred<unknown>();
    const { calls } = mount("/resources/css", {
      list_scan_resources: (args) => {
        const search = (args.query as { search: string }).search;
        if (search === "a") return slow.promise;
        return { items: [resource(search || "first")], total: 1, limit: 50, offset: 0 };
      },
    });
    await screen.findByText(urlText("https://site.test/first.png"));
    const field = screen.getByRole("textbox", { name: "Search URL, Content-Type or source page..." });
    fireEvent.change(field, { target: { value: "a" } });
    fireEvent.change(field, { target: { value: "ab" } });
    await screen.findByText(urlText("https://site.test/ab.png"));
    await act(async () => slow.resolve({ items: [resource("stale")], total: 1, limit: 50, offset: 0 }));
    expect(screen.queryByText(urlText("https://site.test/stale.png"))).toBeNull();
    expect(queries(calls).map((query) => query.search)).toEqual(["", "a", "ab"]);
  });

  it("keeps the last rows beside a list failure, and shows an overview failure above the list", async () => {
    let fail = false;
    mount("/resources/css", {
      get_resource_overview: () => {
        throw "Overview failed.";
      },
      list_scan_resources: () => {
        if (fail) throw "List failed.";
        return { items: [resource("kept")], total: 1, limit: 50, offset: 0 };
      },
    });
    await screen.findByText(urlText("https://site.test/kept.png"));
    expect((await screen.findByText("Overview failed.")).getAttribute("role")).toBe("alert");
    fail = true;
    fireEvent.change(screen.getByRole("textbox", { name: "Search URL, Content-Type or source page..." }), { target: { value: "x" } });
    await screen.findByText("List failed.");
    expect(screen.getByText(urlText("https://site.test/kept.png"))).toBeTruthy();
  });

  it("lists a resource's source pages and opens a page's source at its line", async () => {
    const source = deferred<unknown>();
    const { calls } = mount("/resources/images", {
      list_resource_source_pages: () => [
        { sourceUrlId: "u1", sourceUrl: "https://site.test/page", sourceTitle: "Page", statusCode: 200, domOrder: 1, sourceLine: 40 },
        { sourceUrlId: "u2", sourceUrl: "https://site.test/other", sourceTitle: null, statusCode: 404, domOrder: 1, sourceLine: 0 },
      ],
      get_page_source: () => source.promise,
    });
    await screen.findByText(urlText("https://site.test/a.png"));
    fireEvent.click(screen.getByRole("button", { name: "Show pages containing this resource: 1" }));
    const dialog = await screen.findByTestId("source-pages-dialog");
    await within(dialog).findByText(urlText("https://site.test/page"));
    expect(calls.find((call) => call.name === "list_resource_source_pages")?.args).toEqual({
      scanId: "s1",
      normalizedResourceUrl: "https://site.test/a.png",
    });
    expect(within(dialog).getByText("-")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Open source code at line 40" }));
    expect(calls.find((call) => call.name === "get_page_source")?.args).toEqual({ url: "https://site.test/page", target: null });
    // The viewer is modal: the dialog behind it is hidden from the accessibility tree meanwhile.
    expect((within(dialog).getByRole("button", { name: "Open source code at line 40", hidden: true }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("page-source-viewer").textContent).toContain("Loading source code...");
  });
});
