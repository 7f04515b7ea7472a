import { act, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { ACTIVE_PROJECT_STORAGE_KEY } from "./ActiveProjectProvider";
import { InterfaceRoot } from "./InterfaceRoot";

const project = (id: string) => ({ id, name: `Project ${id}`, startUrl: `https://${id}.test/`, domain: `${id}.test` });

function start(hash: string, items = [project("a b"), project("c")]) {
  window.history.replaceState(null, "", `/${hash}`);
  const bridge = installFakeBridge({ list_projects: () => ({ items, total: items.length, tags: [] }) });
  render(<InterfaceRoot search="" />);
  return bridge;
}

const shownPage = () => document.querySelector("[data-page]")?.getAttribute("data-page");
const current = () => Array.from(document.querySelectorAll('nav [aria-current="page"]')).map((el) => el.getAttribute("data-nav"));

// The first visit of a page loads its module, which takes a while on a busy machine.
async function pageShown(name: string) {
  await waitFor(() => expect(shownPage()).toBe(name));
}

afterEach(() => vi.useRealTimers());

describe("WorkspaceRouter", () => {
  it("no hash gives #/projects without a new history entry", async () => {
    const length = window.history.length;
    start("");
    await pageShown("ProjectsPage");
    expect(window.location.hash).toBe("#/projects");
    expect(window.history.length).toBe(length);
    expect(current()).toEqual(["nav.projects"]);
  });

  it("#/projects/new shows the create page with Projects highlighted", async () => {
    start("#/projects/new");
    await pageShown("CreateProjectPage");
    expect(current()).toEqual(["nav.projects"]);
  });

  it("#/projects/ shows the list", async () => {
    start("#/projects/");
    await pageShown("ProjectsPage");
  });

  it("the address of a deleted project keeps the active project", async () => {
    localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "c");
    start("#/projects/gone");
    await pageShown("ProjectDetailsPage");
    await waitFor(() => expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBe("c"));
    await act(async () => {
      window.location.hash = "#/projects/also-gone";
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBe("c");
  });

  it("an encoded project hash opens that project and makes it active", async () => {
    start("#/projects/a%20b");
    await pageShown("ProjectDetailsPage");
    expect(document.querySelector("[data-project-id]")?.getAttribute("data-project-id")).toBe("a b");
    expect(current()).toEqual(["nav.crawl"]);
    expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBe("a b");
  });

  it("an id that does not decode is used as written", async () => {
    start("#/projects/%E0%A4%A");
    await pageShown("ProjectDetailsPage");
    expect(document.querySelector("[data-project-id]")?.getAttribute("data-project-id")).toBe("%E0%A4%A");
  });

  it("a settings hash shows the project settings with Crawl highlighted", async () => {
    start("#/projects/c/settings");
    await pageShown("ProjectSettingsPage");
    expect(current()).toEqual(["nav.crawl"]);
  });

  it("an unknown hash shows the projects page and stays as typed", async () => {
    start("#/nowhere");
    await pageShown("ProjectsPage");
    expect(window.location.hash).toBe("#/nowhere");
    expect(current()).toEqual(["nav.projects"]);
  });

  it("/crawl shows the active project's overview, or the crawl page without projects", async () => {
    start("#/crawl");
    await waitFor(() => expect(document.querySelector("[data-project-id]")?.getAttribute("data-project-id")).toBe("a b"));
    expect(shownPage()).toBe("ProjectDetailsPage");
  });

  it("/crawl with no project shows the crawl page", async () => {
    start("#/crawl", []);
    await waitFor(() => expect(screen.getByTestId("active-project-description").textContent).not.toBe(""));
    await pageShown("CrawlPage");
  });

  it("follows hash changes, listing the resources sub-entries only while a resources path is open", async () => {
    start("#/dashboard");
    await pageShown("DashboardPage");
    expect(screen.queryByTestId("nav-children")).toBeNull();
    act(() => {
      window.location.hash = "#/resources/css";
    });
    await pageShown("ResourcesPage");
    expect(current()).toEqual(["nav.resources", "nav.resourcesCss"]);
    act(() => screen.getByText("Настройки").click());
    await pageShown("SettingsPage");
    expect(window.location.hash).toBe("#/settings");
  });

  it("fetches the URL explorer and resources modules 800 ms after mounting", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const modules = await import("./pageModules");
    const prefetch = vi.spyOn(modules.pageModules, "UrlExplorerPage");
    start("#/projects");
    await act(async () => vi.advanceTimersByTime(799));
    expect(prefetch).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(prefetch).toHaveBeenCalledTimes(1);
  });

  it("lists the projects in the sidebar and shows the active project's domain", async () => {
    start("#/projects", [project("c")]);
    await waitFor(() => expect(screen.getByText("c.test")).toBeTruthy());
    // The projects page below has filter selects of its own.
    expect(within(document.querySelector("aside")!).getByRole("combobox").textContent).toContain("Project c");
  });

  it("shows the failure text in the empty card", async () => {
    window.history.replaceState(null, "", "/#/projects");
    installFakeBridge({
      list_projects: () => {
        throw "no such table: projects";
      },
    });
    render(<InterfaceRoot search="" />);
    await waitFor(() => expect(screen.getByTestId("active-project-description").textContent).toBe("no such table: projects"));
  });
});
