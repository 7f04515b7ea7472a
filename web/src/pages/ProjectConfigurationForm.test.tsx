import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { lookUp } from "../i18n/dictionaries";
import { defaultCrawlSettings } from "../lib/crawlSettings";
import { mountPage } from "../test/mountPage";
import CreateProjectPage from "./CreateProjectPage";
import ProjectSettingsPage from "./ProjectSettingsPage";

const saveButton = (name = "Create project") => screen.getByRole("button", { name }) as HTMLButtonElement;
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement | HTMLTextAreaElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const switchOf = (label: string) => screen.getByRole("switch", { name: label });

function create(handlers = {}) {
  const onCreated = vi.fn();
  const bridge = mountPage(<CreateProjectPage onBack={() => undefined} onCreated={onCreated} />, handlers);
  return { ...bridge, onCreated };
}

const sentInput = (calls: { name: string; args: Record<string, unknown> }[]) =>
  calls.find((call) => call.name === "create_project")?.args.input as { name: string; startUrl: string; tags: string[]; settings: Record<string, unknown> };

describe("CreateProjectPage", () => {
  it("shows the defaults of a new project", () => {
    create();
    expect(field("Max URL limit").value).toBe("1000");
    expect(field("Crawl depth").value).toBe("5");
    expect(field("Concurrency").value).toBe("4");
    expect(field("User-Agent").value).toBe("Veldcrawl Bot");
    expect(screen.getByRole("combobox", { name: "Crawl scope" }).textContent).toContain("Host + www");
    expect(screen.getByRole("combobox", { name: "Rendering mode" }).textContent).toContain("Detect JS risk");
    expect(switchOf("Respect robots.txt").getAttribute("aria-checked")).toBe("true");
    expect(switchOf("Crawl sitemap URLs only").getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByText("Unsaved changes")).toBeNull();
  });

  it("starts in the name field, and Enter in a one-line field creates the project", async () => {
    const { calls, onCreated } = create({
      create_project: () => ({ project: { id: "new-id", name: "Site", startUrl: "https://site.test/", domain: "site.test" }, settings: {} }),
    });
    expect(document.activeElement).toBe(field("Project name"));
    type("Project name", "Site");
    // Enter before the form is complete saves nothing.
    fireEvent.keyDown(field("Project name"), { key: "Enter" });
    type("Start URL", "https://site.test/");
    // Enter in a several-line field is a line break.
    fireEvent.keyDown(field("Include URL patterns"), { key: "Enter" });
    expect(calls.some((call) => call.name === "create_project")).toBe(false);
    fireEvent.keyDown(field("Start URL"), { key: "Enter" });
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith("new-id"));
    expect(calls.filter((call) => call.name === "create_project")).toHaveLength(1);
    expect(sentInput(calls)).toMatchObject({ name: "Site", startUrl: "https://site.test/" });
  });

  it.each<[string, string, boolean]>([
    ["  ", "   ", false],
    ["Site", "", false],
    ["", "https://site.test/", false],
    ["Site", "https://site.test/", true],
  ])("name %j and start URL %j: Save enabled %s", (name, startUrl, enabled) => {
    create();
    type("Project name", name);
    type("Start URL", startUrl);
    expect(saveButton().disabled).toBe(!enabled);
  });

  it("sends the typed fields, one header of three lines, the tags and the whole settings; then opens the new project", async () => {
    let created = false;
    const { calls, onCreated } = create({
      create_project: () => {
        created = true;
        return { project: { id: "new-id", name: "Site", startUrl: "https://site.test/", domain: "site.test" }, settings: {} };
      },
      list_projects: () => {
        const items = created ? [{ id: "new-id", name: "Site", startUrl: "https://site.test/", domain: "site.test" }] : [];
        return { items, total: items.length, tags: [] };
      },
    });
    type("Project name", "Site");
    type("Start URL", "https://site.test/");
    type("Tags", "seo,, client ,seo");
    type("Extra request headers", "X-Env: staging\nno colon here\nX-Empty:");
    type("Include URL patterns", "/blog/*\n");
    expect(field("Include URL patterns").value).toBe("/blog/*\n");
    type("Include URL patterns", "/blog/*\n/shop/*");
    expect(screen.getByText("Unsaved changes")).toBeTruthy();
    fireEvent.click(saveButton());
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith("new-id"));
    // Made active and the workspace's list refreshed before the page moves on.
    expect(calls.filter((call) => call.name === "list_projects").length).toBe(2);
    const input = sentInput(calls);
    expect(input.name).toBe("Site");
    expect(input.tags).toEqual(["seo", "client", "seo"]);
    expect(input.settings.customHeaders).toEqual([{ name: "X-Env", value: "staging" }]);
    expect(input.settings.includePatterns).toEqual(["/blog/*", "/shop/*"]);
    expect(Object.keys(input.settings).sort()).toEqual(Object.keys(defaultCrawlSettings()).sort());
    expect(localStorage.getItem("marrowfieldActiveProjectId:v1")).toBe("new-id");
  });

  it("Crawl sitemap URLs only turns Use sitemap.xml on; turning that off turns both off", () => {
    create();
    fireEvent.click(switchOf("Use sitemap.xml"));
    expect(switchOf("Use sitemap.xml").getAttribute("aria-checked")).toBe("false");
    fireEvent.click(switchOf("Crawl sitemap URLs only"));
    expect(switchOf("Use sitemap.xml").getAttribute("aria-checked")).toBe("true");
    expect(switchOf("Crawl sitemap URLs only").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(switchOf("Use sitemap.xml"));
    expect(switchOf("Use sitemap.xml").getAttribute("aria-checked")).toBe("false");
    expect(switchOf("Crawl sitemap URLs only").getAttribute("aria-checked")).toBe("false");
  });

  // Each row: what is typed, and the errors then shown beside their fields; nothing is sent.
  it.each<[string, Record<string, string>, Record<string, string>]>([
    ["a one-letter name and an ftp URL", { "Project name": "S", "Start URL": "ftp://site.test/" }, {
      "Project name": "Project name must be at least 2 characters.",
      "Start URL": "Start URL must use http or https.",
    }],
    ["an address that is no URL", { "Project name": "Site", "Start URL": "site test" }, { "Start URL": "Start URL must be a valid URL." }],
    ["nine tags", { "Project name": "Site", "Start URL": "https://site.test/", Tags: "a,b,c,d,e,f,g,h,i" }, { Tags: "A project can have up to 8 tags." }],
  ])("%s: every error beside its field at once", async (_case, typed, errors) => {
    const { calls } = create();
    for (const [label, value] of Object.entries(typed)) type(label, value);
    fireEvent.click(saveButton());
    for (const [label, message] of Object.entries(errors)) {
      await waitFor(() => expect(field(label).getAttribute("aria-invalid")).toBe("true"));
      expect(document.getElementById(field(label).getAttribute("aria-describedby")!)?.textContent).toBe(message);
    }
    expect(calls.some((call) => call.name === "create_project")).toBe(false);
    // Changing a field clears its own error only.
    const [first, ...others] = Object.keys(errors);
    type(first, `${typed[first]}x`);
    expect(field(first).hasAttribute("aria-invalid")).toBe(false);
    for (const label of others) expect(field(label).getAttribute("aria-invalid")).toBe("true");
  });

  it.each([
    ["Max URL limit", "", "Max URL limit must be between 1 and 100000."],
    ["Max URL limit", "100001", "Max URL limit must be between 1 and 100000."],
    ["Crawl depth", "-1", "Crawl depth must be between 0 and 50."],
    ["Concurrency", "2.5", "Concurrency must be between 1 and 20."],
  ])("%s typed as %j is refused with its range, not sent as another value", async (label, text, message) => {
    const { calls } = create({ create_project: () => ({ project: { id: "n" }, settings: {} }) });
    type("Project name", "Site");
    type("Start URL", "https://site.test/");
    type(label, text);
    expect(field(label).value).toBe(text);
    expect(field(label).getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(field(label).getAttribute("aria-describedby")!)?.textContent).toBe(message);
    expect(saveButton().disabled).toBe(true);
    type(label, "3");
    expect(field(label).hasAttribute("aria-invalid")).toBe(false);
    fireEvent.click(saveButton());
    await waitFor(() => expect(calls.some((call) => call.name === "create_project")).toBe(true));
  });

  it("a disabled Save says what is missing", () => {
    create();
    expect(saveButton().disabled).toBe(true);
    expect(screen.getByTestId("form-missing").textContent).toBe("Enter a project name. Enter a start URL.");
    type("Project name", "Site");
    expect(screen.getByTestId("form-missing").textContent).toBe("Enter a start URL.");
    type("Start URL", "https://site.test/");
    expect(screen.queryByTestId("form-missing")).toBeNull();
    expect(saveButton().disabled).toBe(false);
  });

  it.each([
    ["a refusal about a field shows beside it", "Crawl depth must be between 0 and 50.", "Crawl depth"],
    ["any other refusal shows in the footer", "Custom header names must be unique.", null],
  ])("%s, and the form stays filled", async (_case, refusal, label) => {
    create({
      create_project: () => {
        throw refusal;
      },
    });
    type("Project name", "Site");
    type("Start URL", "https://site.test/");
    fireEvent.click(saveButton());
    if (label === null) {
      await waitFor(() => expect(screen.getByTestId("form-error").textContent).toBe(refusal));
    } else {
      await waitFor(() => expect(field(label).getAttribute("aria-invalid")).toBe("true"));
      expect(screen.queryByTestId("form-error")).toBeNull();
    }
    expect(field("Project name").value).toBe("Site");
    expect(field("Start URL").value).toBe("https://site.test/");
  });

  it("importing a list puts its non-empty lines into the page list as typed", async () => {
    const { calls } = create({ create_project: () => ({ project: { id: "n" }, settings: {} }) });
    const file = new File(['url,label\n"https://site.test/a",Home\n\n'], "list.csv", { type: "text/csv" });
    fireEvent.change(screen.getByLabelText("Import CSV"), { target: { files: [file] } });
    await waitFor(() => expect(field("Pages to scan").value).toBe('url,label\n"https://site.test/a",Home'));
    type("Project name", "Site");
    type("Start URL", "https://site.test/");
    fireEvent.click(saveButton());
    await waitFor(() => expect(sentInput(calls)).toBeTruthy());
    expect(sentInput(calls).settings.crawlUrlList).toEqual(["url,label", '"https://site.test/a",Home']);
  });
});

describe("ProjectSettingsPage", () => {
  const stored = {
    project: { id: "p1", name: "Site", startUrl: "https://site.test/", domain: "site.test" },
    settings: {
      ...defaultCrawlSettings(),
      urlParameterNames: ["page"],
      authProfile: { kind: "basic", username: "ann", password: "", bearerToken: "", hasPassword: true, hasBearerToken: false },
    },
  };

  function edit(handlers = {}) {
    const onBack = vi.fn();
    const bridge = mountPage(<ProjectSettingsPage projectId="p1" onBack={onBack} />, { get_project: () => stored, ...handlers });
    return { ...bridge, onBack };
  }

  it("loads the project; unchanged it keeps Save disabled, shows no tags field and no unsaved note", async () => {
    const { calls } = edit();
    await screen.findByTestId("project-form");
    // An existing project's form leaves the focus where it was.
    expect(document.activeElement).not.toBe(field("Project name"));
    expect(calls.find((call) => call.name === "get_project")?.args).toEqual({ projectId: "p1" });
    expect(field("Project name").value).toBe("Site");
    expect(screen.queryByLabelText("Tags")).toBeNull();
    expect(saveButton("Save").disabled).toBe(true);
    expect(screen.queryByText("Unsaved changes")).toBeNull();
    expect(screen.getByPlaceholderText("Saved password - leave blank to keep")).toBeTruthy();
    type("User-Agent", "Other Bot");
    expect(screen.getByText("Unsaved changes")).toBeTruthy();
    expect(saveButton("Save").disabled).toBe(false);
  });

  it("saves with a blank password so the core keeps the stored one, then returns to the list", async () => {
    const { calls, onBack } = edit({ update_project_scan_config: () => stored });
    await screen.findByTestId("project-form");
    type("Concurrency", "8");
    fireEvent.click(saveButton("Save"));
    await waitFor(() => expect(onBack).toHaveBeenCalled());
    const args = calls.find((call) => call.name === "update_project_scan_config")!.args as { projectId: string; name: string; startUrl: string; settings: Record<string, unknown> };
    expect(args.projectId).toBe("p1");
    expect(args.name).toBe("Site");
    expect(args.startUrl).toBe("https://site.test/");
    expect(args.settings.concurrency).toBe(8);
    expect((args.settings.authProfile as { password: string }).password).toBe("");
    // Parameter names stay in the settings while the policy hides their field.
    expect(screen.queryByLabelText("Parameter names")).toBeNull();
    expect(args.settings.urlParameterNames).toEqual(["page"]);
  });

  it("names the project's start URL as people read it in the heading, and keeps it stored in the field and the save", async () => {
    const startUrl = "https://xn--80akhbyknj4f.xn--p1ai/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/";
    const { calls, onBack } = edit({
      get_project: () => ({ ...stored, project: { ...stored.project, startUrl } }),
      update_project_scan_config: () => stored,
    });
    const form = await screen.findByTestId("project-form");
    expect(form.querySelector("header")?.textContent).toContain("Manage crawl settings for this project. https://испытание.рф/каталог/");
    expect(field("Start URL").value).toBe(startUrl);
    type("Concurrency", "8");
    fireEvent.click(saveButton("Save"));
    await waitFor(() => expect(onBack).toHaveBeenCalled());
    expect(calls.find((call) => call.name === "update_project_scan_config")?.args.startUrl).toBe(startUrl);
  });

  it("a failed load shows the core's text with a way back", async () => {
    const { onBack } = edit({
      get_project: () => {
        throw "Project not found";
      },
    });
    expect((await screen.findByRole("alert")).textContent).toBe("Project not found");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onBack).toHaveBeenCalled();
  });
});

describe("the switches of the form", () => {
  const LABELS = [
    "settings.respectRobots", "settings.useSitemap", "settings.crawlFromSitemapOnly",
    "settings.layerSeo", "settings.layerTechnical", "settings.layerLinks", "settings.layerContent", "settings.layerResources",
    "settings.layerStructuredData", "settings.layerImages", "settings.layerAccessibility", "settings.layerSecurity",
    "settings.layerInternational", "settings.layerSocial",
  ];
  const referenced = (element: Element, attribute: string) =>
    (element.getAttribute(attribute) ?? "").split(" ").filter(Boolean).map((id) => document.getElementById(id));

  it.each(["en", "ru"] as const)("are each named by the visible label of their card and described by its text (%s)", (language) => {
    mountPage(<CreateProjectPage onBack={() => undefined} onCreated={() => undefined} />, {}, language);
    const switches = screen.getAllByRole("switch");
    expect(switches).toHaveLength(LABELS.length);
    switches.forEach((control, index) => {
      const label = lookUp(language, LABELS[index]);
      const [named] = referenced(control, "aria-labelledby");
      expect(named?.textContent).toBe(label);
      // The label is the card's own, shown beside the switch.
      expect(named?.closest("div.rounded-xl")).toBe(control.closest("div.rounded-xl"));
      expect(named?.classList.contains("sr-only")).toBe(false);
      expect(referenced(control, "aria-describedby").map((element) => element?.textContent)).toEqual([lookUp(language, `${LABELS[index]}Desc`)]);
      expect(screen.getByRole("switch", { name: label })).toBe(control);
    });
  });
});
