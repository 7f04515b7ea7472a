import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { REPORTS_ROUTE_INTENT_KEY } from "../lib/routeIntent";
import { ACTIVE_PROJECT_STORAGE_KEY } from "../shell/ActiveProjectProvider";
import { deferred, type Handler } from "../test/fakeBridge";
import { mountPage } from "../test/mountPage";
import { CATALOG } from "../test/reportCatalog";
import ReportsPage, { LEGACY_BRANDING_KEY } from "./ReportsPage";
import type { ExportPreset } from "./reports/reportRequest";

vi.setConfig({ testTimeout: 20_000 });

const project = (id: string) => ({ id, name: `Site ${id}`, startUrl: `https://${id}.test/`, domain: `${id}.test` });
const PROJECTS = { items: [project("p1"), project("p2")], total: 2, tags: [] };
const SCANS = [
  { scanId: "s-new", finishedAt: "2026-12-15T10:00:00Z", totalCrawled: 1500 },
  { scanId: "s-old", finishedAt: null, totalCrawled: 20 },
];
const PREVIEW = { scanId: "s-new", scanStatus: "completed", counts: { urls: 1234, issues: 5, resources: 0, redirects: 0 }, warnings: [], errors: [] };

function mount(handlers: Record<string, Handler> = {}, activeProject = "p1") {
  localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, activeProject);
  return mountPage(<ReportsPage />, {
    list_projects: () => PROJECTS,
    get_export_catalog: () => CATALOG,
    list_export_presets: () => [],
    get_report_preferences: () => null,
    list_internal_linking_scans: () => SCANS,
    preview_export: () => PREVIEW,
    list_export_history: () => ({ items: [], total: 0 }),
    ...handlers,
  });
}

type Calls = { name: string; args: Record<string, unknown> }[];
const saves = (calls: Calls) => calls.filter((call) => call.name === "save_report_preferences").map((call) => call.args.settings as Record<string, unknown>);
const named = (calls: Calls, name: string) => calls.filter((call) => call.name === name);

async function builder() {
  await screen.findByTestId("report-builder");
  await waitFor(() => expect((screen.getByRole("textbox", { name: "Agency name" }) as HTMLInputElement).disabled).toBe(false));
}

describe("ReportsPage: first request and stored settings", () => {
  it("builds the default report request for the newest scan and saves it once", async () => {
    const { calls } = mount();
    await builder();
    await waitFor(() => expect(saves(calls)).toHaveLength(1));
    expect(saves(calls)[0]).toEqual({
      projectId: "p1",
      scanId: "s-new",
      mode: "report",
      format: "html",
      outputs: ["html"],
      resources: ["urls"],
      columns: { urls: ["status", "url", "title"] },
      sections: ["cover", "summary"],
      filters: { urlStatusGroup: "all", indexability: "all", issueSeverity: "all" },
      branding: { accentColor: "#0F6B78" },
      locale: "en",
      includeEvidence: false,
    });
    expect(named(calls, "list_internal_linking_scans")[0].args).toEqual({ projectId: "p1" });
    expect(screen.getByTestId("report-headline").textContent).toBe("HTML");
    expect(screen.getByRole("combobox", { name: "Scan" }).textContent).toContain("Latest scan · ");
  });

  it("restores version 1 preferences but never their project, scan or file name", async () => {
    const settings = {
      mode: "report",
      format: "html",
      outputs: ["pdf"],
      resources: ["urls"],
      columns: { urls: ["url"] },
      sections: ["summary"],
      filters: { urlStatusGroup: "errors", indexability: "all", issueSeverity: "all" },
      branding: { accentColor: null, agencyName: "Agency", clientName: null, contact: null, logoDataUrl: null, reportNote: null },
      locale: "ru",
      includeEvidence: true,
      projectId: "other",
      scanId: "other-scan",
      fileName: "old",
    };
    const { calls } = mount({ get_report_preferences: () => ({ version: 1, settings }) });
    await builder();
    expect((screen.getByRole("textbox", { name: "Agency name" }) as HTMLInputElement).value).toBe("Agency");
    expect((screen.getByRole("textbox", { name: "Client" }) as HTMLInputElement).value).toBe("");
    expect(screen.getByText("No file selected")).toBeTruthy();
    expect(screen.getByTestId("report-headline").textContent).toBe("PDF");
    await waitFor(() => expect(saves(calls)).toHaveLength(1));
    expect(saves(calls)[0]).toMatchObject({ projectId: "p1", scanId: "s-new", outputs: ["pdf"], sections: ["summary"], locale: "ru", includeEvidence: true });
    expect(saves(calls)[0].branding).toMatchObject({ accentColor: "#0F6B78", agencyName: "Agency" });
    expect("fileName" in saves(calls)[0]).toBe(false);
  });

  it("ignores preferences of another version", async () => {
    const { calls } = mount({ get_report_preferences: () => ({ version: 2, settings: { outputs: ["pdf"], branding: { agencyName: "Old" } } }) });
    await builder();
    await waitFor(() => expect(saves(calls)).toHaveLength(1));
    expect(saves(calls)[0]).toMatchObject({ outputs: ["html"], branding: { accentColor: "#0F6B78" } });
  });

  it("reads the older branding store once and removes it after a successful save", async () => {
    localStorage.setItem(LEGACY_BRANDING_KEY, JSON.stringify({ agencyName: "Legacy", accentColor: "rgb(var(--ui-linkSpecial, 15 107 120))" }));
    const { calls } = mount();
    await builder();
    await waitFor(() => expect(localStorage.getItem(LEGACY_BRANDING_KEY)).toBeNull());
    expect(saves(calls)[0].branding).toEqual({ accentColor: "#0F6B78", agencyName: "Legacy" });
  });

  it("shows only the empty panel without a completed scan", async () => {
    const { calls } = mount({ list_internal_linking_scans: () => [] });
    await screen.findByText("No data to export");
    expect(screen.getByText("Select a project with a completed full scan.")).toBeTruthy();
    expect(screen.getByText("Previous exports")).toBeTruthy();
    expect(saves(calls)).toEqual([]);
    expect(named(calls, "preview_export")).toEqual([]);
  });

  it("leaves the builder unbuilt when a mount load fails, and shows why", async () => {
    const { calls } = mount({ list_export_presets: () => Promise.reject("no such table: export_presets") });
    expect((await screen.findByTestId("report-error")).textContent).toBe("no such table: export_presets");
    expect((screen.getByTestId("export-button") as HTMLButtonElement).disabled).toBe(true);
    expect(saves(calls)).toEqual([]);
  });
});

describe("ReportsPage: route intent", () => {
  it("takes the project of a project-overview intent once and removes it", async () => {
    sessionStorage.setItem(REPORTS_ROUTE_INTENT_KEY, JSON.stringify({ projectId: "p2", source: "projectOverview" }));
    const { calls } = mount();
    await builder();
    expect(sessionStorage.getItem(REPORTS_ROUTE_INTENT_KEY)).toBeNull();
    await waitFor(() => expect(saves(calls).at(-1)?.projectId).toBe("p2"));
    expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBe("p2");
  });

  it("removes and ignores an intent from another source", async () => {
    sessionStorage.setItem(REPORTS_ROUTE_INTENT_KEY, JSON.stringify({ projectId: "p2", source: "dashboard" }));
    const { calls } = mount();
    await builder();
    expect(sessionStorage.getItem(REPORTS_ROUTE_INTENT_KEY)).toBeNull();
    await waitFor(() => expect(saves(calls)).toHaveLength(1));
    expect(saves(calls)[0].projectId).toBe("p1");
  });
});

describe("ReportsPage: edits", () => {
  it("saves once per keystroke, in order, with the text typed so far", async () => {
    const { calls } = mount();
    await builder();
    const field = screen.getByRole("textbox", { name: "Agency name" });
    for (const text of ["a", "ab", "abc"]) fireEvent.change(field, { target: { value: text } });
    await waitFor(() => expect(saves(calls)).toHaveLength(4));
    expect(saves(calls).slice(1).map((settings) => (settings.branding as { agencyName: string }).agencyName)).toEqual(["a", "ab", "abc"]);
  });

  it("switching to data and back resets outputs and sections and keeps the URL columns", async () => {
    const { calls } = mount();
    await builder();
    fireEvent.click(screen.getByRole("checkbox", { name: /^PDF report/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Report contacts" }));
    fireEvent.click(screen.getByRole("tab", { name: /^Data export/ }));
    expect(screen.getByTestId("report-headline").textContent).toBe("CSV · URL");
    fireEvent.click(screen.getByRole("checkbox", { name: "Normalized URL" }));
    expect(screen.getByTestId("selected-columns").textContent).toBe("Selected columns: 4");
    fireEvent.click(screen.getByRole("tab", { name: /^Client report/ }));
    await waitFor(() => expect(saves(calls).length).toBeGreaterThanOrEqual(6));
    expect(saves(calls).at(-1)).toMatchObject({
      mode: "report",
      format: "html",
      outputs: ["html"],
      sections: ["cover", "summary"],
      columns: { urls: ["status", "url", "title", "normalized_url"] },
    });
  });

  it("XLSX empties outputs and offers only datasets with xlsx, never the tracker tasks", async () => {
    const { calls } = mount();
    await builder();
    fireEvent.click(screen.getByRole("tab", { name: /^Data export/ }));
    const cards = () => within(screen.getByRole("radiogroup", { name: "Dataset" })).getAllByRole("radio").map((card) => card.getAttribute("data-dataset"));
    expect(cards()).toEqual(["urls", "issues", "redirects"]);
    fireEvent.click(screen.getByRole("button", { name: "XLSX" }));
    expect(cards()).toEqual(["urls", "issues"]);
    fireEvent.click(screen.getByRole("radio", { name: /^Issues/ }));
    expect(screen.getByTestId("report-headline").textContent).toBe("XLSX · Issues");
    await waitFor(() => expect(saves(calls).at(-1)).toMatchObject({ format: "xlsx", outputs: [], resources: ["issues"], columns: { issues: ["Severity"] } }));
  });

  it("a group check box under a search selects only the fields the search shows", async () => {
    const { calls } = mount();
    await builder();
    fireEvent.click(screen.getByRole("tab", { name: /^Data export/ }));
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Search columns" }), { target: { value: "url" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Basics" }));
    await waitFor(() => expect((saves(calls).at(-1)?.columns as Record<string, string[]>).urls).toEqual(["url", "normalized_url"]));
  });
});

describe("ReportsPage: preview and export", () => {
  it("previews 300 ms after the last change only, and drops a reply to an older request", async () => {
    const first = deferred<unknown>();
    let previews = 0;
    const { calls } = mount({
      preview_export: () => {
        previews += 1;
        return previews === 1 ? first.promise : { ...PREVIEW, counts: { ...PREVIEW.counts, urls: 77 } };
      },
    });
    await builder();
    await waitFor(() => expect(previews).toBe(1));
    fireEvent.click(screen.getByRole("tab", { name: /^Data export/ }));
    const field = screen.getByRole("textbox", { name: "File name" });
    for (const text of ["a", "ab", "abc"]) fireEvent.change(field, { target: { value: text } });
    await waitFor(() => expect(previews).toBe(2));
    expect(named(calls, "preview_export").at(-1)?.args.request).toMatchObject({ fileName: "abc", mode: "data" });
    await waitFor(() => expect(screen.getByTestId("report-subline").textContent).toBe("77 rows · 3 columns"));
    await act(async () => first.resolve({ ...PREVIEW, counts: { ...PREVIEW.counts, urls: 5 } }));
    expect(screen.getByTestId("report-subline").textContent).toBe("77 rows · 3 columns");
  });

  it("keeps the export button disabled while the preview has errors, shown in the interface language", async () => {
    mount({ preview_export: () => ({ ...PREVIEW, errors: ["Выберите хотя бы одну секцию отчёта"], warnings: ["Большой набор: создание приложений может занять больше времени"] }) });
    await builder();
    await screen.findByText("Select at least one report section");
    expect(screen.getByText("Large dataset: creating appendices may take longer")).toBeTruthy();
    expect((screen.getByTestId("export-button") as HTMLButtonElement).disabled).toBe(true);
  });

  it("creates the export, names the file in the banner and brings the history back to its first page", async () => {
    const { calls } = mount({
      create_export: () => ({ fileName: "site-report.html", filePath: "/r/site-report.html", rowCount: 1, format: "html", historyId: "h1" }),
    });
    await builder();
    const button = screen.getByTestId("export-button") as HTMLButtonElement;
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(button.textContent).toBe("Create report");
    fireEvent.click(button);
    expect((await screen.findByTestId("export-result-file")).textContent).toBe("site-report.html");
    // A report is one document, not rows: the banner gives no row count for it.
    expect(screen.queryByTestId("export-result-rows")).toBeNull();
    expect(within(screen.getByTestId("export-result")).queryByText(/Rows created/)).toBeNull();
    await waitFor(() => expect(named(calls, "list_export_history")).toHaveLength(2));
    expect(named(calls, "create_export")[0].args.request).toMatchObject({ projectId: "p1", scanId: "s-new", outputs: ["html"] });
    fireEvent.click(within(screen.getByTestId("export-result")).getByRole("button", { name: "Show in folder" }));
    await waitFor(() => expect(named(calls, "reveal_export_file")[0]?.args).toEqual({ filePath: "/r/site-report.html" }));
    // The next edit clears the banner.
    fireEvent.change(screen.getByRole("textbox", { name: "Client" }), { target: { value: "C" } });
    expect(screen.queryByTestId("export-result")).toBeNull();
  });

  it.each([
    ["a CSV table", { fileName: "site-urls.csv", rowCount: 2500, format: "csv" }, "Rows created: 2 500"],
    ["an empty CSV table", { fileName: "site-urls.csv", rowCount: 0, format: "csv" }, "Rows created: 0"],
    ["a ZIP with evidence rows", { fileName: "site-report-bundle.zip", rowCount: 85, format: "zip" }, "Rows created: 85"],
    ["a ZIP of the two reports", { fileName: "site-report-bundle.zip", rowCount: 0, format: "zip" }, null],
    ["a PDF report", { fileName: "site-report.pdf", rowCount: 1, format: "pdf" }, null],
  ])("says how many rows %s holds, or nothing for a file without rows", async (_name, reply, expected) => {
    mount({ create_export: () => ({ filePath: `/r/${reply.fileName}`, historyId: "h1", ...reply }) });
    await builder();
    const button = screen.getByTestId("export-button") as HTMLButtonElement;
    await waitFor(() => expect(button.disabled).toBe(false));
    fireEvent.click(button);
    expect((await screen.findByTestId("export-result-file")).textContent).toBe(reply.fileName);
    const banner = screen.getByTestId("export-result");
    if (expected === null) expect(within(banner).queryByText(/Rows created/)).toBeNull();
    else expect(within(banner).getByTestId("export-result-rows").textContent?.replace(/\s/g, " ")).toBe(expected);
  });

  it("labels a data export in the interface language after a client report in another, which stays the report's language", async () => {
    const remembered = { mode: "report", format: "html", outputs: ["html"], resources: ["urls"], sections: ["cover"], locale: "ru" };
    const { calls } = mount({
      get_report_preferences: () => ({ version: 1, settings: remembered }),
      create_export: () => ({ fileName: "site-urls.csv", filePath: "/r/site-urls.csv", rowCount: 2, format: "csv", historyId: "h1" }),
    });
    await builder();
    fireEvent.click(screen.getByRole("tab", { name: /^Data export/ }));
    const button = screen.getByTestId("export-button") as HTMLButtonElement;
    await waitFor(() => expect(button.disabled).toBe(false));
    fireEvent.click(button);
    await screen.findByTestId("export-result-file");
    expect(named(calls, "create_export")[0].args.request).toMatchObject({ mode: "data", format: "csv", resources: ["urls"], locale: "en" });
    await waitFor(() => expect(named(calls, "preview_export").at(-1)?.args.request).toMatchObject({ mode: "data", locale: "en" }));
    // The remembered report language is the client report's own and comes back with it.
    expect(saves(calls).at(-1)).toMatchObject({ mode: "data", locale: "ru" });
    fireEvent.click(screen.getByRole("tab", { name: /^Client report/ }));
    await waitFor(() => expect(named(calls, "preview_export").at(-1)?.args.request).toMatchObject({ mode: "report", locale: "ru" }));
  });

  it("shows a failed export in the banner and keeps the request", async () => {
    mount({ create_export: () => Promise.reject("Выберите хотя бы один набор данных") });
    await builder();
    const button = screen.getByTestId("export-button") as HTMLButtonElement;
    await waitFor(() => expect(button.disabled).toBe(false));
    fireEvent.click(button);
    expect((await screen.findByTestId("report-error")).textContent).toBe("Select at least one dataset");
    expect(button.disabled).toBe(false);
  });
});

describe("ReportsPage: logo", () => {
  const logoInput = () => screen.getByLabelText("PNG, JPEG or SVG logo", { selector: "input" });
  const png = (name: string, bytes = 16) => new File([new Uint8Array(bytes)], name, { type: "image/png" });

  it("refuses a 3 MB logo without asking the core", async () => {
    const { calls } = mount();
    await builder();
    fireEvent.change(logoInput(), { target: { files: [png("big.png", 3 * 1024 * 1024)] } });
    expect((await screen.findByTestId("report-error")).textContent).toBe("The logo must be smaller than 2 MB.");
    expect(named(calls, "validate_report_logo")).toEqual([]);
  });

  it("keeps only the second logo when it is chosen while the first is checked", async () => {
    const checks: ReturnType<typeof deferred<unknown>>[] = [];
    const { calls } = mount({
      validate_report_logo: () => {
        const check = deferred<unknown>();
        checks.push(check);
        return check.promise;
      },
    });
    await builder();
    fireEvent.change(logoInput(), { target: { files: [png("first.png", 10)] } });
    await waitFor(() => expect(checks).toHaveLength(1));
    fireEvent.change(logoInput(), { target: { files: [png("second.png", 20)] } });
    await waitFor(() => expect(checks).toHaveLength(2));
    const [firstUrl, secondUrl] = named(calls, "validate_report_logo").map((call) => call.args.logoDataUrl as string);
    expect(firstUrl).not.toBe(secondUrl);
    await act(async () => checks[1].resolve(null));
    await act(async () => checks[0].resolve(null));
    await waitFor(() => expect((saves(calls).at(-1)?.branding as { logoDataUrl?: string }).logoDataUrl).toBe(secondUrl));
    expect(saves(calls).some((settings) => (settings.branding as { logoDataUrl?: string }).logoDataUrl === firstUrl)).toBe(false);
    expect(screen.getByRole("img", { name: "Logo uploaded" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove logo" }));
    await waitFor(() => expect("logoDataUrl" in (saves(calls).at(-1)?.branding as object)).toBe(false));
  });
});

describe("ReportsPage: presets", () => {
  const PRESETS: ExportPreset[] = [
    { id: "a", name: "Monthly", request: { mode: "data", format: "xlsx", outputs: [], resources: ["issues"], columns: { issues: ["Status"] }, fileName: "monthly", projectId: "x", scanId: "y" } },
    { id: "b", name: "Weekly", request: { mode: "report", outputs: ["pdf"], branding: { agencyName: "Weekly agency" } } },
  ];

  it("a chip takes its preset, a second click on it resets the builder of the current mode", async () => {
    const { calls } = mount({ list_export_presets: () => PRESETS });
    await builder();
    fireEvent.change(screen.getByRole("textbox", { name: "Agency name" }), { target: { value: "Mine" } });
    fireEvent.click(within(screen.getByTestId("preset-chips")).getByRole("button", { name: "Monthly" }));
    expect(screen.getByTestId("report-headline").textContent).toBe("XLSX · Issues");
    expect((screen.getByRole("textbox", { name: "Preset name" }) as HTMLInputElement).value).toBe("Monthly");
    expect((screen.getByRole("textbox", { name: "File name" }) as HTMLInputElement).value).toBe("monthly");
    await waitFor(() => expect(saves(calls).at(-1)).toMatchObject({ projectId: "p1", scanId: "s-new", mode: "data", resources: ["issues"], fileName: "monthly" }));
    const chip = within(screen.getByTestId("preset-chips")).getByRole("button", { name: "Monthly" });
    expect(chip.getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(chip);
    expect(chip.getAttribute("aria-pressed")).toBe("false");
    expect((screen.getByRole("textbox", { name: "Preset name" }) as HTMLInputElement).value).toBe("");
    await waitFor(() =>
      expect(saves(calls).at(-1)).toMatchObject({ mode: "data", format: "csv", outputs: [], resources: ["urls"], branding: { accentColor: "#0F6B78" } }),
    );
    expect((saves(calls).at(-1)?.branding as Record<string, unknown>).agencyName).toBeUndefined();
  });

  it("saves a preset with the selected one's id, selects what the core answers, and deletes after confirmation", async () => {
    let listed: ExportPreset[] = PRESETS;
    const { calls } = mount({
      list_export_presets: () => listed,
      save_export_preset: (args) => {
        listed = [...PRESETS, { id: "c", name: String(args.name).trim(), request: args.request as Record<string, unknown> }];
        return { id: "c", name: String(args.name).trim(), request: args.request };
      },
    });
    await builder();
    fireEvent.change(screen.getByRole("textbox", { name: "Preset name" }), { target: { value: "  Quarterly " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(within(screen.getByTestId("preset-chips")).getByRole("button", { name: "Quarterly" }).getAttribute("aria-pressed")).toBe("true"));
    expect(named(calls, "save_export_preset")[0].args).not.toHaveProperty("id");
    expect(named(calls, "save_export_preset")[0].args.name).toBe("  Quarterly ");

    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(named(calls, "save_export_preset")).toHaveLength(2));
    expect(named(calls, "save_export_preset")[1].args.id).toBe("c");

    fireEvent.click(screen.getByRole("button", { name: "Delete preset Quarterly" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Preset “Quarterly” will be deleted.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(named(calls, "delete_export_preset")[0].args).toEqual({ id: "c" });
    expect(within(screen.getByTestId("preset-chips")).queryByRole("button", { name: "Quarterly" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Reset settings" })).toBeNull();
  });
});
