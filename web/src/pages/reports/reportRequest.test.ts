import { describe, expect, it } from "vitest";
import { lookUp } from "../../i18n/dictionaries";
import { formatInteger } from "../../lib/format";
import {
  DEFAULT_ACCENT_COLOR,
  buildDefaultExportRequest,
  canExport,
  chooseDataset,
  columnGroups,
  localizeCatalog,
  mergeReportPreferences,
  normalizeReportBranding,
  offeredDatasets,
  requestForCore,
  resolvePresetSelection,
  scanOptionLabel,
  switchMode,
  toggleGroup,
  translateReportDiagnostic,
} from "./reportRequest";
import { CATALOG, field } from "../../test/reportCatalog";

const defaults = (language: "ru" | "en" = "en") =>
  buildDefaultExportRequest({ catalog: CATALOG, mode: "report", projectId: "p2", scanId: "s2", language });

const en = (key: string) => lookUp("en", key);

describe("buildDefaultExportRequest", () => {
  it("builds the report request with the URL and section defaults, every filter all and the accent colour", () => {
    expect(defaults()).toEqual({
      projectId: "p2",
      scanId: "s2",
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
  });

  it("gives data mode CSV and no outputs, and normalises the branding it is given", () => {
    const data = buildDefaultExportRequest({ catalog: CATALOG, mode: "data", projectId: "p", language: "ru", branding: { accentColor: null, agencyName: "A" } });
    expect(data).toMatchObject({ mode: "data", format: "csv", outputs: [], locale: "ru", branding: { accentColor: DEFAULT_ACCENT_COLOR, agencyName: "A" } });
    expect("fileName" in data).toBe(false);
  });
});

describe("mergeReportPreferences", () => {
  const stored = {
    mode: "data",
    format: "xlsx",
    outputs: [],
    resources: ["issues"],
    columns: { urls: ["title", "url"], issues: ["Status"] },
    sections: ["contact"],
    filters: { urlStatusGroup: "errors", indexability: null, issueSeverity: "critical" },
    branding: { accentColor: "#112233", agencyName: "Agency", clientName: null, contact: null, logoDataUrl: null, reportNote: null },
    locale: "ru",
    includeEvidence: true,
    projectId: "p1",
    scanId: "s1",
    fileName: "old-name",
    reportTemplate: "detailed",
    trackerProvider: null,
  };

  it("restores everything but the project, scan and file name", () => {
    const merged = mergeReportPreferences(CATALOG, defaults(), stored);
    expect(merged).toMatchObject({
      projectId: "p2",
      scanId: "s2",
      mode: "data",
      format: "xlsx",
      outputs: [],
      resources: ["issues"],
      columns: { urls: ["title", "url"], issues: ["Status"] },
      sections: ["contact"],
      filters: { urlStatusGroup: "errors", indexability: "all", issueSeverity: "critical" },
      branding: { accentColor: "#112233", agencyName: "Agency", clientName: null, logoDataUrl: null },
      locale: "ru",
      includeEvidence: true,
      reportTemplate: "detailed",
    });
    expect("fileName" in merged).toBe(false);
  });

  it("keeps the defaults when nothing is remembered", () => {
    expect(mergeReportPreferences(CATALOG, defaults(), null)).toEqual(defaults());
    expect(mergeReportPreferences(CATALOG, defaults(), undefined)).toEqual(defaults());
  });

  it("drops an unknown column alone, and falls back for unknown datasets, sections, outputs and locale", () => {
    const merged = mergeReportPreferences(CATALOG, defaults("en"), {
      resources: ["gone", "alsoGone"],
      columns: { urls: ["url", "removed_column", "status"], gone: ["x"] },
      sections: ["vanished"],
      outputs: ["html", "docx", "pdf"],
      locale: "de",
      includeEvidence: "yes",
    });
    expect(merged.columns).toEqual({ urls: ["url", "status"] });
    expect(merged.resources).toEqual(["urls"]);
    expect(merged.sections).toEqual(["cover", "summary"]);
    expect(merged.outputs).toEqual(["html", "pdf"]);
    expect(merged.locale).toBe("en");
    expect(merged.includeEvidence).toBe(false);
    expect(merged.mode).toBe("report");
  });

  it("takes the mode from the outputs when none is stored, and the default outputs when none are stored", () => {
    expect(mergeReportPreferences(CATALOG, defaults(), { outputs: [] }).mode).toBe("data");
    const noOutputs = mergeReportPreferences(CATALOG, defaults(), { mode: null });
    expect(noOutputs.outputs).toEqual(["html"]);
    expect(noOutputs.mode).toBe("report");
  });

  it("shows the old theme-variable accent colour and a null one as the default colour", () => {
    expect(mergeReportPreferences(CATALOG, defaults(), { branding: { accentColor: null } }).branding.accentColor).toBe("#0F6B78");
    expect(mergeReportPreferences(CATALOG, defaults(), { branding: { accentColor: "rgb(var(--ui-linkSpecial, 15 107 120))" } }).branding.accentColor).toBe(
      "#0F6B78",
    );
  });
});

describe("normalizeReportBranding", () => {
  it.each<[string, unknown, string]>([
    ["null", null, "#0F6B78"],
    ["missing", undefined, "#0F6B78"],
    ["empty", "", "#0F6B78"],
    ["the old theme variable", "rgb(var(--ui-linkSpecial, 15 107 120))", "#0F6B78"],
    ["the old variable in other case and spacing", "  RGB(VAR(--ui-linkspecial,15   107 120))  ", "#0F6B78"],
    ["a colour name", "red", "red"],
    ["another variable value", "rgb(var(--ui-linkSpecial, 15 107 121))", "rgb(var(--ui-linkSpecial, 15 107 121))"],
    ["a hex colour", "#112233", "#112233"],
  ])("%s", (_label, accentColor, expected) => {
    expect(normalizeReportBranding({ accentColor: accentColor as string, agencyName: "A" })).toEqual({ accentColor: expected, agencyName: "A" });
  });

  it("does not change the branding it is given", () => {
    const branding = { accentColor: null };
    normalizeReportBranding(branding);
    expect(branding.accentColor).toBeNull();
  });
});

describe("translateReportDiagnostic", () => {
  const ru = (key: string) => lookUp("ru", key);

  it("shows a core diagnostic in either language in the interface language", () => {
    expect(translateReportDiagnostic("Большой набор: создание приложений может занять больше времени", en)).toBe(
      "Large dataset: creating appendices may take longer",
    );
    expect(translateReportDiagnostic("Select at least one dataset", ru)).toBe("Выберите хотя бы один набор данных");
    expect(translateReportDiagnostic("Акцентный цвет должен быть указан в формате #RRGGBB", en)).toBe("The accent color must use the #RRGGBB format");
  });

  it("shows any other message as it came", () => {
    expect(translateReportDiagnostic("No scan found for this project", en)).toBe("No scan found for this project");
    expect(translateReportDiagnostic("выберите хотя бы один набор данных", en)).toBe("выберите хотя бы один набор данных");
  });
});

describe("resolvePresetSelection", () => {
  const presets = [
    {
      id: "a",
      name: "Monthly",
      request: { projectId: "old", scanId: "old-scan", mode: null, outputs: ["pdf"], includeEvidence: null, locale: "fr", fileName: "monthly", branding: { accentColor: null } },
    },
    { id: "b", name: "Data", request: { outputs: [], format: "xlsx", resources: ["issues"], locale: "ru" } },
  ];
  const context = { catalog: CATALOG, presets, selectedId: "a", projectId: "p2", scanId: "s2", language: "en" as const };

  it("resets on none and on the preset already selected, and changes nothing for a preset no longer listed", () => {
    expect(resolvePresetSelection("none", context)).toEqual({ kind: "reset" });
    expect(resolvePresetSelection("a", context)).toEqual({ kind: "reset" });
    expect(resolvePresetSelection("gone", context)).toEqual({ kind: "unchanged" });
  });

  it("takes a preset's request for the current project and scan, its file name kept", () => {
    const choice = resolvePresetSelection("a", { ...context, selectedId: "" });
    expect(choice).toMatchObject({
      kind: "preset",
      mode: "report",
      request: { projectId: "p2", scanId: "s2", mode: "report", outputs: ["pdf"], includeEvidence: false, locale: "en", fileName: "monthly", branding: { accentColor: "#0F6B78" } },
    });
    const data = resolvePresetSelection("b", context);
    expect(data).toMatchObject({ kind: "preset", mode: "data", request: { format: "xlsx", resources: ["issues"], locale: "ru", outputs: [] } });
  });

  it("gives a stored request without lists, columns or filters the defaults of its mode for them", () => {
    const choice = resolvePresetSelection("b", context);
    expect(choice.kind === "preset" && choice.request).toMatchObject({
      columns: { urls: ["status", "url", "title"] },
      sections: ["cover", "summary"],
      filters: { urlStatusGroup: "all", indexability: "all", issueSeverity: "all" },
    });
  });
});

describe("builder edits", () => {
  it("switching to data and back resets outputs and sections and keeps the URL columns", () => {
    const start = { ...defaults(), columns: { urls: ["title"] }, sections: ["contact"] };
    const data = switchMode(start, "data", CATALOG);
    expect(data).toMatchObject({ mode: "data", format: "csv", outputs: [], resources: ["urls"], columns: { urls: ["title"] } });
    const back = switchMode(data, "report", CATALOG);
    expect(back).toMatchObject({ mode: "report", format: "html", outputs: ["html"], sections: ["cover", "summary"], columns: { urls: ["title"] } });
    expect(switchMode({ ...start, columns: { urls: [] } }, "data", CATALOG).columns.urls).toEqual(["status", "url", "title"]);
  });

  it("a dataset card keeps its column list, or fills the dataset's defaults", () => {
    const chosen = chooseDataset(defaults(), "issues", CATALOG);
    expect(chosen.resources).toEqual(["issues"]);
    expect(chosen.columns.issues).toEqual(["Severity"]);
    expect(chooseDataset({ ...defaults(), columns: { issues: ["Status"] } }, "issues", CATALOG).columns.issues).toEqual(["Status"]);
  });

  it("offers for XLSX only datasets with xlsx, and never the tracker tasks", () => {
    expect(offeredDatasets(CATALOG, "xlsx").map((dataset) => dataset.id)).toEqual(["urls", "issues"]);
    expect(offeredDatasets(CATALOG, "csv").map((dataset) => dataset.id)).toEqual(["urls", "issues", "redirects"]);
  });

  it("a group selected under a search adds only the fields the search shows, and removes only those", () => {
    const fields = localizeCatalog(CATALOG, en).resources[0].fields;
    const shown = columnGroups(fields, "url");
    expect(shown.map((block) => [block.group, block.fields.map((entry) => entry.id)])).toEqual([["Basics", ["url", "normalized_url"]]]);
    expect(toggleGroup(["title", "url"], shown[0].fields, true)).toEqual(["title", "url", "normalized_url"]);
    expect(toggleGroup(["status", "url", "normalized_url", "title"], shown[0].fields, false)).toEqual(["status", "title"]);
  });

  it("matches the search against the label and the group together, and groups in order of first appearance", () => {
    const fields = [field("a", "One"), field("b", "Two"), field("c", "One")];
    expect(columnGroups(fields, "").map((block) => [block.group, block.fields.length])).toEqual([
      ["One", 2],
      ["Two", 1],
    ]);
    expect(columnGroups(fields, "b two").map((block) => block.group)).toEqual(["Two"]);
  });

  it("localises labels, groups and sections where the dictionary has them, else keeps the catalogue's", () => {
    const shown = localizeCatalog(
      { ...CATALOG, resources: [{ ...CATALOG.resources[0], fields: [field("status", "Базовые", true, "Статус"), field("brand_new", "Новая группа", true, "Новое")] }] },
      en,
    );
    expect(shown.resources[0].fields.map((entry) => [entry.label, entry.group])).toEqual([
      ["Status", "Basics"],
      ["Новое", "Новая группа"],
    ]);
    expect(shown.sections.map((section) => section.label)).toEqual(["Cover", "Summary", "Report contacts"]);
  });
});

describe("scanOptionLabel", () => {
  const time = (value: string) => `at ${value}`;
  it("names the newest scan, its finish time or its id, and its URL count", () => {
    expect(scanOptionLabel({ scanId: "s1", finishedAt: "T1", totalCrawled: 1500 }, true, en, time, formatInteger)).toBe("Latest scan · at T1 · 1\u00a0500 URL");
    expect(scanOptionLabel({ scanId: "s0", finishedAt: null, totalCrawled: null }, false, en, time, formatInteger)).toBe("s0 · 0 URL");
  });
});

describe("canExport", () => {
  const report = defaults();
  it.each<[string, Parameters<typeof canExport>, boolean]>([
    ["a complete report request", [report, { errors: [] }, false], true],
    ["no request yet", [null, null, false], false],
    ["an export running", [report, null, true], false],
    ["preview errors", [report, { errors: ["Выберите хотя бы одну секцию отчёта"] }, false], false],
    ["no output", [{ ...report, outputs: [] }, null, false], false],
    ["no section", [{ ...report, sections: [] }, null, false], false],
    ["data with columns", [{ ...report, mode: "data", outputs: [] }, null, false], true],
    ["data without columns", [{ ...report, mode: "data", columns: { urls: [] } }, null, false], false],
  ])("%s", (_label, args, expected) => {
    expect(canExport(...args)).toBe(expected);
  });
});

describe("requestForCore", () => {
  it("sends a data export in the interface language and a client report in its own", () => {
    for (const [mode, kept, language, sent] of [
      ["data", "ru", "en", "en"],
      ["data", "en", "ru", "ru"],
      ["data", "en", "en", "en"],
      ["report", "ru", "en", "ru"],
      ["report", "en", "ru", "en"],
    ] as const) {
      const request = { ...defaults(), mode, locale: kept };
      const out = requestForCore(request, language);
      expect(out.locale, `${mode} ${kept} ${language}`).toBe(sent);
      expect({ ...out, locale: kept }).toEqual(request);
      expect(request.locale).toBe(kept);
    }
  });
});
