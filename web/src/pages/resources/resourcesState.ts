// The rules of the resources page that need no screen: its categories and routes, the list
// query it sends, the columns and their stored widths, paging, sorting, the status badge and
// the header tiles.

import { statusTone } from "../../components/statusTone";
import type { BadgeTone } from "../../lib/auditFormat";

export type RouteCategory = "images" | "css" | "javascript" | "documents" | "other";
export type CoreCategory = "image" | "css" | "javascript" | "document" | "other";

export interface CategoryDefinition {
  route: RouteCategory;
  titleKey: string;
  descriptionKey: string;
  core: CoreCategory;
}

export const CATEGORIES: readonly CategoryDefinition[] = [
  { route: "images", titleKey: "resourcesPage.images", descriptionKey: "resourcesPage.imagesDescription", core: "image" },
  { route: "css", titleKey: "resourcesPage.css", descriptionKey: "resourcesPage.cssDescription", core: "css" },
  { route: "javascript", titleKey: "resourcesPage.javascript", descriptionKey: "resourcesPage.javascriptDescription", core: "javascript" },
  { route: "documents", titleKey: "resourcesPage.documents", descriptionKey: "resourcesPage.documentsDescription", core: "document" },
  { route: "other", titleKey: "resourcesPage.other", descriptionKey: "resourcesPage.otherDescription", core: "other" },
];

/** The category a route path ends in; any other path is the overview (null). */
export function categoryOfRoute(routePath: string): CategoryDefinition | null {
  return CATEGORIES.find((category) => routePath.endsWith(`/${category.route}`)) ?? null;
}

export type StatusGroup = "all" | "2xx" | "3xx" | "4xx" | "5xx" | "error";
export type Scope = "all" | "internal" | "external";

export interface ListQueryState {
  search: string;
  scope: Scope;
  statusGroup: StatusGroup;
  sortBy: string;
  sortDirection: "asc" | "desc";
  limit: number;
  offset: number;
}

export const DEFAULT_QUERY: ListQueryState = {
  search: "",
  scope: "all",
  statusGroup: "all",
  sortBy: "url",
  sortDirection: "asc",
  limit: 50,
  offset: 0,
};

export const PAGE_SIZES = [25, 50, 100, 500, 1000] as const;

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, index) => from + index);
const STATUS_CODES: Partial<Record<StatusGroup, number[]>> = {
  "2xx": range(200, 299),
  "3xx": range(300, 399),
  "4xx": range(400, 499),
  "5xx": range(500, 599),
};

/** The `ResourceListQuery` of `list_scan_resources`; absent members are left out. */
export function resourceListQuery(scanId: string, category: CoreCategory, state: ListQueryState): Record<string, unknown> {
  const query: Record<string, unknown> = {
    scanId,
    category,
    scope: state.scope,
    search: state.search,
    sortBy: state.sortBy,
    sortDirection: state.sortDirection,
    limit: state.limit,
    offset: state.offset,
  };
  const codes = STATUS_CODES[state.statusGroup];
  if (codes) query.statusCodes = codes;
  if (state.statusGroup === "error") query.errorOnly = true;
  return query;
}

/** A header press: its key descending when it was the ascending sort, else ascending; back to the first page. */
export function sortedBy(state: ListQueryState, key: string): ListQueryState {
  const descending = state.sortBy === key && state.sortDirection === "asc";
  return { ...state, sortBy: key, sortDirection: descending ? "desc" : "asc", offset: 0 };
}

// ---- Columns ------------------------------------------------------------------------------

export type ColumnName = "status" | "url" | "scope" | "contentType" | "size" | "pages" | "alt" | "error";

export interface ColumnDefinition {
  name: ColumnName;
  headerKey: string;
  width: number;
  minWidth: number;
  sortKey: string | null;
}

export const COLUMNS: readonly ColumnDefinition[] = [
  { name: "status", headerKey: "resourcesPage.status", width: 96, minWidth: 86, sortKey: "statusCode" },
  { name: "url", headerKey: "resourcesPage.resourceUrl", width: 520, minWidth: 280, sortKey: "url" },
  { name: "scope", headerKey: "resourcesPage.scope", width: 120, minWidth: 110, sortKey: "scope" },
  { name: "contentType", headerKey: "resourcesPage.contentType", width: 220, minWidth: 150, sortKey: "contentType" },
  { name: "size", headerKey: "resourcesPage.size", width: 120, minWidth: 100, sortKey: "contentLength" },
  { name: "pages", headerKey: "resourcesPage.pages", width: 110, minWidth: 96, sortKey: "sourcePagesCount" },
  { name: "alt", headerKey: "resourcesPage.missingAlt", width: 140, minWidth: 120, sortKey: null },
  { name: "error", headerKey: "resourcesPage.error", width: 260, minWidth: 180, sortKey: null },
];

export const COLUMN_WIDTHS_KEY = "veldcrawlResourceColumnWidths:v1";

/** The columns of a category: the missing-alt column on the images route only. */
export function columnsFor(category: RouteCategory): ColumnDefinition[] {
  return COLUMNS.filter((column) => column.name !== "alt" || category === "images");
}

export type ColumnWidths = Record<ColumnName, number>;

/** Stored widths: a finite number raised to the column's minimum, anything else the default. */
export function readColumnWidths(stored: unknown): ColumnWidths {
  const record = stored !== null && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const widths = {} as ColumnWidths;
  for (const column of COLUMNS) {
    const value = record[column.name];
    widths[column.name] = typeof value === "number" && Number.isFinite(value) ? Math.max(value, column.minWidth) : column.width;
  }
  return widths;
}

/** A dragged column's width: the start width plus the distance moved, rounded, at least the minimum. */
export function draggedWidth(column: ColumnDefinition, startWidth: number, distance: number): number {
  return Math.max(Math.round(startWidth + distance), column.minWidth);
}

export const columnVariable = (name: ColumnName) => `--resource-column-${name}-width`;

// ---- Paging -------------------------------------------------------------------------------

export interface Paging {
  pages: number;
  current: number;
  from: number;
  to: number;
}

export function paging(total: number, limit: number, offset: number): Paging {
  const size = limit > 0 ? limit : 1;
  return {
    pages: Math.max(1, Math.ceil(total / size)),
    current: total === 0 ? 0 : Math.floor(offset / size) + 1,
    from: offset + 1,
    to: Math.min(offset + size, total),
  };
}

/** All pages up to 7; otherwise 1, the last and current ± 1, with "..." between distant neighbours. */
export function pageButtons(current: number, pages: number): (number | "...")[] {
  if (pages <= 7) return range(1, pages);
  const wanted = [...new Set([1, current - 1, current, current + 1, pages])].filter((page) => page >= 1 && page <= pages).sort((a, b) => a - b);
  const out: (number | "...")[] = [];
  wanted.forEach((page, index) => {
    if (index > 0 && page - wanted[index - 1] > 1) out.push("...");
    out.push(page);
  });
  return out;
}

// ---- Cells and tiles ----------------------------------------------------------------------

/** A resource's or source page's status badge: an error is "ERR", no code "-", else the code. */
export function resourceStatusBadge(statusCode: number | null | undefined, error?: string | null): { text: string; tone: BadgeTone } {
  if (error) return { text: "ERR", tone: "critical" };
  if (statusCode == null) return { text: "-", tone: "muted" };
  return { text: String(statusCode), tone: statusTone(statusCode) };
}

export interface TileFigures {
  total: number;
  totalBytes: number;
  broken: number;
  heavy: number;
  external: number;
}

type Row = Record<string, unknown>;
const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
const listOf = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]) : []);

/**
 * The five header tiles: on a category route its breakdown, each missing field falling back to
 * the overview's own figure; on the overview route the overview's figures.
 */
export function tileFigures(overview: Row | null, category: CoreCategory | null): TileFigures {
  const scopeExternal = listOf(overview?.totalsByScope).find((entry) => entry.key === "external");
  const base: TileFigures = {
    total: count(overview?.totalResources) ?? 0,
    totalBytes: count(overview?.totalBytes) ?? 0,
    broken: count(overview?.brokenCount) ?? 0,
    heavy: count(overview?.heavyCount) ?? 0,
    external: count(scopeExternal?.count) ?? 0,
  };
  if (category === null) return base;
  const breakdown = listOf(overview?.categoryBreakdowns).find((entry) => entry.key === category);
  return {
    total: count(breakdown?.count) ?? base.total,
    totalBytes: count(breakdown?.totalBytes) ?? base.totalBytes,
    broken: count(breakdown?.brokenCount) ?? base.broken,
    heavy: count(breakdown?.heavyCount) ?? base.heavy,
    external: count(breakdown?.externalCount) ?? base.external,
  };
}

/** A type's count and size from `totalsByType`; missing counts as 0. */
export function typeTotals(overview: Row | null, category: CoreCategory): { count: number; totalBytes: number } {
  const entry = listOf(overview?.totalsByType).find((item) => item.key === category);
  return { count: count(entry?.count) ?? 0, totalBytes: count(entry?.totalBytes) ?? 0 };
}

/** A scope's count from `totalsByScope`; missing counts as 0. */
export function scopeCount(overview: Row | null, scope: "internal" | "external"): number {
  return count(listOf(overview?.totalsByScope).find((item) => item.key === scope)?.count) ?? 0;
}
