import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../bridge/types";
import { deferred, settle } from "../test/fakeBridge";
import { mountPage } from "../test/mountPage";
import ProjectsPage from "./ProjectsPage";

const project = (id: string, fields: Partial<Project> = {}): Project => ({
  id,
  name: `Site ${id}`,
  startUrl: `https://${id}.test/`,
  domain: `${id}.test`,
  issuesCount: 0,
  healthScore: null,
  lastScanStatus: null,
  ...fields,
});

const page = () => <ProjectsPage onCreateProject={() => undefined} onOpenProject={() => undefined} onOpenUrlOverview={() => undefined} />;

const listed = (items: Project[]) => () => ({ items, total: items.length, tags: [] });
const queries = (calls: { name: string; args: Record<string, unknown> }[]) =>
  calls.filter((call) => call.name === "list_projects").map((call) => call.args.query);
const rowIds = () => Array.from(document.querySelectorAll("[data-project-row]")).map((row) => row.getAttribute("data-project-row"));
const rowOf = (id: string) => document.querySelector(`[data-project-row="${id}"]`) as HTMLElement;

afterEach(() => vi.useRealTimers());

describe("ProjectsPage list", () => {
  it("the first visit asks for the list sorted by name ascending and nothing else", async () => {
    const { calls } = mountPage(page(), { list_projects: listed([project("a")]) });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    expect(queries(calls).length).toBeGreaterThan(0);
    for (const query of queries(calls)) expect(query).toEqual({ sortBy: "name", sortDirection: "asc" });
  });

  it("Health sorts descending, a second click ascending; Project then sorts by name descending", async () => {
    const { calls } = mountPage(page(), { list_projects: listed([project("a")]) });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    const header = (label: string) => screen.getByRole("button", { name: label });
    fireEvent.click(header("Health"));
    await waitFor(() => expect(queries(calls).at(-1)).toEqual({ sortBy: "healthScore", sortDirection: "desc" }));
    expect(document.querySelector('[data-sort="healthScore"]')?.getAttribute("aria-sort")).toBe("descending");
    expect(document.querySelector('[data-sort="name"]')?.getAttribute("aria-sort")).toBe("none");
    fireEvent.click(header("Health"));
    await waitFor(() => expect(queries(calls).at(-1)).toEqual({ sortBy: "healthScore", sortDirection: "asc" }));
    fireEvent.click(header("Project"));
    await waitFor(() => expect(queries(calls).at(-1)).toEqual({ sortBy: "name", sortDirection: "desc" }));
  });

  it("typing abc fast ends with the rows for abc even when the answer for ab arrives last", async () => {
    const slowAb = deferred<unknown>();
    const { calls } = mountPage(page(), {
      list_projects: (args) => {
        const search = (args.query as { search?: string }).search;
        if (search === "ab") return slowAb.promise;
        return listed(search ? [project(search)] : [project("x")])();
      },
    });
    await waitFor(() => expect(rowIds()).toEqual(["x"]));
    const box = screen.getByPlaceholderText("Search projects or URLs...");
    for (const text of ["a", "ab", "abc"]) fireEvent.change(box, { target: { value: text } });
    await waitFor(() => expect(rowIds()).toEqual(["abc"]));
    slowAb.resolve(listed([project("ab")])());
    await act(settle);
    expect(rowIds()).toEqual(["abc"]);
    // One load per keystroke, without a pause between them.
    expect(queries(calls).map((query) => (query as { search?: string }).search).filter(Boolean)).toEqual(["a", "ab", "abc"]);
  });

  it("while a crawl runs the list refreshes every 1.5 s quietly, keeping the rows in place, and stops when it ends", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let answer = [project("a", { healthScore: 10 }), project("b", { lastScanStatus: "running" })];
    const { calls } = mountPage(page(), { list_projects: () => listed(answer)() });
    await act(settle);
    expect(rowIds()).toEqual(["a", "b"]);
    const before = queries(calls).length;

    // The core now orders b first (its sort key changed); the rows stay where they are.
    answer = [project("b", { lastScanStatus: "running", lastScanTotalCrawled: 3, lastScanTotalDiscovered: 9 }), project("a")];
    await act(async () => vi.advanceTimersByTime(1500));
    expect(screen.queryByTestId("projects-skeleton")).toBeNull();
    await act(settle);
    expect(queries(calls).length).toBe(before + 1);
    expect(rowIds()).toEqual(["a", "b"]);
    expect(within(rowOf("b")).getByText("3/9")).toBeTruthy();

    answer = [project("b", { lastScanStatus: "completed" }), project("a")];
    await act(async () => vi.advanceTimersByTime(1500));
    await act(settle);
    expect(queries(calls).length).toBe(before + 2);
    await act(async () => vi.advanceTimersByTime(6000));
    await act(settle);
    expect(queries(calls).length).toBe(before + 2);
  });

  it("the workspace's own list arriving after the page's reloads the rows without a skeleton over them", async () => {
    const workspaceList = deferred<unknown>();
    const reload = deferred<unknown>();
    const answers = [listed([project("a"), project("b")])(), workspaceList.promise, reload.promise];
    // The page asks first, the workspace's provider second; the page's reload after it is third.
    const { calls } = mountPage(page(), { list_projects: () => answers.shift() });
    await waitFor(() => expect(rowIds()).toEqual(["a", "b"]));
    workspaceList.resolve(listed([project("a"), project("b"), project("c")])());
    await waitFor(() => expect(queries(calls)).toHaveLength(3));
    await act(settle);
    expect(screen.queryByTestId("projects-skeleton")).toBeNull();
    expect(rowIds()).toEqual(["a", "b"]);
    reload.resolve(listed([project("a"), project("b"), project("c")])());
    await waitFor(() => expect(rowIds()).toEqual(["a", "b", "c"]));
  });

  it("a refresh that overtakes the first load of a new sort shows the rows in the new order", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const running = project("b", { lastScanStatus: "running", issuesCount: 0 });
    const done = project("a", { issuesCount: 5 });
    const held = deferred<unknown>();
    const { calls } = mountPage(page(), {
      list_projects: (args) => {
        const query = args.query as { sortBy?: string; sortDirection?: string };
        if (query.sortBy !== "issuesCount") return listed([done, running])();
        const items = query.sortDirection === "asc" ? [running, done] : [done, running];
        // The first load of the ascending sort answers late; the refresh behind it at once.
        const ascending = queries(calls).filter((sent) => JSON.stringify(sent) === JSON.stringify(query));
        if (query.sortDirection === "asc" && ascending.length === 1) return held.promise;
        return listed(items)();
      },
    });
    await act(settle);
    const issues = () => screen.getByRole("button", { name: "Issues" });
    fireEvent.click(issues());
    await act(settle);
    expect(rowIds()).toEqual(["a", "b"]);
    fireEvent.click(issues());
    await act(settle);
    expect(screen.getByTestId("projects-skeleton")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1500));
    await act(settle);
    expect(queries(calls).at(-1)).toEqual({ sortBy: "issuesCount", sortDirection: "asc" });
    expect(rowIds()).toEqual(["b", "a"]);
    // Later refreshes of the same sort keep the rows where they now stand.
    held.resolve(listed([running, done])());
    await act(settle);
    expect(rowIds()).toEqual(["b", "a"]);
  });

  it("a failed load shows the core's text and keeps the rows; the next load clears it", async () => {
    let fail = false;
    mountPage(page(), {
      list_projects: () => {
        if (fail) throw "database is locked";
        return listed([project("a")])();
      },
    });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Issues" }));
    await waitFor(() => expect(screen.getByTestId("projects-error").textContent).toBe("database is locked"));
    expect(rowIds()).toEqual(["a"]);
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Issues" }));
    await waitFor(() => expect(screen.queryByTestId("projects-error")).toBeNull());
  });
});

describe("ProjectsPage figures and cells", () => {
  it.each<[string, Project[], string, string]>([
    ["scores 80 and 79 average to 80 % in green", [project("a", { healthScore: 80 }), project("b", { healthScore: 79 })], "80%", "good"],
    ["scores 50 and 40 average to 45 % in red", [project("a", { healthScore: 50 }), project("b", { healthScore: 40 })], "45%", "bad"],
  ])("%s", async (_case, items, shown, tone) => {
    mountPage(page(), { list_projects: listed(items) });
    await waitFor(() => expect(rowIds()).toHaveLength(2));
    const figure = screen.getByTestId("figure-health");
    expect(figure.querySelector("[data-value]")?.textContent).toBe(shown);
    expect(figure.getAttribute("data-tone")).toBe(tone);
  });

  it.each<[string, Partial<Project>, string, string]>([
    // Issues per URL with the English decimal point, as the dashboard writes its density.
    ["7 issues over 20 crawled URLs", { issuesCount: 7, lastScanTotalCrawled: 20, lastScanStatus: "completed" }, "issues", "0.4 / URL"],
    ["a resource audit with 3 of 200 checked", { lastScanStatus: "running", lastScanPhase: "resource_audit", lastScanResourceChecked: 3, lastScanResourceTotal: 200 }, "lastScan", "3/200"],
    ["a running crawl with nothing discovered", { lastScanStatus: "running", lastScanPhase: "crawling" }, "lastScan", "0/0"],
    ["a never-scanned project", {}, "lastScan", "Never"],
    ["no score", {}, "health", "No score"],
  ])("%s", async (_case, fields, cell, text) => {
    mountPage(page(), { list_projects: listed([project("a", fields)]) });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    expect(rowOf("a").querySelector(`[data-cell="${cell}"]`)?.textContent).toContain(text);
  });

  it("the resource audit bar of 3 of 200 is 4 % wide and 0 discovered gives the moving stripe", async () => {
    mountPage(page(), {
      list_projects: listed([
        project("a", { lastScanStatus: "running", lastScanPhase: "resource_audit", lastScanResourceChecked: 3, lastScanResourceTotal: 200 }),
        project("b", { lastScanStatus: "running" }),
      ]),
    });
    await waitFor(() => expect(rowIds()).toHaveLength(2));
    expect(rowOf("a").querySelector("[data-bar]")?.getAttribute("style")).toContain("width: 4%");
    expect(rowOf("b").querySelector("[data-bar]")?.getAttribute("data-bar")).toBe("stripe");
  });

  it.each<[string, string | null, string[]]>([
    ["an idle project can be started", null, ["Start crawl"]],
    ["a running project can be paused or cancelled", "running", ["Pause crawl", "Cancel crawl"]],
    ["a paused project can be continued or cancelled", "paused", ["Continue crawl", "Cancel crawl"]],
    ["a failed project continues from the saved queue", "failed", ["Continue from saved queue"]],
  ])("%s", async (_case, lastScanStatus, labels) => {
    mountPage(page(), { list_projects: listed([project("a", { lastScanStatus })]) });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    const buttons = Array.from(rowOf("a").querySelectorAll("[data-action=crawl], [data-action=cancel]"));
    expect(buttons.map((button) => button.getAttribute("aria-label"))).toEqual(labels);
  });
});

describe("a failed scan's error", () => {
  it("the status of a scan that robots.txt kept from the site says why, with the crawl's own text", async () => {
    // The tooltip's placement measures its trigger, which the test document cannot.
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    const error = "robots.txt of http://a.test answered 500, so the site may not be crawled now; nothing was crawled";
    mountPage(page(), { list_projects: listed([project("a", { lastScanStatus: "failed", lastScanError: error })]) });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    const status = rowOf("a").querySelector("button.cursor-help") as HTMLButtonElement;
    expect(status.textContent).toBe("Failed");
    fireEvent.focus(status);
    const [tooltip] = await screen.findAllByTestId("scan-error-tooltip");
    expect(tooltip.textContent).toContain("The site did not serve its robots.txt");
    expect(tooltip.textContent).toContain("you can continue the crawl");
    expect(tooltip.textContent).toContain(`Error text: ${error}`);
    vi.unstubAllGlobals();
  });

  it("the status of a scan whose start page could not be read says so, without offering to continue it", async () => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    const error = "The start page could not be read (parse_failed: the parse helper ended by signal 9 (SIGKILL)), so no other page was found";
    mountPage(page(), { list_projects: listed([project("a", { lastScanStatus: "failed", lastScanError: error })]) });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    const status = rowOf("a").querySelector("button.cursor-help") as HTMLButtonElement;
    fireEvent.focus(status);
    const [tooltip] = await screen.findAllByTestId("scan-error-tooltip");
    expect(tooltip.textContent).toContain("The start page was fetched, but its HTML was not read");
    expect(tooltip.textContent).not.toContain("you can continue the crawl");
    expect(tooltip.textContent).toContain(`Error text: ${error}`);
    vi.unstubAllGlobals();
  });
});

describe("ProjectsPage of a latest scan that read no page", () => {
  const noPageRead = "None of the 5 pages fetched could be read: parser_stopped: the parse helper used no CPU time for 120000 ms and gave no answer";
  it.each<["en" | "ru", string, string]>([
    ["en", "The latest scan read no page", "The pages were fetched, but the HTML of none of them was read"],
    ["ru", "Последний скан не прочитал ни одной страницы", "Страницы загружены, но HTML ни одной из них не прочитан"],
  ])("in %s, says so where the score stood, leaves the earlier score out of the average, and explains the scan", async (language, said, explained) => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    // A database of an earlier version may still hold the score of the scan before.
    const items = [
      project("a", { lastScanStatus: "failed", lastScanError: noPageRead, healthScore: 91, issuesCount: 5 }),
      project("b", { lastScanStatus: "completed", healthScore: 40 }),
    ];
    mountPage(page(), { list_projects: listed(items) }, language);
    await waitFor(() => expect(rowIds()).toEqual(["a", "b"]));
    const health = rowOf("a").querySelector('[data-cell="health"]') as HTMLElement;
    expect(health.textContent).toBe(said);
    expect(health.textContent).not.toContain("91");
    expect((rowOf("b").querySelector('[data-cell="health"]') as HTMLElement).textContent).toContain("40%");
    fireEvent.focus(rowOf("a").querySelector("button.cursor-help") as HTMLButtonElement);
    const [tooltip] = await screen.findAllByTestId("scan-error-tooltip");
    expect(tooltip.textContent).toContain(explained);
    expect(tooltip.textContent).toContain(noPageRead);
    vi.unstubAllGlobals();
  });
});

describe("ProjectsPage actions", () => {
  async function openMenu(fields: Partial<Project>, handlers = {}) {
    const bridge = mountPage(page(), { list_projects: listed([project("a", fields)]), ...handlers });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    const button = rowOf("a").querySelector("[data-action=menu]") as HTMLButtonElement;
    fireEvent.click(button);
    const menu = await screen.findByRole("menu");
    return { ...bridge, button, menu, item: (id: string) => menu.querySelector(`[data-item="${id}"]`) as HTMLButtonElement };
  }

  it.each<[string, Partial<Project>, boolean]>([
    ["a running project", { lastScanStatus: "running" }, true],
    ["a pending project", { lastScanStatus: "pending" }, true],
    ["an archived project", { archivedAt: "2026-01-01T00:00:00Z" }, true],
    ["a completed project", { lastScanStatus: "completed" }, false],
  ])("archive is disabled for %s: %s", async (_case, fields, disabled) => {
    const { item } = await openMenu(fields);
    expect(item("archiveProject").disabled).toBe(disabled);
  });

  it("the menu focuses its first item, wraps with Up and Down, goes to the ends with Home and End, and Escape gives the focus back", async () => {
    const { button, menu, item } = await openMenu({ lastScanStatus: "running" });
    expect(document.activeElement).toBe(item("openAudit"));
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    expect(document.activeElement).toBe(item("deleteProject"));
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement).toBe(item("openAudit"));
    fireEvent.keyDown(menu, { key: "End" });
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    // The disabled archive item is skipped.
    expect(document.activeElement).toBe(item("backupProject"));
    fireEvent.keyDown(menu, { key: "Home" });
    expect(document.activeElement).toBe(item("openAudit"));
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("Tab, a press outside and a second click on the button close the menu", async () => {
    const { menu, button } = await openMenu({});
    fireEvent.keyDown(menu, { key: "Tab" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    await screen.findByRole("menu");
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    await screen.findByRole("menu");
    fireEvent.click(button);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("a failed delete keeps its dialog open with the core's text", async () => {
    const { item, names } = await openMenu({}, {
      delete_project: () => {
        throw "FOREIGN KEY constraint failed";
      },
    });
    fireEvent.click(item("deleteProject"));
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(within(dialog).getByRole("alert").textContent).toBe("FOREIGN KEY constraint failed"));
    expect(screen.getByRole("dialog")).toBe(dialog);
    expect(names()).toContain("delete_project");
  });

  it("a refused archive shows in the page's notice and the dialog closes", async () => {
    const { item } = await openMenu({}, {
      archive_project: () => {
        throw "Project cannot be archived while a scan is running.";
      },
    });
    fireEvent.click(item("archiveProject"));
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Archive" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByTestId("projects-error").textContent).toBe("Project cannot be archived while a scan is running.");
  });

  it("a backup names the written file and does not reload the list", async () => {
    const { item, calls } = await openMenu({}, { export_project_backup: () => ({ fileName: "project-backup-site-a.json" }) });
    const loads = queries(calls).length;
    fireEvent.click(item("backupProject"));
    await waitFor(() => expect(screen.getByTestId("projects-success").textContent).toBe("Project backup exported: project-backup-site-a.json"));
    expect(queries(calls).length).toBe(loads);
  });

  it("clean-up asks the core to keep 30 days and reports what it removed", async () => {
    const { calls } = mountPage(page(), {
      list_projects: listed([project("a")]),
      run_database_cleanup: () => ({ affectedProjects: 2, archivedScansDeleted: 5, vacuumed: true }),
    });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    fireEvent.click(screen.getByRole("button", { name: "Clean up archived" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Cleanup" }));
    await waitFor(() => expect(screen.getByTestId("projects-success").textContent).toBe("Cleanup removed 2 archived projects and 5 scans."));
    expect(calls.find((call) => call.name === "run_database_cleanup")?.args).toEqual({ retentionDays: 30 });
  });

  it("Cancel on a running row asks first, then cancels and refreshes the list and the workspace", async () => {
    let status = "running";
    const { calls } = mountPage(page(), {
      list_projects: () => listed([project("a", { lastScanStatus: status })])(),
      cancel_crawl: () => {
        status = "cancelled";
        return { scanId: "s1", status: "cancelled" };
      },
    });
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    const loads = queries(calls).length;
    fireEvent.click(rowOf("a").querySelector("[data-action=cancel]")!);
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel crawl" }));
    await waitFor(() => expect(rowOf("a").querySelector("[data-action=cancel]")).toBeNull());
    expect(calls.find((call) => call.name === "cancel_crawl")?.args).toEqual({ projectId: "a" });
    // The page's quiet refresh and the workspace's own list.
    expect(queries(calls).length).toBeGreaterThanOrEqual(loads + 2);
  });

  it("a refused crawl start shows the core's text, and the start of a paused row is a resume", async () => {
    const { calls } = mountPage(page(), {
      list_projects: listed([project("a"), project("b", { lastScanStatus: "paused" })]),
      start_crawl: () => {
        throw "Project not found";
      },
      resume_crawl: () => ({ scanId: "s1", status: "running" }),
    });
    await waitFor(() => expect(rowIds()).toHaveLength(2));
    fireEvent.click(rowOf("a").querySelector("[data-action=crawl]")!);
    await waitFor(() => expect(screen.getByTestId("projects-error").textContent).toBe("Project not found"));
    fireEvent.click(rowOf("b").querySelector("[data-action=crawl]")!);
    await waitFor(() => expect(calls.some((call) => call.name === "resume_crawl" && call.args.projectId === "b")).toBe(true));
    // The wrapper logs around the command.
    const logs = calls.filter((call) => call.name === "write_crawl_log").map((call) => call.args.message);
    expect(logs).toContain("startCrawl wrapper rejected projectId=a error=Project not found");
    expect(logs).toContain("resumeCrawl wrapper resolved projectId=b scanId=s1 status=running");
  });
});
