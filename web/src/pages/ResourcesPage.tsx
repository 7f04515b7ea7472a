// The resource inventory of the active project's scan: the overview by type, status group and
// scope on "/resources", and one searchable, sortable, paged list per category below it, with
// resizable columns, the pages that reference a resource and their source at that line.
//
// Crawled images are never requested: the window's policy admits data: images only, so a
// resource image is a placeholder with its address and an open button.

import * as DialogPrimitive from "@radix-ui/react-dialog";
import {
  ArrowDown,
  ArrowUp,
  ArrowUpDown,
  Boxes,
  CodeXml,
  ExternalLink,
  FileArchive,
  FileText,
  Image as ImageIcon,
  ImageOff,
  LoaderCircle,
  type LucideIcon,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { getResourceOverview, getScanSummary, listResourceSourcePages, listScanResources } from "../bridge/commands";
import { errorText } from "../bridge/invoke";
import type { ScanSummary } from "../bridge/types";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { PageSourceViewer, usePageSourceRequest } from "../components/PageSourceViewer";
import { SelectField } from "../components/SelectField";
import { PanelSkeleton, Skeleton, TableSkeleton } from "../components/Skeleton";
import { TextField } from "../components/TextField";
import { Tooltip } from "../components/Tooltip";
import { ImagePreviewDialog, UrlDetailsOverlay, openAddress } from "../components/UrlDetailsOverlay";
import { cn } from "../components/cn";
import { sizeText } from "../components/pageSource";
import { isDataImage } from "../components/urlDetailsGroups";
import { fillSlots } from "../i18n/dictionaries";
import { useI18n } from "../i18n/I18nProvider";
import { formatInteger } from "../lib/format";
import { useLatestRequest } from "../lib/latestRequest";
import { ReadableUrl } from "../components/ReadableUrl";
import { readStoredJson, writeStored } from "../lib/storage";
import { useActiveProject } from "../shell/ActiveProjectProvider";
import {
  CATEGORIES,
  COLUMN_WIDTHS_KEY,
  DEFAULT_QUERY,
  PAGE_SIZES,
  categoryOfRoute,
  columnVariable,
  columnsFor,
  draggedWidth,
  pageButtons,
  paging,
  readColumnWidths,
  resourceListQuery,
  resourceStatusBadge,
  scopeCount,
  sortedBy,
  tileFigures,
  typeTotals,
  type CategoryDefinition,
  type ColumnDefinition,
  type ColumnWidths,
  type ListQueryState,
  type RouteCategory,
  type Scope,
  type StatusGroup,
} from "./resources/resourcesState";
import { SEARCH_TEXT_MAX_LENGTH } from "../lib/searchText";

export interface ResourcesPageProps {
  routePath: string;
  onNavigate: (path: string) => void;
}

type Row = Record<string, unknown>;
type Translate = (key: string) => string | undefined;

interface ListReply {
  items: Row[];
  total: number;
  limit: number;
  offset: number;
}

const EMPTY_REPLY: ListReply = { items: [], total: 0, limit: 50, offset: 0 };

const ICONS: Record<RouteCategory, LucideIcon> = {
  images: ImageIcon,
  css: FileText,
  javascript: CodeXml,
  documents: FileArchive,
  other: Boxes,
};

const text = (value: unknown) => (typeof value === "string" ? value : "");
const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
const bytes = (value: unknown) => sizeText(number(value), formatInteger);

function asReply(value: unknown): ListReply {
  const reply = (value ?? {}) as Row;
  return {
    items: Array.isArray(reply.items) ? (reply.items as Row[]) : [],
    total: number(reply.total) ?? 0,
    limit: number(reply.limit) ?? 50,
    offset: number(reply.offset) ?? 0,
  };
}

export default function ResourcesPage({ routePath, onNavigate }: ResourcesPageProps) {
  const { t } = useI18n();
  const { activeProjectId, isLoading: projectsLoading } = useActiveProject();
  const category = categoryOfRoute(routePath);
  const summaryRequest = useLatestRequest();
  const overviewRequest = useLatestRequest();
  const [summary, setSummary] = useState<ScanSummary | null>(null);
  const [pageLoading, setPageLoading] = useState(true);
  const [pageError, setPageError] = useState<string | null>(null);
  const [overview, setOverview] = useState<Row | null>(null);
  const [overviewLoading, setOverviewLoading] = useState(false);
  const [overviewError, setOverviewError] = useState<string | null>(null);

  useEffect(() => {
    if (!activeProjectId) {
      summaryRequest.cancel();
      setSummary(null);
      setOverview(null);
      setOverviewError(null);
      setPageLoading(projectsLoading);
      return;
    }
    setPageLoading(true);
    setPageError(null);
    setSummary(null);
    setOverview(null);
    setOverviewError(null);
    void summaryRequest.run(
      () => getScanSummary(activeProjectId),
      (reply) => {
        setSummary(reply ?? null);
        setPageLoading(false);
      },
      (reason) => {
        setPageError(errorText(reason));
        setPageLoading(false);
      },
    );
  }, [activeProjectId, projectsLoading, summaryRequest]);

  const scanId = typeof summary?.id === "string" ? summary.id : null;
  useEffect(() => {
    if (!activeProjectId || !scanId) {
      overviewRequest.cancel();
      setOverview(null);
      return;
    }
    setOverview(null);
    setOverviewLoading(true);
    setOverviewError(null);
    void overviewRequest
      .run(
        () => getResourceOverview(activeProjectId),
        (reply) => setOverview(reply ?? null),
        (reason) => setOverviewError(errorText(reason)),
      )
      .then(() => setOverviewLoading(false));
  }, [activeProjectId, scanId, overviewRequest]);

  let body;
  if (pageLoading)
    body = (
      <div className="flex flex-col gap-6" data-testid="resources-skeleton">
        <PanelSkeleton rows={4} />
        <TableSkeleton rows={8} />
      </div>
    );
  else if (!activeProjectId) body = <EmptyPanel title={t("resourcesPage.noProject")} hint={t("resourcesPage.noProjectHint")} />;
  else if (pageError) body = <ErrorBox text={pageError} />;
  else if (!summary) body = <EmptyPanel title={t("resourcesPage.noScan")} hint={t("resourcesPage.noScanHint")} />;
  else if (!category && overviewLoading && !overview)
    body = (
      <div className="flex flex-col gap-6">
        <PanelSkeleton rows={4} />
        <TableSkeleton rows={8} />
      </div>
    );
  else if (!category && overviewError) body = <ErrorBox text={overviewError} />;
  else if (!category && !overview) body = <EmptyPanel title={t("resourcesPage.unavailable")} hint={t("resourcesPage.unavailableHint")} />;
  else
    body = (
      <div className="flex flex-col gap-6">
        <HeaderPanel category={category} overview={overview} loading={overviewLoading && !overview} t={t} />
        {category && overviewError && (
          <div role="alert" className="rounded-xl border border-amber-200 bg-amber-50 p-3 text-sm text-amber-800">
            {overviewError}
          </div>
        )}
        {category ? (
          <CategoryList key={activeProjectId} category={category} scanId={scanId ?? ""} />
        ) : (
          <OverviewBody overview={overview} onNavigate={onNavigate} t={t} />
        )}
      </div>
    );
  return (
    <div data-route-path={routePath} className="flex flex-col gap-6">
      {body}
    </div>
  );
}

function EmptyPanel({ title, hint }: { title: string | undefined; hint: string | undefined }) {
  return (
    <section className="flex flex-col items-center gap-2 rounded-2xl border border-slate-200 bg-panel p-10 text-center">
      <Boxes aria-hidden="true" className="h-8 w-8 text-slate-400" />
      <h1 className="text-lg font-semibold text-slate-900">{title}</h1>
      <p className="max-w-md text-sm text-slate-500">{hint}</p>
    </section>
  );
}

function ErrorBox({ text: message }: { text: string }) {
  return (
    <div role="alert" className="rounded-xl border border-red-200 bg-red-50 p-4 text-sm text-red-700">
      {message}
    </div>
  );
}

function HeaderPanel({
  category,
  overview,
  loading,
  t,
}: {
  category: CategoryDefinition | null;
  overview: Row | null;
  loading: boolean;
  t: Translate;
}) {
  const figures = tileFigures(overview, category?.core ?? null);
  const tiles: [string, string, string][] = [
    ["resourcesPage.total", formatInteger(figures.total), "text-slate-900"],
    ["resourcesPage.totalSize", sizeText(figures.totalBytes, formatInteger), "text-slate-900"],
    ["resourcesPage.broken", formatInteger(figures.broken), "text-red-600"],
    ["resourcesPage.heavy", formatInteger(figures.heavy), "text-amber-600"],
    ["resourcesPage.external", formatInteger(figures.external), "text-slate-900"],
  ];
  return (
    <section className="rounded-2xl border border-slate-200 bg-panel p-5">
      <h1 className="text-xl font-semibold text-slate-900">{t(category ? category.titleKey : "resourcesPage.overview")}</h1>
      <p className="mt-1 max-w-3xl text-sm text-slate-500">{t("resourcesPage.description")}</p>
      <dl className="mt-4 grid grid-cols-2 gap-3 md:grid-cols-5" data-testid="resource-tiles">
        {tiles.map(([key, value, tone]) => (
          <div key={key} className="rounded-xl border border-slate-200 p-3">
            <dt className="text-xs text-slate-500">{t(key)}</dt>
            <dd className={cn("mt-1 text-lg font-semibold", tone)}>{loading ? <Skeleton className="h-6 w-16" /> : value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function OverviewBody({ overview, onNavigate, t }: { overview: Row | null; onNavigate: (path: string) => void; t: Translate }) {
  const groups = (overview?.statusGroups ?? {}) as Row;
  const statusRows: [string, string, "success" | "notice" | "warning" | "critical", unknown][] = [
    ["2xx", "resourcesPage.successStatus", "success", groups.success],
    ["3xx", "resourcesPage.redirectStatus", "notice", groups.redirect],
    ["4xx", "resourcesPage.clientErrorStatus", "warning", groups.clientError],
    ["5xx", "resourcesPage.serverErrorStatus", "critical", groups.serverError],
    ["ERR", "resourcesPage.errorStatus", "critical", groups.error],
  ];
  return (
    <div className="grid gap-6 lg:grid-cols-[1fr_380px]">
      <section className="rounded-2xl border border-slate-200 bg-panel p-5">
        <h2 className="text-base font-semibold text-slate-900">{t("resourcesPage.types")}</h2>
        <div className="mt-3 flex flex-col gap-2">
          {CATEGORIES.map((category) => {
            const Icon = ICONS[category.route];
            const totals = typeTotals(overview, category.core);
            return (
              <button
                key={category.route}
                type="button"
                data-category={category.route}
                onClick={() => onNavigate(`/resources/${category.route}`)}
                className="flex items-center gap-3 rounded-xl border border-slate-200 p-3 text-left hover:bg-slate-50 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none"
              >
                <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-cyan-50 text-cyan-700">
                  <Icon aria-hidden="true" className="h-4 w-4" />
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block font-medium text-slate-900">{t(category.titleKey)}</span>
                  <span className="block text-xs text-slate-500">{t(category.descriptionKey)}</span>
                </span>
                <span className="text-right">
                  <span className="block font-semibold text-slate-900">{formatInteger(totals.count)}</span>
                  <span className="block text-xs text-slate-500">{sizeText(totals.totalBytes, formatInteger)}</span>
                </span>
              </button>
            );
          })}
        </div>
      </section>
      <section className="rounded-2xl border border-slate-200 bg-panel p-5">
        <h2 className="text-base font-semibold text-slate-900">{t("resourcesPage.httpScope")}</h2>
        <ul className="mt-3 flex flex-col gap-2">
          {statusRows.map(([badge, key, tone, value]) => (
            <li key={badge} className="flex items-center justify-between gap-2 text-sm">
              <span className="flex items-center gap-2">
                <Badge tone={tone}>{badge}</Badge>
                <span className="text-slate-600">{t(key)}</span>
              </span>
              <span className="font-semibold text-slate-900">{formatInteger(number(value) ?? 0)}</span>
            </li>
          ))}
        </ul>
        <div className="mt-4 grid grid-cols-2 gap-3">
          {(["internal", "external"] as const).map((scope) => (
            <div key={scope} className="rounded-xl border border-slate-200 p-3">
              <div className="text-xs text-slate-500">{t(`resourcesPage.${scope}`)}</div>
              <div className="mt-1 text-lg font-semibold text-slate-900">{formatInteger(scopeCount(overview, scope))}</div>
            </div>
          ))}
        </div>
      </section>
    </div>
  );
}

function CategoryList({ category, scanId }: { category: CategoryDefinition; scanId: string }) {
  const { t } = useI18n();
  const listRequest = useLatestRequest();
  const [query, setQuery] = useState<ListQueryState>(DEFAULT_QUERY);
  const [reply, setReply] = useState<ListReply>(EMPTY_REPLY);
  const [listLoading, setListLoading] = useState(true);
  const [listError, setListError] = useState<string | null>(null);
  const [widths, setWidths] = useState<ColumnWidths>(() => readColumnWidths(readStoredJson(COLUMN_WIDTHS_KEY)));
  const [preview, setPreview] = useState<Row | null>(null);
  const [sourcePagesOf, setSourcePagesOf] = useState<Row | null>(null);
  const [shownCategory, setShownCategory] = useState(category.route);

  // A new category starts from the default query and an empty reply.
  if (shownCategory !== category.route) {
    setShownCategory(category.route);
    setQuery(DEFAULT_QUERY);
    setReply(EMPTY_REPLY);
  }

  useEffect(() => {
    setListLoading(true);
    setListError(null);
    void listRequest
      .run(
        () => listScanResources(resourceListQuery(scanId, category.core, query)),
        (value) => {
          setReply(asReply(value));
          setListLoading(false);
        },
        (reason) => {
          setListError(errorText(reason));
          setListLoading(false);
        },
      );
  }, [listRequest, scanId, category.core, query]);

  // The preview and the source-pages dialog close when the category or the page changes.
  useEffect(() => {
    setPreview(null);
    setSourcePagesOf(null);
  }, [category.route, query.offset]);

  const change = (changes: Partial<ListQueryState>) => setQuery((current) => ({ ...current, ...changes, offset: 0 }));
  const columns = columnsFor(category.route);
  const pages = paging(reply.total, reply.limit, reply.offset);

  return (
    <section className="rounded-2xl border border-slate-200 bg-panel p-5" data-testid="resource-list">
      <div className="flex flex-wrap items-end justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-base font-semibold text-slate-900">{t(category.titleKey)}</h2>
          <p className="text-sm text-slate-500">{t(category.descriptionKey)}</p>
        </div>
        <div className="flex flex-wrap items-end gap-2">
          <TextField
            className="w-96 max-w-full"
            label={t("resourcesPage.search") ?? ""}
            hideLabel
            placeholder={t("resourcesPage.search")}
            value={query.search}
            maxLength={SEARCH_TEXT_MAX_LENGTH}
            onChange={(event) => change({ search: event.target.value })}
          />
          <SelectField
            className="w-44"
            label={t("resourcesPage.scope") ?? ""}
            hideLabel
            value={query.scope}
            onValueChange={(value) => change({ scope: value as Scope })}
            options={[
              { value: "all", label: t("resourcesPage.anyScope") ?? "" },
              { value: "internal", label: t("resourcesPage.internal") ?? "" },
              { value: "external", label: t("resourcesPage.external") ?? "" },
            ]}
          />
          <SelectField
            className="w-48"
            label={t("resourcesPage.httpStatus") ?? ""}
            hideLabel
            value={query.statusGroup}
            onValueChange={(value) => change({ statusGroup: value as StatusGroup })}
            options={[
              { value: "all", label: t("resourcesPage.anyHttp") ?? "" },
              { value: "2xx", label: t("resourcesPage.successStatus") ?? "" },
              { value: "3xx", label: t("resourcesPage.redirectStatus") ?? "" },
              { value: "4xx", label: t("resourcesPage.clientErrorStatus") ?? "" },
              { value: "5xx", label: t("resourcesPage.serverErrorStatus") ?? "" },
              { value: "error", label: t("resourcesPage.errorStatus") ?? "" },
            ]}
          />
        </div>
      </div>
      {listError && (
        <div role="alert" className="mt-3 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
          {listError}
        </div>
      )}
      <ResourceTable
        columns={columns}
        widths={widths}
        onWidths={setWidths}
        query={query}
        onSort={(key) => setQuery((current) => sortedBy(current, key))}
        items={reply.items}
        loading={listLoading}
        isImages={category.route === "images"}
        onPreview={setPreview}
        onSourcePages={setSourcePagesOf}
      />
      <footer className="mt-3 flex flex-wrap items-center justify-between gap-3 text-sm text-slate-600">
        <span data-testid="resource-range">
          {reply.total === 0 ? "0 / 0" : `${pages.from}-${pages.to} / ${formatInteger(reply.total)}`}
        </span>
        <div className="flex items-center gap-3">
          <SelectField
            className="w-24"
            label={t("resourcesPage.rowsPerPage") ?? ""}
            hideLabel
            value={String(query.limit)}
            onValueChange={(value) => change({ limit: Number(value) })}
            options={PAGE_SIZES.map((size) => ({ value: String(size), label: String(size) }))}
          />
          <nav className="flex items-center gap-1" data-testid="resource-pages">
            {pageButtons(pages.current, pages.pages).map((page, index) =>
              page === "..." ? (
                <span key={`gap-${index}`} className="px-1 text-slate-400">
                  ...
                </span>
              ) : (
                <Button
                  key={page}
                  variant={page === pages.current ? "primary" : "outline"}
                  className="h-8 min-w-8 px-2"
                  aria-current={page === pages.current ? "page" : undefined}
                  disabled={listLoading || reply.total === 0}
                  onClick={() => setQuery((current) => ({ ...current, offset: (page - 1) * current.limit }))}
                >
                  {page}
                </Button>
              ),
            )}
          </nav>
        </div>
      </footer>
      {preview && (
        <ImagePreviewDialog
          url={text(preview.normalizedResourceUrl)}
          detail={bytes(preview.contentLength)}
          openLabel={t("resourcesPage.openResource")}
          onClose={() => setPreview(null)}
        />
      )}
      {sourcePagesOf && <SourcePagesDialog resource={sourcePagesOf} scanId={scanId} onClose={() => setSourcePagesOf(null)} />}
    </section>
  );
}

interface TableProps {
  columns: ColumnDefinition[];
  widths: ColumnWidths;
  onWidths: (widths: ColumnWidths) => void;
  query: ListQueryState;
  onSort: (key: string) => void;
  items: Row[];
  loading: boolean;
  isImages: boolean;
  onPreview: (resource: Row) => void;
  onSourcePages: (resource: Row) => void;
}

function ResourceTable(props: TableProps) {
  const { t } = useI18n();
  const { columns, widths, query } = props;
  const tableRef = useRef<HTMLTableElement | null>(null);
  const [resizing, setResizing] = useState<string | null>(null);
  const tableWidth = (current: ColumnWidths) => columns.reduce((sum, column) => sum + current[column.name], 0);
  const style = useMemo(() => {
    const variables: Record<string, string> = {};
    for (const column of columns) variables[columnVariable(column.name)] = `${widths[column.name]}px`;
    const width = columns.reduce((sum, column) => sum + widths[column.name], 0);
    return { ...variables, width: `${width}px`, minWidth: "100%" } as CSSProperties;
  }, [columns, widths]);

  const commit = useCallback(
    (next: ColumnWidths) => {
      props.onWidths(next);
      writeStored(COLUMN_WIDTHS_KEY, JSON.stringify(next));
    },
    [props],
  );

  const startResize = (column: ColumnDefinition, event: ReactPointerEvent<HTMLButtonElement>) => {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = widths[column.name];
    let latest = startWidth;
    let frame = 0;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    setResizing(column.name);
    const apply = () => {
      frame = 0;
      const table = tableRef.current;
      if (!table) return;
      table.style.setProperty(columnVariable(column.name), `${latest}px`);
      table.style.width = `${tableWidth({ ...widths, [column.name]: latest })}px`;
    };
    const move = (moveEvent: PointerEvent) => {
      latest = draggedWidth(column, startWidth, moveEvent.clientX - startX);
      if (!frame) frame = requestAnimationFrame(apply);
    };
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      if (frame) cancelAnimationFrame(frame);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      setResizing(null);
      commit({ ...widths, [column.name]: latest });
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  const sortMark = (sortKey: string) =>
    query.sortBy !== sortKey ? (
      <ArrowUpDown aria-hidden="true" className="h-3.5 w-3.5" />
    ) : query.sortDirection === "asc" ? (
      <ArrowUp aria-hidden="true" className="h-3.5 w-3.5" />
    ) : (
      <ArrowDown aria-hidden="true" className="h-3.5 w-3.5" />
    );

  return (
    <div className="mt-3 overflow-x-auto rounded-xl border border-slate-200">
      <table ref={tableRef} className="table-fixed border-collapse text-left text-sm" style={style} data-testid="resource-table">
        <colgroup>
          {columns.map((column) => (
            <col key={column.name} style={{ width: `var(${columnVariable(column.name)})` }} />
          ))}
        </colgroup>
        <thead className="bg-slate-50 text-xs text-slate-500">
          <tr>
            {columns.map((column) => (
              <th
                key={column.name}
                data-column={column.name}
                className="relative px-3 py-2 font-medium"
                aria-sort={
                  column.sortKey && query.sortBy === column.sortKey ? (query.sortDirection === "asc" ? "ascending" : "descending") : undefined
                }
              >
                {column.sortKey ? (
                  <button
                    type="button"
                    className="inline-flex items-center gap-1 rounded hover:text-slate-900 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none"
                    onClick={() => props.onSort(column.sortKey as string)}
                  >
                    {t(column.headerKey)}
                    {sortMark(column.sortKey)}
                  </button>
                ) : (
                  t(column.headerKey)
                )}
                <Tooltip content={t("resourcesPage.resizeColumn")}>
                  <button
                    type="button"
                    aria-label={t("resourcesPage.resizeColumn")}
                    data-resize={column.name}
                    onPointerDown={(event) => startResize(column, event)}
                    onKeyDown={(event) => {
                      const delta = event.key === "ArrowLeft" ? -16 : event.key === "ArrowRight" ? 16 : 0;
                      if (!delta) return;
                      event.preventDefault();
                      commit({ ...widths, [column.name]: draggedWidth(column, widths[column.name], delta) });
                    }}
                    className={cn(
                      "absolute top-0 right-0 h-full w-2 cursor-col-resize touch-none hover:bg-cyan-200 focus-visible:bg-cyan-300 focus-visible:outline-none",
                      resizing === column.name && "bg-cyan-400",
                    )}
                  />
                </Tooltip>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {props.loading ? (
            <tr>
              <td colSpan={columns.length} className="px-3 py-6 text-slate-500">
                <span className="inline-flex items-center gap-2">
                  <LoaderCircle aria-hidden="true" className="h-4 w-4 animate-spin" />
                  {t("resourcesPage.loadingResources")}
                </span>
              </td>
            </tr>
          ) : props.items.length === 0 ? (
            <tr>
              <td colSpan={columns.length} className="px-3 py-6 text-slate-500">
                {t("resourcesPage.noResources")}
              </td>
            </tr>
          ) : (
            props.items.map((item) => (
              <tr key={text(item.id)} className="border-t border-slate-100" data-resource-row={text(item.normalizedResourceUrl)}>
                {columns.map((column) => (
                  <td key={column.name} className="overflow-hidden px-3 py-2 align-middle">
                    <ResourceCell column={column.name} item={item} isImages={props.isImages} onPreview={props.onPreview} onSourcePages={props.onSourcePages} t={t} />
                  </td>
                ))}
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}

function ResourceCell({
  column,
  item,
  isImages,
  onPreview,
  onSourcePages,
  t,
}: {
  column: string;
  item: Row;
  isImages: boolean;
  onPreview: (resource: Row) => void;
  onSourcePages: (resource: Row) => void;
  t: Translate;
}) {
  const url = text(item.normalizedResourceUrl);
  switch (column) {
    case "status": {
      const badge = resourceStatusBadge(number(item.statusCode), text(item.error) || null);
      return <Badge tone={badge.tone}>{badge.text}</Badge>;
    }
    case "url":
      return (
        <div className="flex min-w-0 items-center gap-2">
          <Tooltip content={t("resourcesPage.openResource")}>
            <Button variant="ghost" size="icon" className="h-7 w-7 shrink-0" aria-label={t("resourcesPage.openResource")} onClick={() => void openAddress(url)}>
              <ExternalLink aria-hidden="true" className="h-4 w-4" />
            </Button>
          </Tooltip>
          {isImages && (
            <Tooltip content={t("resourcesPage.openPreview")}>
              <button
                type="button"
                aria-label={t("resourcesPage.openPreview")}
                onClick={() => onPreview(item)}
                className="flex h-9 w-12 shrink-0 items-center justify-center overflow-hidden rounded border border-slate-200 bg-checker text-slate-400 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none"
              >
                {isDataImage(url) ? (
                  <img src={url.trim()} alt="" loading="lazy" className="max-h-full max-w-full object-contain" />
                ) : (
                  <ImageOff aria-hidden="true" className="h-4 w-4" />
                )}
              </button>
            </Tooltip>
          )}
          <span className="min-w-0 truncate text-slate-800" title={url}>
            <ReadableUrl url={url} />
          </span>
        </div>
      );
    case "scope": {
      const scope = text(item.scope);
      if (scope === "external") return <Badge tone="notice">{t("resourcesPage.externalScope")}</Badge>;
      if (scope === "internal") return <Badge tone="success">{t("resourcesPage.internalScope")}</Badge>;
      return <Badge tone="success">{t("resourcesPage.all")}</Badge>;
    }
    case "contentType": {
      const type = text(item.contentType) || "-";
      return (
        <span className="block truncate text-slate-600" title={type}>
          {type}
        </span>
      );
    }
    case "size":
      return <span className="block text-right text-slate-700 tabular-nums">{bytes(item.contentLength)}</span>;
    case "pages": {
      const pages = number(item.sourcePagesCount) ?? 0;
      return (
        <Tooltip content={t("resourcesPage.showSourcePages")}>
          <Button
            variant="ghost"
            className="h-7 px-2 text-cyan-700 underline-offset-2 hover:underline"
            aria-label={`${t("resourcesPage.showSourcePages")}: ${formatInteger(pages)}`}
            disabled={pages === 0}
            onClick={() => onSourcePages(item)}
          >
            {formatInteger(pages)}
          </Button>
        </Tooltip>
      );
    }
    case "alt": {
      const missing = number(item.imageAltMissing) ?? 0;
      const total = number(item.imageAltTotal) ?? 0;
      return (
        <Badge tone={missing > 0 ? "warning" : "success"}>
          {formatInteger(missing)} / {formatInteger(total)}
        </Badge>
      );
    }
    default: {
      const error = text(item.error) || "-";
      return (
        <span className="block truncate text-slate-600" title={error}>
          {error}
        </span>
      );
    }
  }
}

function SourcePagesDialog({ resource, scanId, onClose }: { resource: Row; scanId: string; onClose: () => void }) {
  const { t } = useI18n();
  const url = text(resource.normalizedResourceUrl);
  const pagesRequest = useLatestRequest();
  const source = usePageSourceRequest();
  const [pages, setPages] = useState<Row[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [detailsOf, setDetailsOf] = useState<string | null>(null);

  useEffect(() => {
    setPages(null);
    setError(null);
    void pagesRequest.run(
      () => listResourceSourcePages(scanId, url),
      (reply) => setPages(Array.isArray(reply) ? (reply as Row[]) : []),
      (reason) => setError(errorText(reason)),
    );
    return () => pagesRequest.cancel();
  }, [pagesRequest, scanId, url]);

  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-slate-950/60" />
        <DialogPrimitive.Content
          data-testid="source-pages-dialog"
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[85vh] w-[min(960px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 flex-col rounded-2xl bg-panel shadow-2xl"
        >
          <div className="flex items-start justify-between gap-3 border-b border-slate-200 p-4">
            <div className="min-w-0">
              <DialogPrimitive.Title className="text-base font-semibold text-slate-900">{t("resourcesPage.sourcePages")}</DialogPrimitive.Title>
              <DialogPrimitive.Description className="truncate text-xs text-slate-500" title={url}>
                <ReadableUrl url={url} />
              </DialogPrimitive.Description>
            </div>
            <DialogPrimitive.Close asChild>
              <Button variant="outline">{t("resourcesPage.close")}</Button>
            </DialogPrimitive.Close>
          </div>
          <div className="min-h-0 flex-1 overflow-auto p-4">
            {error && (
              <div role="alert" className="mb-3 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
                {error}
              </div>
            )}
            {pages === null && !error ? (
              <p className="inline-flex items-center gap-2 text-sm text-slate-500">
                <LoaderCircle aria-hidden="true" className="h-4 w-4 animate-spin" />
                {t("resourcesPage.loadingPages")}
              </p>
            ) : pages !== null && pages.length === 0 ? (
              <p className="text-sm text-slate-500">{t("resourcesPage.noPages")}</p>
            ) : (
              pages !== null && (
                <table className="w-full text-left text-sm">
                  <thead className="text-xs text-slate-500">
                    <tr>
                      <th className="py-2 pr-3 font-medium">{t("resourcesPage.status")}</th>
                      <th className="py-2 pr-3 font-medium">{t("resourcesPage.pageUrl")}</th>
                      <th className="py-2 font-medium">{t("resourcesPage.line")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {pages.map((page, index) => {
                      const badge = resourceStatusBadge(number(page.statusCode));
                      const line = number(page.sourceLine) ?? 0;
                      const title = text(page.sourceTitle).trim();
                      const tip = fillSlots(t("resourcesPage.sourceAtLine"), { line: formatInteger(line) });
                      return (
                        <tr key={`${text(page.sourceUrlId)}-${index}`} className="border-t border-slate-100 align-top" data-source-page={text(page.sourceUrl)}>
                          <td className="py-2 pr-3">
                            <Badge tone={badge.tone}>{badge.text}</Badge>
                          </td>
                          <td className="py-2 pr-3 break-all">
                            <button
                              type="button"
                              data-open-details
                              className="rounded text-left hover:underline focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none"
                              onClick={() => setDetailsOf(text(page.sourceUrlId))}
                            >
                              {title && <span className="block font-semibold text-slate-900">{title}</span>}
                              <span className="block text-slate-600" title={text(page.sourceUrl)}>
                                <ReadableUrl url={text(page.sourceUrl)} />
                              </span>
                            </button>
                          </td>
                          <td className="py-2">
                            {line > 0 ? (
                              <Tooltip content={tip}>
                                <Button
                                  variant="outline"
                                  className="h-7 px-2 text-xs"
                                  aria-label={tip}
                                  disabled={source.viewer.isLoading}
                                  onClick={() => source.open(text(page.sourceUrl), line)}
                                >
                                  {formatInteger(line)}
                                </Button>
                              </Tooltip>
                            ) : (
                              "-"
                            )}
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              )
            )}
          </div>
          <PageSourceViewer {...source.viewer} />
          {detailsOf && <UrlDetailsOverlay scanId={scanId} urlId={detailsOf} onClose={() => setDetailsOf(null)} />}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
