// The export request as the reports page builds it: the default request of each mode, the
// remembered settings (stored report preferences or the previous project's request) laid over
// it, a preset's request taken in, and the edits of the builder. Everything here is pure.

import { reportDiagnosticKey } from "../../i18n/dictionaries";
import type { Language } from "../../i18n/dictionaries";

export type ReportMode = "report" | "data";

export interface CatalogField {
  id: string;
  label: string;
  group: string;
  default: boolean;
}

export interface CatalogDataset {
  id: string;
  label: string;
  formats: string[];
  fields: CatalogField[];
}

export interface CatalogSection {
  id: string;
  label: string;
  default: boolean;
}

/** The reply of `get_export_catalog`, as far as the page reads it. */
export interface ExportCatalog {
  formats?: string[];
  resources: CatalogDataset[];
  sections: CatalogSection[];
}

export interface ReportBranding {
  accentColor?: string | null;
  agencyName?: string | null;
  clientName?: string | null;
  contact?: string | null;
  logoDataUrl?: string | null;
  reportNote?: string | null;
  [key: string]: unknown;
}

export interface ReportExportFilters {
  urlStatusGroup: string;
  indexability: string;
  issueSeverity: string;
}

/** The request the page holds; keys it never sets (template, tracker provider, ...) pass through. */
export interface BuilderRequest {
  projectId: string;
  scanId?: string;
  mode: ReportMode;
  format: string;
  outputs: string[];
  resources: string[];
  columns: Record<string, string[]>;
  sections: string[];
  filters: ReportExportFilters;
  branding: ReportBranding;
  locale: Language;
  includeEvidence: boolean;
  fileName?: string | null;
  [key: string]: unknown;
}

export const DEFAULT_ACCENT_COLOR = "#0F6B78";
export const TRACKER_TASKS = "trackerTasks";
const OUTPUTS = ["html", "pdf", "csv", "xlsx"];
const DEFAULT_FILTERS: ReportExportFilters = { urlStatusGroup: "all", indexability: "all", issueSeverity: "all" };
// The accent colour as an older version kept it: the theme variable of the same colour.
const THEME_VARIABLE_ACCENT = /^rgb\(var\(--ui-linkSpecial,\s*15\s+107\s+120\)\)$/i;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const textList = (value: unknown): string[] | null =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : null;

/** The accent colour "#0F6B78" where it is unset, empty or the old theme variable; other values stay. */
export function normalizeReportBranding(branding: ReportBranding | null | undefined): ReportBranding {
  const result: ReportBranding = { ...(branding ?? {}) };
  const accent = result.accentColor;
  if (typeof accent !== "string" || accent === "" || THEME_VARIABLE_ACCENT.test(accent.trim())) {
    result.accentColor = DEFAULT_ACCENT_COLOR;
  }
  return result;
}

/** The default fields of a dataset, in catalogue order. */
export function defaultFields(catalog: ExportCatalog, datasetId: string): string[] {
  const dataset = catalog.resources.find((entry) => entry.id === datasetId);
  return dataset ? dataset.fields.filter((field) => field.default).map((field) => field.id) : [];
}

export function defaultSections(catalog: ExportCatalog): string[] {
  return catalog.sections.filter((section) => section.default).map((section) => section.id);
}

export interface DefaultRequestInput {
  catalog: ExportCatalog;
  mode: ReportMode;
  projectId: string;
  scanId?: string;
  language: Language;
  branding?: ReportBranding;
}

/** The request a mode starts from: all URL defaults, default sections, every filter "all". */
export function buildDefaultExportRequest(input: DefaultRequestInput): BuilderRequest {
  const { catalog, mode } = input;
  return {
    projectId: input.projectId,
    scanId: input.scanId,
    mode,
    format: mode === "report" ? "html" : "csv",
    outputs: mode === "report" ? ["html"] : [],
    resources: ["urls"],
    columns: { urls: defaultFields(catalog, "urls") },
    sections: defaultSections(catalog),
    filters: { ...DEFAULT_FILTERS },
    branding: normalizeReportBranding(input.branding ?? { accentColor: DEFAULT_ACCENT_COLOR }),
    locale: input.language,
    includeEvidence: false,
  };
}

const modeOf = (mode: unknown, outputs: string[]): ReportMode =>
  mode === "report" || mode === "data" ? mode : outputs.length > 0 ? "report" : "data";

/**
 * The remembered request laid over the defaults. The project and scan are always the defaults',
 * the file name is dropped, and whatever the catalogue no longer knows falls back: unknown
 * datasets, fields and sections are left out, outputs other than html, pdf, csv, xlsx too, and a
 * locale other than "ru" or "en" gives the defaults' locale.
 */
export function mergeReportPreferences(
  catalog: ExportCatalog,
  defaults: BuilderRequest,
  remembered: Record<string, unknown> | null | undefined,
): BuilderRequest {
  if (!isRecord(remembered)) return defaults;
  const merged: BuilderRequest = { ...defaults, ...remembered } as BuilderRequest;
  merged.projectId = defaults.projectId;
  merged.scanId = defaults.scanId;
  delete merged.fileName;
  merged.includeEvidence = remembered.includeEvidence === true;

  const knownDatasets = new Set(catalog.resources.map((dataset) => dataset.id));
  const resources = (textList(remembered.resources) ?? []).filter((id) => knownDatasets.has(id));
  merged.resources = resources.length > 0 ? resources : [...defaults.resources];

  const columns: Record<string, string[]> = { ...defaults.columns };
  if (isRecord(remembered.columns)) {
    for (const dataset of catalog.resources) {
      const list = textList(remembered.columns[dataset.id]);
      if (list === null) continue;
      const known = new Set(dataset.fields.map((field) => field.id));
      columns[dataset.id] = list.filter((id) => known.has(id));
    }
  }
  merged.columns = columns;

  const outputs = textList(remembered.outputs);
  merged.outputs = outputs === null ? [...defaults.outputs] : outputs.filter((output) => OUTPUTS.includes(output));

  const knownSections = new Set(catalog.sections.map((section) => section.id));
  const sections = (textList(remembered.sections) ?? []).filter((id) => knownSections.has(id));
  merged.sections = sections.length > 0 ? sections : [...defaults.sections];

  const filters: ReportExportFilters = { ...defaults.filters };
  if (isRecord(remembered.filters)) {
    for (const key of Object.keys(DEFAULT_FILTERS) as (keyof ReportExportFilters)[]) {
      const value = remembered.filters[key];
      if (typeof value === "string" && value !== "") filters[key] = value;
    }
  }
  merged.filters = filters;

  merged.branding = normalizeReportBranding({ ...defaults.branding, ...(isRecord(remembered.branding) ? remembered.branding : {}) });
  merged.locale = remembered.locale === "ru" || remembered.locale === "en" ? remembered.locale : defaults.locale;
  merged.format = typeof remembered.format === "string" ? remembered.format : defaults.format;
  merged.mode = modeOf(remembered.mode, merged.outputs);
  return merged;
}

/** A core diagnostic shown in the interface language when it is one the dictionary knows. */
export function translateReportDiagnostic(message: string, t: (key: string) => string | undefined): string {
  const key = reportDiagnosticKey(message);
  return key ? (t(key) ?? message) : message;
}

/** A stored preset as `list_export_presets` gives it. */
export interface ExportPreset {
  id: string;
  name: string;
  request: Record<string, unknown>;
}

export type PresetSelection =
  | { kind: "reset" }
  | { kind: "unchanged" }
  | { kind: "preset"; preset: ExportPreset; mode: ReportMode; request: BuilderRequest };

export interface PresetContext {
  catalog: ExportCatalog;
  presets: ExportPreset[];
  selectedId: string;
  projectId: string;
  scanId?: string;
  language: Language;
}

/**
 * What choosing `chosenId` does: "none" or the preset already selected resets the builder; a
 * preset no longer listed changes nothing; another preset gives its request for this project
 * and scan (its file name kept). A stored request missing the lists, columns or filters the
 * builder edits gets the defaults of its mode for them.
 */
export function resolvePresetSelection(chosenId: string, context: PresetContext): PresetSelection {
  if (chosenId === "none" || chosenId === "" || chosenId === context.selectedId) return { kind: "reset" };
  const preset = context.presets.find((entry) => entry.id === chosenId);
  if (!preset) return { kind: "unchanged" };
  const stored = isRecord(preset.request) ? preset.request : {};
  const outputs = textList(stored.outputs) ?? [];
  const mode = modeOf(stored.mode, outputs);
  const base = buildDefaultExportRequest({ catalog: context.catalog, mode, projectId: context.projectId, scanId: context.scanId, language: context.language });
  const request = {
    ...stored,
    format: typeof stored.format === "string" ? stored.format : base.format,
    resources: textList(stored.resources) ?? base.resources,
    sections: textList(stored.sections) ?? base.sections,
    columns: isRecord(stored.columns) ? stored.columns : base.columns,
    filters: { ...base.filters, ...(isRecord(stored.filters) ? stored.filters : {}) },
    mode,
    includeEvidence: stored.includeEvidence === true,
    projectId: context.projectId,
    scanId: context.scanId,
    locale: stored.locale === "ru" || stored.locale === "en" ? stored.locale : context.language,
    outputs: [...outputs],
    branding: normalizeReportBranding(isRecord(stored.branding) ? stored.branding : {}),
  } as BuilderRequest;
  return { kind: "preset", preset, mode, request };
}

/** `list` with `id` appended at the end, or without it. */
export function toggled(list: readonly string[], id: string, on: boolean): string[] {
  if (on) return list.includes(id) ? [...list] : [...list, id];
  return list.filter((entry) => entry !== id);
}

/** The request in the other mode: report resets outputs and sections; data keeps the URL columns. */
/**
 * The request as the core receives it for a preview or an export. The report-language select
 * belongs to the client report: a data export's column headers are in the interface language,
 * whatever language the last client report was made in (which stays remembered for the next one).
 */
export function requestForCore(request: BuilderRequest, language: Language): BuilderRequest {
  return request.mode === "data" ? { ...request, locale: language } : request;
}

export function switchMode(request: BuilderRequest, mode: ReportMode, catalog: ExportCatalog): BuilderRequest {
  if (mode === "report") return { ...request, mode, format: "html", outputs: ["html"], sections: defaultSections(catalog) };
  const urls = request.columns.urls ?? [];
  return {
    ...request,
    mode,
    format: "csv",
    outputs: [],
    resources: ["urls"],
    columns: urls.length > 0 ? request.columns : { ...request.columns, urls: defaultFields(catalog, "urls") },
  };
}

/** The dataset card chosen: its column list kept when it has one, else its default fields. */
export function chooseDataset(request: BuilderRequest, datasetId: string, catalog: ExportCatalog): BuilderRequest {
  const list = request.columns[datasetId] ?? [];
  return {
    ...request,
    resources: [datasetId],
    columns: list.length > 0 ? request.columns : { ...request.columns, [datasetId]: defaultFields(catalog, datasetId) },
  };
}

/** The datasets data mode offers for a format, in catalogue order; tracker tasks never. */
export function offeredDatasets(catalog: ExportCatalog, format: string): CatalogDataset[] {
  const wanted = format === "xlsx" ? "xlsx" : "csv";
  return catalog.resources.filter((dataset) => dataset.id !== TRACKER_TASKS && dataset.formats.includes(wanted));
}

/** The catalogue with labels and groups in the interface language where the dictionary has them. */
export function localizeCatalog(catalog: ExportCatalog, t: (key: string) => string | undefined): ExportCatalog {
  const text = (key: string, fallback: string) => t(key) || fallback;
  return {
    ...catalog,
    resources: catalog.resources.map((dataset) => ({
      ...dataset,
      fields: dataset.fields.map((field) => ({
        ...field,
        label: text(`reportCatalog.field.${field.id}`, field.label),
        group: text(`reportCatalog.group.${field.group}`, field.group),
      })),
    })),
    sections: catalog.sections.map((section) => ({ ...section, label: text(`reportCatalog.section.${section.id}`, section.label) })),
  };
}

export interface ColumnGroup {
  group: string;
  fields: CatalogField[];
}

/** The fields the search leaves (label, a space and group, lower-cased), grouped in order of first appearance. */
export function columnGroups(fields: readonly CatalogField[], search: string): ColumnGroup[] {
  const needle = search.toLowerCase();
  const groups: ColumnGroup[] = [];
  for (const field of fields) {
    if (!`${field.label.toLowerCase()} ${field.group.toLowerCase()}`.includes(needle)) continue;
    let block = groups.find((entry) => entry.group === field.group);
    if (!block) groups.push((block = { group: field.group, fields: [] }));
    block.fields.push(field);
  }
  return groups;
}

/**
 * The column list after the group check box: the shown fields that are missing appended in
 * catalogue order, or every shown field removed; hidden fields are not touched.
 */
export function toggleGroup(list: readonly string[], shown: readonly CatalogField[], on: boolean): string[] {
  const ids = shown.map((field) => field.id);
  if (on) return [...list, ...ids.filter((id) => !list.includes(id))];
  return list.filter((id) => !ids.includes(id));
}

export interface ExportPreviewFigures {
  counts?: Record<string, number>;
  warnings?: string[];
  errors?: string[];
}

/** Whether the export button may run this request. */
export function canExport(request: BuilderRequest | null, preview: ExportPreviewFigures | null, exporting: boolean): boolean {
  if (!request || exporting) return false;
  if ((preview?.errors ?? []).length > 0) return false;
  if (request.mode === "report") return request.outputs.length > 0 && request.sections.length > 0;
  const dataset = request.resources[0];
  return dataset !== undefined && (request.columns[dataset] ?? []).length > 0;
}

export const DATASET_LABEL_KEYS: Readonly<Record<string, string>> = {
  issues: "reportBuilder.issues",
  resources: "reportBuilder.resources",
  redirects: "reportBuilder.redirects",
  trackerTasks: "reportBuilder.trackerTasks",
};

export interface ScanItem {
  scanId: string;
  finishedAt?: string | null;
  totalCrawled?: number | null;
}

/** A scan as the scan select shows it: "Latest scan" first, its finish time (else its id), its URL count. */
export function scanOptionLabel(
  scan: ScanItem,
  newest: boolean,
  t: (key: string) => string | undefined,
  formatTime: (value: string) => string,
  formatCount: (value: number) => string,
): string {
  const parts = newest ? [t("reportBuilder.latestScan") ?? ""] : [];
  parts.push(scan.finishedAt ? formatTime(scan.finishedAt) : scan.scanId, `${formatCount(scan.totalCrawled ?? 0)} URL`);
  return parts.join(" · ");
}

/** The page's own label of a dataset ("URL" for urls). */
export function datasetLabel(id: string, t: (key: string) => string | undefined): string {
  if (id === "urls") return "URL";
  const key = DATASET_LABEL_KEYS[id];
  return key ? (t(key) ?? id) : id;
}
