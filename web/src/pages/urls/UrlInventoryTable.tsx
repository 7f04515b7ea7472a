// The URL explorer's table: search bar, export, range label, fullscreen and the column menu above;
// the current page of URLs, windowed in both directions (66 px rows with 8 rows of overscan,
// columns with 480 px of overscan either side); page size, bulk actions, column scrolling and the
// pager below. It holds no URL data: the page passes the reply and the view state, and the table
// reports the user's intents back.

import {
  ArrowDown,
  ArrowUp,
  ArrowUpDown,
  Columns3,
  Download,
  ExternalLink,
  Loader2,
  Maximize2,
  Minimize2,
  Search,
  X,
} from "lucide-react";
import { memo, useMemo, useRef, useState, type CSSProperties } from "react";
import { openExternalUrl } from "../../bridge/commands";
import { ColumnScrollButtons } from "../../components/ColumnScrollButtons";
import { Button } from "../../components/Button";
import { Checkbox, CheckboxWithText } from "../../components/Checkbox";
import { cn } from "../../components/cn";
import { FIXED_COLUMNS_WIDTH, useTableWindow } from "../../components/useTableWindow";
import { SelectField } from "../../components/SelectField";
import { TableSkeleton } from "../../components/Skeleton";
import { useI18n } from "../../i18n/I18nProvider";
import { fillSlots } from "../../i18n/dictionaries";
import { formatInteger } from "../../lib/format";
import { readableUrl } from "../../lib/readableUrl";
import { ReadableUrl } from "../../components/ReadableUrl";
import { cellTitle, columnHeader, displayUrl, renderCell, type CellLanguage, type UrlRow } from "./urlCells";
import {
  columnGroups,
  columnPresets,
  customColumnSetValue,
  findCustomColumnSet,
  minimumColumnWidth,
  pageSizeOptions,
  paginationItems,
  readColumnWidths,
  saveColumnWidths,
  urlColumn,
  type CustomColumnSet,
  type UrlColumnWidths,
  type UrlQueryState,
} from "./urlExplorerState";
import { useFocusLayer } from "./useFocusLayer";
import { SEARCH_TEXT_MAX_LENGTH } from "../../lib/searchText";

export const ROW_HEIGHT = 66;
export const ROW_OVERSCAN = 8;
export { COLUMN_OVERSCAN_PX, FIXED_COLUMNS_WIDTH, columnScrollTarget, columnWindow } from "../../components/useTableWindow";

export interface UrlListResponse {
  items: UrlRow[];
  total: number;
  limit: number;
  offset: number;
}

export interface UrlInventoryTableProps {
  query: UrlQueryState;
  response: UrlListResponse;
  visibleColumns: readonly string[];
  activeColumnSetId: string;
  customColumnSets: readonly CustomColumnSet[];
  selectedUrlIds: ReadonlySet<string>;
  refreshingUrlIds: ReadonlySet<string>;
  viewedUrlIds: ReadonlySet<string>;
  allOnPageSelected: boolean;
  someOnPageSelected: boolean;
  currentPage: number;
  totalPages: number;
  rangeLabel: string;
  loading: boolean;
  exporting: boolean;
  urlError: string | null;
  onQueryChange: (changes: Partial<UrlQueryState>) => void;
  onSortChange: (sortKey: string) => void;
  onPageChange: (page: number) => void;
  onSelectionChange: (id: string, checked: boolean) => void;
  onPageSelectionChange: (checked: boolean) => void;
  onOpen: (id: string) => void;
  onExport: () => void;
  onRecrawl: () => void;
  onColumnSetChange: (value: string) => void;
  onVisibleColumnsChange: (columns: string[]) => void;
  onColumnSetSave: (name: string) => void;
  onColumnSetDelete: (id: string) => void;
  onColumnReset: () => void;
}

export function isLockedRow(row: UrlRow, refreshing: ReadonlySet<string>): boolean {
  return row.refreshStatus === "queued" || row.refreshStatus === "running" || refreshing.has(row.id);
}

export const columnWidthProperty = (key: string) => `--url-column-${key}-width`;

interface RowProps {
  row: UrlRow;
  number: number;
  columns: readonly string[];
  /** The column held in view before the scrolling ones, or null. */
  pinned: string | null;
  leading: number;
  trailing: number;
  selected: boolean;
  locked: boolean;
  viewed: boolean;
  language: CellLanguage;
  onSelectionChange: (id: string, checked: boolean) => void;
  onOpen: (id: string) => void;
}

const UrlTableRowView = memo(function UrlTableRowView(props: RowProps) {
  const { row, columns, locked, language } = props;
  const { t } = useI18n();
  const url = displayUrl(row);
  const shown = readableUrl(url);
  const openExternal = () => {
    openExternalUrl(url).catch(() => window.open(url, "_blank", "noopener,noreferrer"));
  };
  return (
    <tr
      data-row-index={props.number - 1}
      aria-busy={locked || undefined}
      className={cn("url-table-row border-b border-slate-100", locked && "opacity-60")}
    >
      <td className="url-table-cell sticky left-0 z-[1] w-16 bg-panel px-2 text-right text-xs text-slate-500 tabular-nums">
        {formatInteger(props.number)}
      </td>
      <td className="url-table-cell sticky left-16 z-[1] w-8 bg-panel px-1">
        {locked ? (
          <Loader2 role="status" aria-label={t("urlInventory.refreshInProgress")} className="h-4 w-4 animate-spin text-cyan-700" />
        ) : (
          <Checkbox
            aria-label={`${t("urlInventory.selectUrl") ?? ""} ${shown}`}
            checked={props.selected}
            onCheckedChange={(state) => props.onSelectionChange(row.id, state === true)}
          />
        )}
      </td>
      {props.pinned !== null && cell(props.pinned, true)}
      {props.leading > 0 && <td aria-hidden="true" className="url-table-cell" />}
      {columns.map((key) => cell(key, false))}
      {props.trailing > 0 && <td aria-hidden="true" className="url-table-cell" />}
    </tr>
  );

  function cell(key: string, pinned: boolean) {
    return (
      <td
        key={key}
        data-pinned={pinned || undefined}
        className={cn(
          "url-table-cell overflow-hidden px-3 text-sm text-slate-700",
          pinned && "sticky left-24 z-[1] border-r border-slate-200 bg-panel",
        )}
        title={cellTitle(key, row)}
      >
        {key === "url" ? (
          <span className="flex min-w-0 items-center gap-1.5">
            <button
              type="button"
              disabled={locked}
              aria-label={`${t("urlInventory.openUrl") ?? ""} ${shown}`}
              onClick={openExternal}
              className="flex h-6 w-6 shrink-0 items-center justify-center rounded border border-slate-200 text-slate-500 hover:bg-slate-50 disabled:opacity-50"
            >
              <ExternalLink aria-hidden="true" className="h-3.5 w-3.5" />
            </button>
            <button
              type="button"
              disabled={locked}
              title={locked ? t("urlInventory.refreshInProgress") : url}
              onClick={() => props.onOpen(row.id)}
              className={cn(
                "min-w-0 truncate text-left font-medium hover:underline disabled:cursor-not-allowed",
                props.viewed ? "text-slate-400" : "text-cyan-800",
              )}
            >
              <ReadableUrl url={url} />
            </button>
          </span>
        ) : (
          renderCell(key, row, { language, t })
        )}
      </td>
    );
  }
});

export function UrlInventoryTable(props: UrlInventoryTableProps) {
  const { query, response, visibleColumns, loading } = props;
  const { t, language } = useI18n();
  const cellLanguage: CellLanguage = t("common.cancel") === "Отмена" ? "ru" : language === "en" ? "en" : "ru";
  const [widths, setWidths] = useState<UrlColumnWidths>(() => readColumnWidths());
  const [fullscreen, setFullscreen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const tableRef = useRef<HTMLTableElement | null>(null);
  const panelRef = useRef<HTMLDivElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const rows = response.items;

  const columnWidths = useMemo(() => visibleColumns.map((key) => widths[key] ?? 160), [visibleColumns, widths]);
  // A new page, page size or column list starts at the top; the horizontal position stays.
  const view = useTableWindow({
    rowCount: rows.length,
    rowHeight: ROW_HEIGHT,
    rowOverscan: ROW_OVERSCAN,
    columnWidths,
    resetKey: `${response.offset}:${response.limit}:${visibleColumns.join(",")}`,
    measureKey: rows.length > 0,
    // The URL names the row: when it leads, it stays in view while the other columns scroll.
    pinFirst: visibleColumns[0] === "url",
  });
  const pinnedColumn = view.pinned ? visibleColumns[0] : null;
  const { scrollRef, recordScroll, totalWidth, firstRow, endRow, firstColumn, endColumn, atStart, atEnd, scrollColumns } = view;
  const renderedColumns = visibleColumns.slice(firstColumn, endColumn);
  const leadingWidth = view.leadingWidth;
  const trailingWidth = view.trailingWidth;

  // ---- Column resizing ----------------------------------------------------------------
  const resize = useRef<{ key: string; startX: number; startWidth: number; startTable: number; width: number; frame: number } | null>(
    null,
  );
  const startResize = (key: string, clientX: number) => {
    const table = tableRef.current;
    if (!table) return;
    const startWidth = widths[key] ?? 160;
    const state = {
      key,
      startX: clientX,
      startWidth,
      startTable: FIXED_COLUMNS_WIDTH + totalWidth,
      width: startWidth,
      frame: 0,
    };
    resize.current = state;
    const previousCursor = document.body.style.cursor;
    const previousSelect = document.body.style.userSelect;
    document.body.style.cursor = "col-resize";
    document.body.style.userSelect = "none";
    const onMove = (event: PointerEvent | MouseEvent) => {
      state.width = Math.max(minimumColumnWidth(key), Math.round(state.startWidth + event.clientX - state.startX));
      if (state.frame) return;
      state.frame = requestAnimationFrame(() => {
        state.frame = 0;
        table.style.width = `${state.startTable + state.width - state.startWidth}px`;
        table.style.setProperty(columnWidthProperty(key), `${state.width}px`);
      });
    };
    const onUp = () => {
      cancelAnimationFrame(state.frame);
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      document.body.style.cursor = previousCursor;
      document.body.style.userSelect = previousSelect;
      resize.current = null;
      table.style.setProperty(columnWidthProperty(key), `${state.width}px`);
      setWidths((current) => {
        const next = { ...current, [key]: state.width };
        saveColumnWidths(next);
        return next;
      });
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };

  // ---- Fullscreen and the column menu -------------------------------------------------
  useFocusLayer(fullscreen && !menuOpen, () => setFullscreen(false), panelRef);
  useFocusLayer(menuOpen, () => setMenuOpen(false), menuRef);

  const tableStyle = useMemo(() => {
    const style: Record<string, string> = {
      "--url-table-row-height": `${ROW_HEIGHT}px`,
      width: `${FIXED_COLUMNS_WIDTH + totalWidth}px`,
      minWidth: "100%",
    };
    for (const key of visibleColumns) style[columnWidthProperty(key)] = `${widths[key] ?? 160}px`;
    return style as CSSProperties;
  }, [totalWidth, visibleColumns, widths]);

  const selectableRows = rows.filter((row) => !isLockedRow(row, props.refreshingUrlIds));
  const selectedCount = selectableRows.filter((row) => props.selectedUrlIds.has(row.id)).length;
  const spanAll = 2 + (pinnedColumn !== null ? 1 : 0) + renderedColumns.length + (leadingWidth > 0 ? 1 : 0) + (trailingWidth > 0 ? 1 : 0);
  const topSpacer = firstRow * ROW_HEIGHT;
  const bottomSpacer = (rows.length - endRow) * ROW_HEIGHT;

  return (
    <div
      ref={panelRef}
      data-fullscreen={fullscreen || undefined}
      className={cn(
        "flex min-h-0 flex-col rounded-xl border border-slate-200 bg-panel",
        fullscreen ? "fixed inset-0 z-40 rounded-none" : "h-full",
      )}
    >
      <div className="flex flex-wrap items-center gap-3 border-b border-slate-200 p-3">
        <label className={cn("relative flex items-center", fullscreen ? "w-full" : "w-1/2 max-w-[720px]")}>
          <Search aria-hidden="true" className="pointer-events-none absolute left-2.5 h-4 w-4 text-slate-400" />
          <input
            type="search"
            value={query.search}
            maxLength={SEARCH_TEXT_MAX_LENGTH}
            placeholder={t("urlInventory.searchPlaceholder")}
            aria-label={t("urlInventory.searchPlaceholder")}
            onChange={(event) => props.onQueryChange({ search: event.target.value, offset: 0 })}
            className="h-9 w-full rounded-lg border border-slate-200 bg-panel pr-9 pl-8 text-sm outline-none focus:ring-2 focus:ring-cyan-500"
          />
          {query.search && (
            <button
              type="button"
              aria-label={t("urlInventory.clearSearch")}
              onClick={() => props.onQueryChange({ search: "", offset: 0 })}
              className="absolute right-2 text-slate-400 hover:text-slate-700"
            >
              <X aria-hidden="true" className="h-4 w-4" />
            </button>
          )}
        </label>
        <div className="ml-auto flex items-center gap-2">
          <Button
            variant="outline"
            disabled={props.exporting || loading || response.total === 0}
            onClick={props.onExport}
          >
            {props.exporting ? <Loader2 aria-hidden="true" className="h-4 w-4 animate-spin" /> : <Download aria-hidden="true" className="h-4 w-4" />}
            {t("urlInventory.exportSlice")}
          </Button>
          <span data-testid="url-range-label" className="flex items-center gap-1.5 text-sm text-slate-600 tabular-nums">
            {loading && <Loader2 aria-hidden="true" className="h-3.5 w-3.5 animate-spin" />}
            {props.rangeLabel}
          </span>
          <Button
            variant="outline"
            size="icon"
            aria-label={t(fullscreen ? "urlInventory.closeFullscreen" : "urlInventory.openFullscreen")}
            title={t(fullscreen ? "urlInventory.closeFullscreen" : "urlInventory.openFullscreen")}
            onClick={() => {
              setMenuOpen(false);
              setFullscreen((value) => !value);
            }}
          >
            {fullscreen ? <Minimize2 aria-hidden="true" className="h-4 w-4" /> : <Maximize2 aria-hidden="true" className="h-4 w-4" />}
          </Button>
          <Button
            variant="outline"
            size="icon"
            aria-label={t("urlInventory.visibleColumns")}
            title={t("urlInventory.visibleColumns")}
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((value) => !value)}
          >
            <Columns3 aria-hidden="true" className="h-4 w-4" />
          </Button>
        </div>
      </div>
      {props.urlError && (
        <div role="alert" className="m-3 rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-700">
          {props.urlError}
        </div>
      )}
      {loading && rows.length === 0 ? (
        <div className="p-3">
          <TableSkeleton columns={9} rows={8} />
        </div>
      ) : (
        <div
          ref={scrollRef}
          data-testid="url-table-scroll"
          onScroll={recordScroll}
          className="min-h-0 flex-1 overflow-auto [overflow-anchor:none] overscroll-contain"
        >
          <table ref={tableRef} style={tableStyle} className="url-table table-fixed border-separate border-spacing-0">
            <colgroup>
              <col style={{ width: 64 }} />
              <col style={{ width: 32 }} />
              {pinnedColumn !== null && <col style={{ width: `var(${columnWidthProperty(pinnedColumn)})` }} />}
              {leadingWidth > 0 && <col data-spacer="leading" style={{ width: leadingWidth }} />}
              {renderedColumns.map((key) => (
                <col key={key} style={{ width: `var(${columnWidthProperty(key)})` }} />
              ))}
              {trailingWidth > 0 && <col data-spacer="trailing" style={{ width: trailingWidth }} />}
            </colgroup>
            <thead className="sticky top-0 z-[2] bg-slate-50">
              <tr>
                <th scope="col" className="sticky left-0 z-[3] h-10 bg-slate-50 px-2 text-right text-xs font-semibold text-slate-500">
                  №
                </th>
                <th scope="col" className="sticky left-16 z-[3] bg-slate-50 px-1">
                  <Checkbox
                    aria-label={t("urlInventory.selectPage")}
                    checked={props.allOnPageSelected ? true : props.someOnPageSelected ? "indeterminate" : false}
                    disabled={selectableRows.length === 0 || loading}
                    onCheckedChange={(state) => props.onPageSelectionChange(state === true)}
                  />
                </th>
                {pinnedColumn !== null && (
                  <HeaderCell
                    columnKey={pinnedColumn}
                    pinned
                    language={cellLanguage}
                    query={query}
                    onSortChange={props.onSortChange}
                    onResizeStart={startResize}
                  />
                )}
                {leadingWidth > 0 && <th aria-hidden="true" />}
                {renderedColumns.map((key) => (
                  <HeaderCell
                    key={key}
                    columnKey={key}
                    language={cellLanguage}
                    query={query}
                    onSortChange={props.onSortChange}
                    onResizeStart={startResize}
                  />
                ))}
                {trailingWidth > 0 && <th aria-hidden="true" />}
              </tr>
            </thead>
            <tbody>
              {rows.length === 0 ? (
                <tr>
                  <td colSpan={spanAll} className="p-0 text-sm text-slate-500">
                    {/* Held to the visible part of the scroll area: the table is wider than the window. */}
                    <div
                      data-testid="url-table-empty"
                      className="sticky left-0 p-6 text-center whitespace-normal"
                      style={view.viewportWidth > 0 ? { width: view.viewportWidth } : undefined}
                    >
                      {t("urlInventory.noUrlsInView")}
                    </div>
                  </td>
                </tr>
              ) : (
                <>
                  {topSpacer > 0 && (
                    <tr aria-hidden="true" data-spacer="top" style={{ height: topSpacer }}>
                      <td colSpan={spanAll} />
                    </tr>
                  )}
                  {rows.slice(firstRow, endRow).map((row, offset) => {
                    const index = firstRow + offset;
                    return (
                      <UrlTableRowView
                        key={row.id}
                        row={row}
                        number={response.offset + index + 1}
                        columns={renderedColumns}
                        pinned={pinnedColumn}
                        leading={leadingWidth}
                        trailing={trailingWidth}
                        selected={props.selectedUrlIds.has(row.id)}
                        locked={isLockedRow(row, props.refreshingUrlIds)}
                        viewed={props.viewedUrlIds.has(row.id)}
                        language={cellLanguage}
                        onSelectionChange={props.onSelectionChange}
                        onOpen={props.onOpen}
                      />
                    );
                  })}
                  {bottomSpacer > 0 && (
                    <tr aria-hidden="true" data-spacer="bottom" style={{ height: bottomSpacer }}>
                      <td colSpan={spanAll} />
                    </tr>
                  )}
                </>
              )}
            </tbody>
          </table>
        </div>
      )}
      <div className="flex flex-wrap items-center gap-3 border-t border-slate-200 p-3">
        <SelectField
          label={t("urlInventory.pageSize") ?? ""}
          hideLabel
          className="w-24"
          value={String(query.limit)}
          options={pageSizeOptions.map((size) => ({ value: String(size), label: String(size) }))}
          onValueChange={(value) => props.onQueryChange({ limit: Number(value), offset: 0 })}
        />
        <SelectField
          label={t("urlInventory.bulkActions") ?? ""}
          hideLabel
          className="w-52"
          value="placeholder"
          disabled={selectedCount === 0 || loading}
          options={[
            { value: "placeholder", label: t("urlInventory.bulkActionsPlaceholder") ?? "", disabled: true },
            {
              value: "recrawl",
              label: t("urlInventory.bulkRecrawl") ?? "",
              description: fillSlots(t("urlInventory.bulkSelectedCount"), { count: formatInteger(selectedCount) }),
            },
          ]}
          onValueChange={(value) => {
            if (value === "recrawl") props.onRecrawl();
          }}
        />
        <ColumnScrollButtons
          className="mx-auto"
          groupLabel={cellLanguage === "ru" ? "Прокрутка колонок" : "Column scrolling"}
          labels={{
            start: t("urlInventory.scrollColumnsStart") ?? "",
            left: t("urlInventory.scrollColumnsLeft") ?? "",
            right: t("urlInventory.scrollColumnsRight") ?? "",
            end: t("urlInventory.scrollColumnsEnd") ?? "",
          }}
          atStart={atStart}
          atEnd={atEnd}
          onScroll={scrollColumns}
        />
        <nav className="flex items-center gap-1" aria-label={t("urlInventory.pageSize")}>
          {paginationItems(props.currentPage, props.totalPages).map((item, index) =>
            item === "ellipsis" ? (
              <span key={`gap-${index}`} className="px-1 text-slate-400">
                ...
              </span>
            ) : (
              <Button
                key={item}
                variant={item === props.currentPage ? "primary" : "outline"}
                className="h-8 min-w-8 px-2"
                aria-current={item === props.currentPage ? "page" : undefined}
                disabled={item === props.currentPage || loading}
                onClick={() => props.onPageChange(item)}
              >
                {item}
              </Button>
            ),
          )}
        </nav>
      </div>
      {menuOpen && (
        <ColumnMenu
          menuRef={menuRef}
          language={cellLanguage}
          activeColumnSetId={props.activeColumnSetId}
          customColumnSets={props.customColumnSets}
          visibleColumns={visibleColumns}
          onClose={() => setMenuOpen(false)}
          onColumnSetChange={props.onColumnSetChange}
          onVisibleColumnsChange={props.onVisibleColumnsChange}
          onColumnSetSave={props.onColumnSetSave}
          onColumnSetDelete={props.onColumnSetDelete}
          onColumnReset={props.onColumnReset}
        />
      )}
    </div>
  );
}

interface HeaderCellProps {
  columnKey: string;
  /** Held in view after the fixed columns while the others scroll. */
  pinned?: boolean;
  language: CellLanguage;
  query: UrlQueryState;
  onSortChange: (sortKey: string) => void;
  onResizeStart: (key: string, clientX: number) => void;
}

function HeaderCell({ columnKey, pinned = false, language, query, onSortChange, onResizeStart }: HeaderCellProps) {
  const { t } = useI18n();
  const header = columnHeader(columnKey, language);
  const sortKey = urlColumn(columnKey)?.sortKey;
  const sortedHere = sortKey !== undefined && query.sortBy === sortKey;
  const ascendingHere = sortedHere && query.sortDirection === "asc";
  const Arrow = !sortedHere ? ArrowUpDown : ascendingHere ? ArrowUp : ArrowDown;
  return (
    <th
      scope="col"
      data-column={columnKey}
      data-pinned={pinned || undefined}
      className={cn(
        "h-10 overflow-hidden border-b border-slate-200 bg-slate-50 px-3 text-left text-xs font-semibold text-slate-600",
        pinned ? "sticky left-24 z-[3] border-r" : "relative",
      )}
    >
      {sortKey ? (
        <button
          type="button"
          aria-label={`${header}: ${t(ascendingHere ? "urlInventory.desc" : "urlInventory.asc") ?? ""}`}
          onClick={() => onSortChange(sortKey)}
          className="flex max-w-full items-center gap-1 truncate hover:text-slate-900"
        >
          <span className="truncate">{header}</span>
          <Arrow aria-hidden="true" className={cn("h-3.5 w-3.5 shrink-0", !sortedHere && "text-slate-400")} />
        </button>
      ) : (
        <span className="block truncate">{header}</span>
      )}
      <span
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize column"
        title="Изменить ширину колонки"
        data-resize-handle={columnKey}
        onPointerDown={(event) => {
          event.preventDefault();
          onResizeStart(columnKey, event.clientX);
        }}
        className="absolute top-0 right-0 h-full w-1.5 cursor-col-resize hover:bg-cyan-300"
      />
    </th>
  );
}

interface ColumnMenuProps {
  menuRef: React.RefObject<HTMLDivElement | null>;
  language: CellLanguage;
  activeColumnSetId: string;
  customColumnSets: readonly CustomColumnSet[];
  visibleColumns: readonly string[];
  onClose: () => void;
  onColumnSetChange: (value: string) => void;
  onVisibleColumnsChange: (columns: string[]) => void;
  onColumnSetSave: (name: string) => void;
  onColumnSetDelete: (id: string) => void;
  onColumnReset: () => void;
}

function ColumnMenu(props: ColumnMenuProps) {
  const { t } = useI18n();
  const active = findCustomColumnSet(props.activeColumnSetId, props.customColumnSets);
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState(active?.name ?? "");
  const visible = new Set(props.visibleColumns);
  const canSave = name.trim() !== "" && props.visibleColumns.length > 0;
  const save = () => {
    if (!canSave) return;
    props.onColumnSetSave(name);
    setFormOpen(false);
  };
  const toggle = (key: string, checked: boolean) => {
    props.onVisibleColumnsChange(checked ? [...props.visibleColumns, key] : props.visibleColumns.filter((entry) => entry !== key));
  };
  return (
    <>
      <div aria-hidden="true" className="fixed inset-0 z-40" onPointerDown={props.onClose} />
      <div
        ref={props.menuRef}
        role="dialog"
        aria-label={t("urlInventory.columnPreset")}
        className="fixed top-4 right-4 z-50 flex max-h-[calc(100vh-2rem)] w-[420px] max-w-[calc(100vw-2rem)] flex-col gap-3 overflow-y-auto rounded-xl border border-slate-200 bg-panel p-4 shadow-xl"
      >
        <div className="flex items-center justify-between">
          <h2 className="text-sm font-semibold text-slate-900">{t("urlInventory.columnPreset")}</h2>
          <Button variant="ghost" size="icon" aria-label={t("urlInventory.close")} onClick={props.onClose}>
            <X aria-hidden="true" className="h-4 w-4" />
          </Button>
        </div>
        <SelectField
          label={t("urlInventory.choosePreset") ?? ""}
          value={props.activeColumnSetId}
          options={[
            ...columnPresets.map((preset) => ({ value: preset.id, label: t(preset.labelKey) ?? preset.id })),
            ...props.customColumnSets.map((set) => ({
              value: customColumnSetValue(set.id),
              label: set.name,
              description: t("urlInventory.customColumnSet"),
            })),
          ]}
          onValueChange={props.onColumnSetChange}
        />
        <button
          type="button"
          onClick={() => setFormOpen((value) => !value)}
          className="self-start text-sm font-medium text-cyan-700 hover:underline"
        >
          {t("urlInventory.saveColumnSet")}
        </button>
        {formOpen && (
          <div className="flex flex-col gap-2 rounded-lg border border-slate-200 p-3">
            <label className="flex flex-col gap-1 text-xs font-medium text-slate-600">
              {t("urlInventory.saveColumnSetTitle")}
              <input
                value={name}
                placeholder={t("urlInventory.columnSetNamePlaceholder")}
                onChange={(event) => setName(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") save();
                }}
                className="h-9 rounded-lg border border-slate-200 px-3 text-sm text-slate-900 outline-none focus:ring-2 focus:ring-cyan-500"
              />
            </label>
            <div className="flex gap-2">
              <Button disabled={!canSave} onClick={save}>
                {t(active ? "urlInventory.updateColumnSet" : "urlInventory.saveColumnSet")}
              </Button>
              {active && (
                <Button variant="destructive" onClick={() => props.onColumnSetDelete(active.id)}>
                  {t("urlInventory.deleteColumnSet")}
                </Button>
              )}
            </div>
          </div>
        )}
        <div className="flex items-center justify-between">
          <span className="text-sm font-semibold text-slate-800">{t("urlInventory.visibleColumns")}</span>
          <button type="button" onClick={props.onColumnReset} className="text-sm font-medium text-cyan-700 hover:underline">
            {t("urlInventory.resetPreset")}
          </button>
        </div>
        {columnGroups.map((group) => (
          <fieldset key={group.id} className="flex flex-col gap-1.5">
            <legend className="mb-1 text-xs font-semibold tracking-wide text-slate-500 uppercase">{t(group.labelKey)}</legend>
            {group.columns.map((key) => (
              <CheckboxWithText
                key={key}
                className="items-center text-sm text-slate-700"
                textClassName="truncate"
                text={columnHeader(key, props.language)}
                checked={visible.has(key)}
                onCheckedChange={(checked) => toggle(key, checked)}
              />
            ))}
          </fieldset>
        ))}
      </div>
    </>
  );
}
