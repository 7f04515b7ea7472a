import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { ACTIVE_PROJECT_STORAGE_KEY } from "./ActiveProjectProvider";
import { InterfaceRoot } from "./InterfaceRoot";
import { landFocus } from "./WorkspaceLayout";

describe("the focus after a move to another page", () => {
  let main: HTMLElement;
  let sidebar: HTMLButtonElement;
  beforeEach(() => {
    sidebar = document.createElement("button");
    main = document.createElement("main");
    main.tabIndex = -1;
    document.body.append(sidebar, main);
  });
  afterEach(() => {
    sidebar.remove();
    main.remove();
  });
  // The page's own effects and the observer's records are done once the microtasks have run.
  const settled = () => act(async () => undefined);

  it("lands on the new page's heading when the control that moved went with the old page", () => {
    main.innerHTML = "<h1>Site</h1><button>Back</button>";
    landFocus(main);
    const heading = main.querySelector("h1")!;
    expect(document.activeElement).toBe(heading);
    // A heading is no tab stop.
    expect(heading.getAttribute("tabindex")).toBe("-1");
  });

  it("holds the content area while the page loads and moves to the heading once it is drawn", async () => {
    main.innerHTML = "<div>loading</div>";
    landFocus(main);
    expect(document.activeElement).toBe(main);
    main.innerHTML = "<header><h1>Site</h1></header>";
    await settled();
    expect(document.activeElement?.textContent).toBe("Site");
  });

  it("leaves a field that the page focused itself, such as a new project's name", async () => {
    main.innerHTML = "<div>loading</div>";
    landFocus(main);
    main.innerHTML = '<h1>New project</h1><input id="name">';
    main.querySelector<HTMLInputElement>("#name")!.focus();
    await settled();
    expect(document.activeElement?.id).toBe("name");
  });

  it("waits while the old page, kept hidden as the next one loads, still holds the focus, and then lands on the new heading", async () => {
    main.innerHTML = '<div style="display: none !important;"><h1>New project</h1><button id="create">Create</button></div><div>loading</div>';
    main.querySelector<HTMLElement>("#create")!.focus();
    landFocus(main);
    expect(document.activeElement?.id).toBe("create");
    main.innerHTML = "<div>loading</div>";
    await settled();
    expect(document.activeElement).toBe(main);
    main.innerHTML = "<h1>Gamma</h1>";
    await settled();
    expect(document.activeElement?.textContent).toBe("Gamma");
  });

  it("leaves the focus on a control of the page that stays, such as a tab of its own", async () => {
    main.innerHTML = '<h1>Resources</h1><button id="tab">Images</button><div id="panel"></div>';
    main.querySelector<HTMLElement>("#tab")!.focus();
    landFocus(main);
    main.querySelector("#panel")!.innerHTML = "<table></table>";
    await settled();
    expect(document.activeElement?.id).toBe("tab");
  });

  it("leaves the focus on a sidebar control that made the move", () => {
    main.innerHTML = "<h1>Settings</h1>";
    sidebar.focus();
    landFocus(main);
    expect(document.activeElement).toBe(sidebar);
  });

  it("stops waiting for the heading when the page is left", async () => {
    main.innerHTML = "<div>loading</div>";
    const stop = landFocus(main);
    stop();
    main.innerHTML = "<h1>Site</h1>";
    await settled();
    expect(document.activeElement).toBe(main);
  });
});

describe("the workspace by keyboard", () => {
  const project = (id: string, name: string) => ({ id, name, startUrl: `https://${id}.test/`, domain: `${id}.test` });
  let listed = [project("a", "Alpha"), project("b", "Beta")];
  beforeEach(() => {
    listed = [project("a", "Alpha"), project("b", "Beta")];
    // jsdom has no scrolling of an element into view, which the select's list does for its options.
    Element.prototype.scrollIntoView = () => undefined;
  });
  afterEach(() => {
    delete (Element.prototype as unknown as Record<string, unknown>).scrollIntoView;
  });

  function start(hash: string) {
    window.history.replaceState(null, "", `/${hash}`);
    const bridge = installFakeBridge({
      list_projects: () => ({ items: listed, total: listed.length, tags: [] }),
      create_project: (args) => {
        const input = args.input as { name: string; startUrl: string };
        const created = { id: "n", name: input.name, startUrl: input.startUrl, domain: "new.test" };
        listed = [...listed, created];
        return { project: created, settings: {} };
      },
      get_project: (args) => ({ project: { ...listed.find((entry) => entry.id === args.projectId), issuesCount: 0, healthScore: null, lastScanStatus: null }, settings: {} }),
      get_scan_summary: () => null,
    });
    render(<InterfaceRoot search="" />);
    return bridge;
  }
  const focused = () => document.activeElement as HTMLElement;

  it("goes from Add project into the form's name field and from Create to the new project's heading", async () => {
    const { calls } = start("#/projects");
    const add = await within(document.querySelector("main")!).findByRole("button", { name: "Добавить проект" });
    add.focus();
    fireEvent.click(add);
    await waitFor(() => expect(focused().getAttribute("data-field")).toBe("name"));
    fireEvent.change(focused(), { target: { value: "Gamma" } });
    const startUrl = document.querySelector<HTMLInputElement>('[data-field="startUrl"]')!;
    startUrl.focus();
    fireEvent.change(startUrl, { target: { value: "https://new.test/" } });
    fireEvent.keyDown(startUrl, { key: "Enter" });
    await waitFor(() => expect(window.location.hash).toBe("#/projects/n"));
    await waitFor(() => expect(focused().tagName).toBe("H1"));
    expect(focused().textContent).toBe("Gamma");
    expect(focused().closest("main")).not.toBeNull();
    expect(calls.filter((call) => call.name === "create_project")).toHaveLength(1);
  });

  it("chooses the active project in the sidebar with the arrow keys and Enter", async () => {
    localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "a");
    start("#/projects");
    const chooser = await waitFor(() => {
      const found = within(document.querySelector("aside")!).getByRole("combobox");
      expect(found.hasAttribute("disabled")).toBe(false);
      return found;
    });
    expect(chooser.textContent).toContain("Alpha");
    chooser.focus();
    fireEvent.keyDown(chooser, { key: "ArrowDown" });
    const listbox = await screen.findByRole("listbox");
    await waitFor(() => expect(focused().textContent).toContain("Alpha"));
    fireEvent.keyDown(focused(), { key: "ArrowDown" });
    await waitFor(() => expect(focused().textContent).toContain("Beta"));
    fireEvent.keyDown(focused(), { key: "Enter" });
    await waitFor(() => expect(listbox.isConnected).toBe(false));
    await waitFor(() => expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBe("b"));
    expect(chooser.textContent).toContain("Beta");
    expect(screen.getByText("b.test")).toBeTruthy();
  });

  it("opens the window's tab order with a button past the sidebar into the page", async () => {
    start("#/projects");
    await within(document.querySelector("main")!).findByRole("button", { name: "Добавить проект" });
    const stops = [...document.querySelectorAll<HTMLElement>("button, a[href], input, [tabindex]")].filter((element) => element.tabIndex >= 0);
    const skip = stops[0];
    expect(skip.textContent).toBe("Перейти к содержимому страницы");
    expect(skip.closest("aside, main")).toBeNull();
    skip.focus();
    fireEvent.click(skip);
    expect(focused()).toBe(document.querySelector("main"));
  });

  it("keeps the focus on the sidebar entry that moved to another page", async () => {
    start("#/projects");
    await within(document.querySelector("main")!).findByRole("button", { name: "Добавить проект" });
    const entry = document.querySelector<HTMLElement>('[data-nav="nav.settings"]')!;
    entry.focus();
    fireEvent.click(entry);
    await waitFor(() => expect(document.querySelector("[data-page]")?.getAttribute("data-page")).toBe("SettingsPage"));
    await waitFor(() => expect(document.querySelector("main h1")).not.toBeNull());
    expect(focused()).toBe(entry);
  });
});
