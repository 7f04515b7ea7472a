// The URL explorer's data: the column catalogue and its groups, the six column presets, the twelve
// smart views, the URL query with its defaults and allowed values and how it becomes the
// `list_scan_urls` query, the per-project view preferences in local storage with their sanitising
// rules, the shared column widths and the pager's page list. No function here calls the core.

import { readStoredJson, writeStored } from "../../lib/storage";
import { urlColumnDefinitions, type ColumnGroupId, type UrlColumnDefinition } from "./urlColumns";

export type { ColumnGroupId, UrlColumnDefinition } from "./urlColumns";

// ---- Column catalogue -------------------------------------------------------------------

export const allUrlColumns: readonly string[] = urlColumnDefinitions.map((column) => column.key);

const columnByKey = new Map(urlColumnDefinitions.map((column) => [column.key, column]));

export function urlColumn(key: string): UrlColumnDefinition | undefined {
  return columnByKey.get(key);
}

export interface ColumnGroup {
  id: ColumnGroupId;
  labelKey: string;
  columns: readonly string[];
}

const GROUP_LABELS: readonly [ColumnGroupId, string][] = [
  ["core", "urlInventory.columnGroupCore"],
  ["seo", "urlInventory.columnGroupSeo"],
  ["links", "urlInventory.columnGroupLinks"],
  ["content", "urlInventory.columnGroupContent"],
  ["tech", "urlInventory.columnGroupTech"],
];

export const columnGroups: readonly ColumnGroup[] = GROUP_LABELS.map(([id, labelKey]) => ({
  id,
  labelKey,
  columns: urlColumnDefinitions.filter((column) => column.group === id).map((column) => column.key),
}));

/** Default width x 0.62 rounded (halves up), then kept between 96 and 220. */
export function minimumColumnWidth(key: string): number {
  const width = columnByKey.get(key)?.width ?? 160;
  return Math.min(220, Math.max(96, Math.round(width * 0.62)));
}

// ---- Presets and smart views ------------------------------------------------------------

export type ColumnPresetId =
  | "seo_audit"
  | "indexation"
  | "internal_linking"
  | "content"
  | "resources"
  | "developer_handoff";

export type SortDirection = "asc" | "desc";

export interface ColumnPreset {
  id: ColumnPresetId;
  labelKey: string;
  sortBy: string;
  sortDirection: SortDirection;
  columns: readonly string[];
}

const words = (text: string) => text.trim().split(/\s+/);

export const columnPresets: readonly ColumnPreset[] = [
  {
    id: "seo_audit",
    labelKey: "urlInventory.presetSeoAudit",
    sortBy: "url",
    sortDirection: "asc",
    columns: words(`status url title title_count title_length description description_count description_length
      h1 h1_count h1_length indexability_status indexable canonical canonical_is_self inlinks outlinks`),
  },
  {
    id: "indexation",
    labelKey: "urlInventory.presetIndexation",
    sortBy: "indexabilityStatus",
    sortDirection: "asc",
    columns: words(`url status indexability_status indexable canonical canonical_is_self canonical_is_missing
      canonical_is_different meta_robots x_robots_tag robots_noindex robots_nofollow found_in_sitemap sitemap_source
      redirect_final_url redirect_chain_length redirect_loop error`),
  },
  {
    id: "internal_linking",
    labelKey: "urlInventory.presetInternalLinking",
    sortBy: "inlinksCount",
    sortDirection: "asc",
    columns: words(`url crawl_depth url_depth inlinks outlinks internal_outlinks external_outlinks indexability_status
      found_in_sitemap sitemap_source title`),
  },
  {
    id: "content",
    labelKey: "urlInventory.presetContent",
    sortBy: "title",
    sortDirection: "asc",
    columns: words(`url title title_count title_length description description_count description_length h1 h1_second
      h1_count h1_length h2_first h2_first_length h2_second h2_second_length h2_third h2_third_length h2_count h3_count
      h4_count h5_count h6_count word_count text_to_code_ratio content_hash text_hash og_title og_type og_image
      twitter_title twitter_card twitter_image jsonld_count jsonld_types jsonld_parse_errors microdata_count
      microdata_types rdfa_count rdfa_types`),
  },
  {
    id: "resources",
    labelKey: "urlInventory.presetResources",
    sortBy: "resourceTotalSize",
    sortDirection: "desc",
    columns: words(`url status resource_total_size js_resource_count js_total_size css_resource_count css_total_size
      image_resource_count image_total_size response_time content_type server last_modified content_length
      content_encoding cache_control render_status render_required render_reason render_error js_error_count error`),
  },
  {
    id: "developer_handoff",
    labelKey: "urlInventory.presetDeveloper",
    sortBy: "statusCode",
    sortDirection: "desc",
    columns: words(`status url error redirect_final_url redirect_chain_length redirect_loop response_time content_type
      server last_modified content_length content_encoding cache_control strict_transport_security
      content_security_policy x_content_type_options referrer_policy resource_total_size js_resource_count
      js_total_size css_resource_count css_total_size image_resource_count image_total_size render_status
      render_required render_reason render_error render_time rendered_dom_changed rendered_title
      rendered_description rendered_h1 rendered_canonical rendered_word_count rendered_link_count js_error_count
      js_error_summary html_lang viewport_valid form_missing_label_count empty_button_count empty_link_count
      canonical`),
  },
];

const presetById = new Map(columnPresets.map((preset) => [preset.id, preset]));

export function columnPreset(id: string): ColumnPreset {
  return presetById.get(id as ColumnPresetId) ?? columnPresets[0];
}

export const seoAuditColumns: readonly string[] = columnPresets[0].columns;

export type SmartViewId =
  | "all_urls"
  | "indexable"
  | "non_indexable"
  | "http_errors"
  | "redirects"
  | "sitemap_conflicts"
  | "low_internal_links"
  | "deep_pages"
  | "thin_content"
  | "render_required"
  | "heavy_pages"
  | "has_issues";

export interface SmartView {
  id: SmartViewId;
  nameKey: string;
  descriptionKey: string;
  presetId: ColumnPresetId;
}

const view = (id: SmartViewId, name: string, presetId: ColumnPresetId): SmartView => ({
  id,
  nameKey: `urlInventory.${name}`,
  descriptionKey: `urlInventory.${name}Desc`,
  presetId,
});

export const smartViews: readonly SmartView[] = [
  view("all_urls", "viewAllUrls", "seo_audit"),
  view("indexable", "viewIndexable", "indexation"),
  view("non_indexable", "viewNonIndexable", "indexation"),
  view("http_errors", "viewHttpErrors", "developer_handoff"),
  view("redirects", "viewRedirects", "developer_handoff"),
  view("sitemap_conflicts", "viewSitemapConflicts", "indexation"),
  view("low_internal_links", "viewLowInternalLinks", "internal_linking"),
  view("deep_pages", "viewDeepPages", "internal_linking"),
  view("thin_content", "viewThinContent", "content"),
  view("render_required", "viewRenderRequired", "developer_handoff"),
  view("heavy_pages", "viewHeavyPages", "resources"),
  view("has_issues", "viewHasIssues", "seo_audit"),
];

const viewById = new Map(smartViews.map((entry) => [entry.id, entry]));

export function smartView(id: string): SmartView {
  return viewById.get(id as SmartViewId) ?? smartViews[0];
}

// ---- The URL query ----------------------------------------------------------------------

export const indexabilityStatuses = ["indexable", "noindex", "redirected", "redirect_loop", "canonicalized", "unknown"] as const;

export const queryFieldValues = {
  httpGroup: ["all", "2xx", "3xx", "4xx", "5xx", "error"],
  indexabilityStatus: ["all", "indexable", "noindex", "canonicalized", "redirected", "redirect_loop", "unknown"],
  foundInSitemap: ["all", "yes", "no"],
  depthBucket: ["all", "shallow", "medium", "deep"],
  linkBucket: ["all", "low_inlinks", "normal_inlinks", "high_inlinks"],
  // "not_read": the pages that could not be read, whose resources and text nobody knows; they are
  // in no other value of these two buckets.
  resourceBucket: ["all", "normal", "heavy", "not_read"],
  contentBucket: ["all", "thin", "normal", "not_read"],
  // The pages whose parse failed: "any" reason, or one of them.
  parseSkipReason: ["all", "any", "parse_failed", "parse_time_limit", "parse_memory_limit", "parser_stopped", "body_incomplete"],
} as const;

export interface UrlQueryState {
  search: string;
  activeViewId: SmartViewId;
  httpGroup: string;
  indexabilityStatus: string;
  foundInSitemap: string;
  depthBucket: string;
  linkBucket: string;
  resourceBucket: string;
  contentBucket: string;
  parseSkipReason: string;
  issueType: string;
  urlPrefix: string;
  sortBy: string;
  sortDirection: SortDirection;
  limit: number;
  offset: number;
}

export const defaultUrlQuery: Readonly<UrlQueryState> = Object.freeze({
  search: "",
  activeViewId: "all_urls",
  httpGroup: "all",
  indexabilityStatus: "all",
  foundInSitemap: "all",
  depthBucket: "all",
  linkBucket: "all",
  resourceBucket: "all",
  contentBucket: "all",
  parseSkipReason: "all",
  issueType: "all",
  urlPrefix: "",
  sortBy: "url",
  sortDirection: "asc",
  limit: 50,
  offset: 0,
});

export const pageSizeOptions: readonly number[] = [25, 50, 100, 500, 1000];

/** The `UrlListQuery` of `list_scan_urls` and the URL overview export; absent members are left out. */
export function buildUrlListQuery(scanId: string, query: UrlQueryState): Record<string, unknown> {
  const result: Record<string, unknown> = {
    scanId,
    limit: query.limit,
    offset: query.offset,
    sortBy: query.sortBy,
    sortDirection: query.sortDirection,
  };
  const search = query.search.trim();
  if (search) result.search = search;
  result.smartViewId = query.activeViewId;
  if (query.httpGroup !== "all") result.httpGroup = query.httpGroup;
  if (query.indexabilityStatus !== "all") result.indexabilityStatus = query.indexabilityStatus;
  if (query.foundInSitemap !== "all") result.foundInSitemap = query.foundInSitemap === "yes";
  for (const member of ["depthBucket", "linkBucket", "resourceBucket", "contentBucket", "issueType", "parseSkipReason"] as const) {
    if (query[member] !== "all") result[member] = query[member];
  }
  if (query.urlPrefix) result.urlPrefix = query.urlPrefix;
  return result;
}

// ---- Membership tests -------------------------------------------------------------------

export const isColumnPreset = (value: unknown): value is ColumnPresetId =>
  typeof value === "string" && presetById.has(value as ColumnPresetId);
export const isUrlColumn = (value: unknown): value is string => typeof value === "string" && columnByKey.has(value);
export const isSmartView = (value: unknown): value is SmartViewId =>
  typeof value === "string" && viewById.has(value as SmartViewId);
export const isIndexabilityStatus = (value: unknown): boolean =>
  typeof value === "string" && (indexabilityStatuses as readonly string[]).includes(value);

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// ---- Sanitising stored values -----------------------------------------------------------

export interface CustomColumnSet {
  id: string;
  name: string;
  columns: string[];
  createdAt: string;
  updatedAt: string;
}

export interface SavedUrlView {
  id: string;
  name: string;
  columnPresetId: ColumnPresetId;
  columns: string[];
  query: UrlQueryState;
  createdAt: string;
}

export interface UrlOverviewPreferences {
  activeColumnSetId?: unknown;
  columnPresetId?: unknown;
  columnPresetSchemaVersion?: unknown;
  columnsByPreset?: unknown;
  customColumnSets?: unknown;
  query?: unknown;
  savedViews?: unknown;
  [member: string]: unknown;
}

export const MAX_CUSTOM_COLUMN_SETS = 20;
export const MAX_SAVED_VIEWS = 12;

/** The known column keys of `value`, in order; the fallback when it is no list or none is known. */
export function sanitizeColumns(value: unknown, fallback: readonly string[]): string[] {
  if (!Array.isArray(value)) return [...fallback];
  const known = value.filter(isUrlColumn);
  return known.length > 0 ? known : [...fallback];
}

export function sanitizeCustomColumnSets(value: unknown, now: () => string = nowIso): CustomColumnSet[] {
  if (!Array.isArray(value)) return [];
  const sets: CustomColumnSet[] = [];
  for (const member of value) {
    if (!isRecord(member) || typeof member.id !== "string" || typeof member.name !== "string") continue;
    if (!member.name.trim()) continue;
    sets.push({
      id: member.id,
      name: member.name,
      columns: sanitizeColumns(member.columns, seoAuditColumns),
      createdAt: typeof member.createdAt === "string" ? member.createdAt : now(),
      updatedAt: typeof member.updatedAt === "string" ? member.updatedAt : now(),
    });
  }
  return sets.slice(0, MAX_CUSTOM_COLUMN_SETS);
}

export function sanitizeSavedViews(value: unknown): SavedUrlView[] {
  if (!Array.isArray(value)) return [];
  const views: SavedUrlView[] = [];
  for (const member of value) {
    if (!isRecord(member) || typeof member.id !== "string" || typeof member.name !== "string") continue;
    if (!isColumnPreset(member.columnPresetId)) continue;
    views.push({
      id: member.id,
      name: member.name,
      columnPresetId: member.columnPresetId,
      columns: sanitizeColumns(member.columns, columnPreset(member.columnPresetId).columns),
      query: sanitizeUrlQuery(member.query, defaultUrlQuery),
      createdAt: typeof member.createdAt === "string" ? member.createdAt : nowIso(),
    });
  }
  return views.slice(0, MAX_SAVED_VIEWS);
}

function oneOf(value: unknown, allowed: readonly string[], fallback: string): string {
  return typeof value === "string" && allowed.includes(value) ? value : fallback;
}

export function sanitizeUrlQuery(stored: unknown, defaults: Readonly<UrlQueryState>): UrlQueryState {
  if (stored === undefined || stored === null) return { ...defaults };
  const source = isRecord(stored) ? stored : {};
  const merged = { ...defaults, ...source } as Record<string, unknown>;
  const result = merged as unknown as UrlQueryState;
  result.activeViewId = isSmartView(source.activeViewId) ? source.activeViewId : defaults.activeViewId;
  for (const field of Object.keys(queryFieldValues) as (keyof typeof queryFieldValues)[]) {
    result[field] = oneOf(source[field], queryFieldValues[field], defaults[field]);
  }
  result.issueType =
    typeof source.issueType === "string" && source.issueType.trim() ? source.issueType : defaults.issueType;
  result.limit =
    typeof source.limit === "number" && pageSizeOptions.includes(source.limit) ? source.limit : defaults.limit;
  result.offset = 0;
  result.sortBy = source.sortBy !== undefined && source.sortBy !== null ? (source.sortBy as string) : defaults.sortBy;
  result.sortDirection = source.sortDirection === "desc" ? "desc" : defaults.sortDirection;
  return result;
}

export function customColumnSetValue(id: string): string {
  return `custom:${id}`;
}

export function findCustomColumnSet(activeId: string, sets: readonly CustomColumnSet[]): CustomColumnSet | undefined {
  if (!activeId.startsWith("custom:")) return undefined;
  const id = activeId.slice(7);
  return sets.find((set) => set.id === id);
}

export function resolveActiveColumnSetId(value: unknown, sets: readonly CustomColumnSet[], fallback: string): string {
  if (typeof value !== "string") return fallback;
  if (isColumnPreset(value)) return value;
  if (findCustomColumnSet(value, sets)) return value;
  return fallback;
}

/** The smart views to show: the twelve in order, then any card's view not listed yet. */
export function orderSmartViews(cards: unknown): SmartView[] {
  const result = [...smartViews];
  if (Array.isArray(cards)) {
    for (const card of cards) {
      const id = isRecord(card) ? card.viewId : undefined;
      if (isSmartView(id) && !result.some((entry) => entry.id === id)) result.push(smartView(id));
    }
  }
  return result;
}

export type PaginationItem = number | "ellipsis";

export function paginationItems(current: number, total: number): PaginationItem[] {
  if (total <= 0) return [];
  const pages = new Set<number>([1, total]);
  for (let page = current - 2; page <= current + 2; page += 1) if (page >= 1 && page <= total) pages.add(page);
  const sorted = [...pages].sort((a, b) => a - b);
  const items: PaginationItem[] = [];
  sorted.forEach((page, index) => {
    if (index > 0 && page - sorted[index - 1] > 1) items.push("ellipsis");
    items.push(page);
  });
  return items;
}

// ---- Identifiers and time ---------------------------------------------------------------

export function nowIso(): string {
  return new Date().toISOString();
}

/** Milliseconds since 1970, "-", and the hexadecimal digits of a random fraction. */
export function newViewId(): string {
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

// ---- Stored preferences -----------------------------------------------------------------

export const URL_PREFERENCES_STORAGE_KEY = "marrowfieldUrlOverviewPreferences:v1";
export const URL_PREFERENCES_SCHEMA_VERSION = 2;
export const URL_COLUMN_WIDTHS_STORAGE_KEY = "marrowfieldUrlOverviewColumnWidths:v1";

const preferencesKey = (projectId: string) => `${URL_PREFERENCES_STORAGE_KEY}:${projectId}`;

export function readUrlOverviewPreferences(projectId: string | null | undefined): UrlOverviewPreferences {
  if (!projectId || typeof window === "undefined") return {};
  const stored = readStoredJson(preferencesKey(projectId));
  return isRecord(stored) ? stored : {};
}

export function isCurrentPreferencesSchema(document: unknown): boolean {
  return isRecord(document) && document.columnPresetSchemaVersion === URL_PREFERENCES_SCHEMA_VERSION;
}

export function saveUrlOverviewPreferences(projectId: string, changes: UrlOverviewPreferences): void {
  const current = readUrlOverviewPreferences(projectId);
  const stored = isCurrentPreferencesSchema(current) && isRecord(current.columnsByPreset) ? current.columnsByPreset : {};
  const columnsByPreset = { ...stored, ...(isRecord(changes.columnsByPreset) ? changes.columnsByPreset : {}) };
  const document = {
    ...current,
    ...changes,
    columnPresetSchemaVersion: URL_PREFERENCES_SCHEMA_VERSION,
    columnsByPreset,
  };
  writeStored(preferencesKey(projectId), JSON.stringify(document));
}

function storedPresetColumns(document: UrlOverviewPreferences, preset: ColumnPresetId): unknown {
  if (!isCurrentPreferencesSchema(document) || !isRecord(document.columnsByPreset)) return undefined;
  return document.columnsByPreset[preset];
}

export function columnsForPreset(projectId: string | null | undefined, preset: string): string[] {
  const id = columnPreset(preset).id;
  return sanitizeColumns(storedPresetColumns(readUrlOverviewPreferences(projectId), id), columnPreset(id).columns);
}

export interface UrlViewState {
  customColumnSets: CustomColumnSet[];
  columnPresetId: ColumnPresetId;
  activeColumnSetId: string;
  query: UrlQueryState;
  visibleColumns: string[];
  savedViews: SavedUrlView[];
}

/** A project's view state as its stored preferences give it. */
export function loadUrlViewState(projectId: string | null | undefined): UrlViewState {
  const document = readUrlOverviewPreferences(projectId);
  const customColumnSets = sanitizeCustomColumnSets(document.customColumnSets);
  const columnPresetId = isColumnPreset(document.columnPresetId) ? document.columnPresetId : "seo_audit";
  const activeColumnSetId = resolveActiveColumnSetId(document.activeColumnSetId, customColumnSets, columnPresetId);
  const query = sanitizeUrlQuery(document.query, defaultUrlQuery);
  const custom = findCustomColumnSet(activeColumnSetId, customColumnSets);
  const visibleColumns = custom
    ? [...custom.columns]
    : sanitizeColumns(storedPresetColumns(document, columnPresetId), columnPreset(columnPresetId).columns);
  return {
    customColumnSets,
    columnPresetId,
    activeColumnSetId,
    query,
    visibleColumns,
    savedViews: sanitizeSavedViews(document.savedViews),
  };
}

// ---- Column widths ----------------------------------------------------------------------

export type UrlColumnWidths = Record<string, number>;

export function defaultColumnWidths(): UrlColumnWidths {
  return Object.fromEntries(urlColumnDefinitions.map((column) => [column.key, column.width]));
}

/** The widths of every column: a stored number raised to the minimum and rounded, else the default. */
export function sanitizeColumnWidths(stored: unknown): UrlColumnWidths {
  const widths = defaultColumnWidths();
  if (!isRecord(stored)) return widths;
  for (const key of allUrlColumns) {
    const value = stored[key];
    if (typeof value === "number" && Number.isFinite(value)) {
      widths[key] = Math.max(minimumColumnWidth(key), Math.round(value));
    }
  }
  return widths;
}

export function readColumnWidths(): UrlColumnWidths {
  return sanitizeColumnWidths(readStoredJson(URL_COLUMN_WIDTHS_STORAGE_KEY));
}

export function saveColumnWidths(widths: UrlColumnWidths): void {
  writeStored(URL_COLUMN_WIDTHS_STORAGE_KEY, JSON.stringify(widths));
}
