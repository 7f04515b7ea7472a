// The issues page's table: the current page of issues windowed in both directions (64 px rows
// with 8 rows of overscan, columns with 240 px of overscan either side), sortable headers with
// resize handles whose widths are custom properties written in animation frames, cells built by
// the issue display rules, and the footer with page size, bulk status, range, column scrolling
// and page buttons. In a narrow scroll area the columns are fitted so that the issue's name stays
// in view beside its URL (`fitIssueName`). Crawled values are shown as text only.

import {
  ArrowDown,
  ArrowUp,
  ArrowUpDown,
  Check,
  Code2,
  ExternalLink,
  Image as ImageIcon,
  Minus,
} from "lucide-react";
import { memo, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { Badge } from "../../components/Badge";
import { ColumnScrollButtons } from "../../components/ColumnScrollButtons";
import { Button } from "../../components/Button";
import { openAddress } from "../../components/UrlDetailsOverlay";
import { Checkbox } from "../../components/Checkbox";
import { SelectField } from "../../components/SelectField";
import { Tooltip } from "../../components/Tooltip";
import { cn } from "../../components/cn";
import { FIXED_COLUMNS_WIDTH, useTableWindow } from "../../components/useTableWindow";
import { severityLabel, severityTone, type Translate } from "../../lib/auditFormat";
import {
  cleanText,
  displayUrl,
  duplicateGroupSize,
  evidenceSize,
  evidenceText,
  indexabilityLabel,
  indexabilityState,
  issueExplanation,
  issueLabel,
  issueSourceTarget,
  issueStatusCode,
  objectText,
  pageTemplateLabel,
  pageUrl,
  priority,
  sourceLine,
  statusCodeText,
  statusCodeTone,
  triageStatus,
  TRIAGE_STATUSES,
  type IssueFamily,
  type IssueLanguage,
  type IssueRecord,
  type IssueSourceTarget,
} from "../../lib/issueDisplay";
import { readableUrl } from "../../lib/readableUrl";
import { ReadableUrl } from "../../components/ReadableUrl";
import { paginationItems } from "../urls/urlExplorerState";
import {
  PAGE_SIZES,
  columnHeader,
  columnOf,
  columnProperty,
  currentPage,
  fitIssueName,
  pageCount,
  rangeHint,
  rangeText,
  saveColumnWidths,
  widestFitting,
  type ColumnKey,
  type ColumnWidths,
  type IssuePage,
  type IssueQuery,
} from "./issuesState";

export const ROW_HEIGHT = 64;
export const ROW_OVERSCAN = 8;
export const COLUMN_OVERSCAN_PX = 240;

const pick = (language: IssueLanguage, en: string, ru: string) => (language === "ru" ? ru : en);

export interface IssueTableActions {
  onOpen: (issue: IssueRecord) => void;
  onDuplicates: (issue: IssueRecord) => void;
  onResources: (issue: IssueRecord) => void;
  onImage: (issue: IssueRecord) => void;
  onSource: (url: string, line: number | null, target: IssueSourceTarget | null) => void;
}

export interface IssueTableProps extends IssueTableActions {
  query: IssueQuery;
  page: IssuePage;
  columns: readonly ColumnKey[];
  widths: ColumnWidths;
  onWidthsChange: (widths: ColumnWidths) => void;
  family: IssueFamily;
  language: IssueLanguage;
  t: Translate;
  loading: boolean;
  selectedId: string | null;
  ticked: ReadonlySet<string>;
  viewed: ReadonlySet<string>;
  hasScan: boolean;
  onSort: (sortKey: string) => void;
  onTick: (id: string, checked: boolean) => void;
  onTickPage: (checked: boolean) => void;
  onClearTicks: () => void;
  onBulk: (status: string) => void;
  onPageSize: (size: number) => void;
  onPage: (page: number) => void;
}

export function IssueTable(props: IssueTableProps) {
  const { page, t, language, loading, query } = props;
  const rows = page.items;
  const tableRef = useRef<HTMLTableElement | null>(null);
  // The issue's name stays in view beside its URL: in a narrow scroll area the URL column gives
  // up width and the status folds into the URL cell (the area's width as last measured).
  const [areaWidth, setAreaWidth] = useState(0);
  const fitted = useMemo(() => fitIssueName(props.columns, props.widths, areaWidth), [props.columns, props.widths, areaWidth]);
  const { columns, widths, statusInUrl } = fitted;
  const columnWidths = useMemo(() => columns.map((key) => widths[key]), [columns, widths]);
  // A new page, page size or type filter starts at the top; the horizontal position stays.
  const view = useTableWindow({
    rowCount: rows.length,
    rowHeight: ROW_HEIGHT,
    rowOverscan: ROW_OVERSCAN,
    columnWidths,
    columnOverscan: COLUMN_OVERSCAN_PX,
    resetKey: `${page.offset}:${page.limit}:${query.issueType}`,
    measureKey: `${rows.length}:${loading}`,
  });
  const { scrollRef, recordScroll, scrollColumns, totalWidth, firstRow, endRow, firstColumn, endColumn } = view;
  useLayoutEffect(() => setAreaWidth(view.viewportWidth), [view.viewportWidth]);
  const rendered = columns.slice(firstColumn, endColumn);
  const leading = view.leadingWidth;
  const trailing = view.trailingWidth;

  // ---- Column resizing ----------------------------------------------------------------
  const startResize = (key: ColumnKey, clientX: number) => {
    const table = tableRef.current;
    if (!table) return;
    const startWidth = widths[key];
    const minimum = columnOf(key).minWidth;
    // Not wider than leaves the issue's name in view: the fit would take the width back.
    const maximum = Math.max(minimum, widestFitting(key, props.columns, props.widths, areaWidth));
    const startTable = FIXED_COLUMNS_WIDTH + totalWidth;
    const state = { width: startWidth, frame: 0 };
    const previousCursor = document.body.style.cursor;
    const previousSelect = document.body.style.userSelect;
    document.body.style.cursor = "col-resize";
    document.body.style.userSelect = "none";
    const onMove = (event: PointerEvent) => {
      state.width = Math.min(maximum, Math.max(minimum, Math.round(startWidth + event.clientX - clientX)));
      if (state.frame) return;
      state.frame = requestAnimationFrame(() => {
        state.frame = 0;
        table.style.width = `${startTable + state.width - startWidth}px`;
        table.style.setProperty(columnProperty(key), `${state.width}px`);
      });
    };
    const onUp = () => {
      cancelAnimationFrame(state.frame);
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      document.body.style.cursor = previousCursor;
      document.body.style.userSelect = previousSelect;
      const next = { ...props.widths, [key]: state.width };
      saveColumnWidths(next);
      props.onWidthsChange(next);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };

  const tableStyle = useMemo(() => {
    const style: Record<string, string> = {
      "--issue-table-row-height": `${ROW_HEIGHT}px`,
      width: `${FIXED_COLUMNS_WIDTH + totalWidth}px`,
    };
    for (const key of columns) style[columnProperty(key)] = `${widths[key]}px`;
    return style as CSSProperties;
  }, [columns, totalWidth, widths]);

  const tickedOnPage = rows.filter((row) => props.ticked.has(row.id)).length;
  const allTicked = rows.length > 0 && tickedOnPage === rows.length;
  const span = 2 + rendered.length + (leading > 0 ? 1 : 0) + (trailing > 0 ? 1 : 0);
  const current = currentPage(page);
  const pages = pageCount(page);

  return (
    <div className="flex min-h-0 flex-1 flex-col rounded-xl border border-slate-200 bg-panel">
      <div
        ref={scrollRef}
        data-testid="issue-table-scroll"
        onScroll={recordScroll}
        className="min-h-0 flex-1 overflow-auto [overflow-anchor:none] overscroll-contain"
      >
        <table ref={tableRef} style={tableStyle} className="issue-table table-fixed border-separate border-spacing-0 text-sm">
          <colgroup>
            <col style={{ width: 64 }} />
            <col style={{ width: 32 }} />
            {leading > 0 && <col data-spacer="leading" style={{ width: leading }} />}
            {rendered.map((key) => (
              <col key={key} style={{ width: `var(${columnProperty(key)})` }} />
            ))}
            {trailing > 0 && <col data-spacer="trailing" style={{ width: trailing }} />}
          </colgroup>
          <thead className="sticky top-0 z-[2] bg-slate-50">
            <tr>
              <th scope="col" className="sticky left-0 z-[3] h-10 bg-slate-50 px-2 text-right text-xs font-semibold text-slate-500">
                №
              </th>
              <th scope="col" className="sticky left-16 z-[3] bg-slate-50 px-1">
                <Checkbox
                  aria-label={t("issuesPage.selectPage")}
                  checked={allTicked ? true : tickedOnPage > 0 ? "indeterminate" : false}
                  disabled={rows.length === 0}
                  onCheckedChange={(state) => props.onTickPage(state === true)}
                />
              </th>
              {leading > 0 && <th aria-hidden="true" />}
              {rendered.map((key) => (
                <HeaderCell key={key} columnKey={key} {...props} onResizeStart={startResize} />
              ))}
              {trailing > 0 && <th aria-hidden="true" />}
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr>
                <td colSpan={span} className="p-0 text-sm text-slate-500">
                  {/* Held to the visible part of the scroll area: the table is wider than the window. */}
                  <div
                    data-testid="issues-empty"
                    className="sticky left-0 p-6 text-center whitespace-normal"
                    style={view.viewportWidth > 0 ? { width: view.viewportWidth } : undefined}
                  >
                    {props.hasScan ? t("issuesPage.empty") : t("issuesPage.noScan")}
                  </div>
                </td>
              </tr>
            ) : (
              <>
                {firstRow > 0 && (
                  <tr aria-hidden="true" data-spacer="top" style={{ height: firstRow * ROW_HEIGHT }}>
                    <td colSpan={span} />
                  </tr>
                )}
                {rows.slice(firstRow, endRow).map((row, position) => (
                  <IssueRow
                    key={row.id}
                    issue={row}
                    number={page.offset + firstRow + position + 1}
                    columns={rendered}
                    leading={leading}
                    trailing={trailing}
                    ticked={props.ticked.has(row.id)}
                    selected={row.id === props.selectedId}
                    viewed={props.viewed.has(row.id)}
                    statusInUrl={statusInUrl}
                    family={props.family}
                    language={language}
                    t={t}
                    onTick={props.onTick}
                    actions={props}
                  />
                ))}
                {endRow < rows.length && (
                  <tr aria-hidden="true" data-spacer="bottom" style={{ height: (rows.length - endRow) * ROW_HEIGHT }}>
                    <td colSpan={span} />
                  </tr>
                )}
              </>
            )}
          </tbody>
        </table>
      </div>
      <div className="flex flex-wrap items-center gap-3 border-t border-slate-200 p-3">
        <SelectField
          label={t("issuesPage.pageSize") ?? ""}
          hideLabel
          className="w-24"
          value={String(query.limit)}
          options={PAGE_SIZES.map((size) => ({ value: String(size), label: String(size) }))}
          onValueChange={(value) => props.onPageSize(Number(value))}
        />
        <SelectField
          label={t("issuesPage.bulkActions") ?? ""}
          hideLabel
          className="w-52"
          value="placeholder"
          disabled={tickedOnPage === 0 || loading}
          options={[
            { value: "placeholder", label: t("issuesPage.bulkActionsPlaceholder") ?? "", disabled: true },
            ...TRIAGE_STATUSES.map((status) => ({
              value: status,
              label: triageStatus(status, t).label,
              description: `${tickedOnPage} ${t("issuesPage.selected")}`,
            })),
          ]}
          onValueChange={(value) => {
            if (value !== "placeholder") props.onBulk(value);
          }}
        />
        <Tooltip content={rangeHint(props.query, t)}>
          <span data-testid="issues-range" tabIndex={0} className="cursor-help text-sm text-slate-600 tabular-nums">
            {rangeText(page)}
          </span>
        </Tooltip>
        {props.ticked.size > 0 && (
          <Button variant="outline" onClick={props.onClearTicks}>
            {t("common.clear")}
          </Button>
        )}
        <ColumnScrollButtons
          className="mx-auto"
          groupLabel={language === "ru" ? "Прокрутка колонок" : "Column scrolling"}
          labels={{
            start: t("urlInventory.scrollColumnsStart") ?? "",
            left: t("urlInventory.scrollColumnsLeft") ?? "",
            right: t("urlInventory.scrollColumnsRight") ?? "",
            end: t("urlInventory.scrollColumnsEnd") ?? "",
          }}
          atStart={view.atStart}
          atEnd={view.atEnd}
          onScroll={scrollColumns}
        />
        <nav className="flex items-center gap-1" data-testid="issues-pages">
          <PageButtons current={current} pages={pages} disabled={loading} onPage={props.onPage} />
        </nav>
      </div>
    </div>
  );
}

/** The page list: 1, the last page and current ± 2, the current one primary and disabled. */
export function PageButtons(props: { current: number; pages: number; disabled: boolean; onPage: (page: number) => void }) {
  const { current, pages } = props;
  return (
    <>
      {paginationItems(current, pages).map((item, index) =>
        item === "ellipsis" ? (
          <span key={`gap-${index}`} className="px-1 text-slate-400">
            ...
          </span>
        ) : (
          <Button
            key={item}
            variant={item === current ? "primary" : "outline"}
            className="h-8 min-w-8 px-2"
            aria-current={item === current ? "page" : undefined}
            disabled={item === current || props.disabled}
            onClick={() => props.onPage(item)}
          >
            {item}
          </Button>
        ),
      )}
    </>
  );
}

function HeaderCell(props: IssueTableProps & { columnKey: ColumnKey; onResizeStart: (key: ColumnKey, clientX: number) => void }) {
  const { columnKey, query, t } = props;
  const column = columnOf(columnKey);
  const label = columnHeader(columnKey, query.issueType, t);
  const sorted = column.sortKey !== null && query.sortBy === column.sortKey;
  const Arrow = !sorted ? ArrowUpDown : query.sortDirection === "asc" ? ArrowUp : ArrowDown;
  return (
    <th
      scope="col"
      data-column={columnKey}
      aria-sort={sorted ? (query.sortDirection === "asc" ? "ascending" : "descending") : undefined}
      className="relative h-10 border-b border-slate-200 bg-slate-50 px-3 text-left text-xs font-semibold text-slate-600"
    >
      <button
        type="button"
        className="flex w-full items-center gap-1 truncate text-left hover:text-slate-900 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none"
        onClick={() => column.sortKey && props.onSort(column.sortKey)}
      >
        <span className="truncate">{label}</span>
        <Arrow aria-hidden="true" className={cn("h-3.5 w-3.5 shrink-0", sorted ? "text-cyan-700" : "text-slate-400")} />
      </button>
      <span
        role="separator"
        aria-label="Resize column"
        title="Изменить ширину колонки"
        onPointerDown={(event) => {
          event.preventDefault();
          props.onResizeStart(columnKey, event.clientX);
        }}
        className="absolute top-0 right-0 h-full w-1.5 cursor-col-resize hover:bg-cyan-300"
      />
    </th>
  );
}

interface RowProps {
  issue: IssueRecord;
  number: number;
  columns: readonly ColumnKey[];
  leading: number;
  trailing: number;
  ticked: boolean;
  selected: boolean;
  viewed: boolean;
  /** The status column gave way to the issue's name: the status badge leads the URL cell. */
  statusInUrl: boolean;
  family: IssueFamily;
  language: IssueLanguage;
  t: Translate;
  onTick: (id: string, checked: boolean) => void;
  actions: IssueTableActions;
}

const IssueRow = memo(function IssueRow(props: RowProps) {
  const { issue, t } = props;
  return (
    <tr
      data-issue-id={issue.id}
      data-selected={props.selected || undefined}
      data-viewed={props.viewed || undefined}
      className={cn("issue-row", props.selected ? "bg-cyan-50" : props.viewed ? "bg-slate-50" : "bg-panel")}
      style={{ height: "var(--issue-table-row-height)" }}
    >
      <td className="sticky left-0 z-[1] border-b border-slate-100 bg-inherit px-2 text-right text-xs text-slate-500 tabular-nums">
        {props.number}
      </td>
      <td className="sticky left-16 z-[1] border-b border-slate-100 bg-inherit px-1">
        <Checkbox
          aria-label={`${t("issuesPage.selectIssueRow")} ${props.number}`}
          checked={props.ticked}
          onCheckedChange={(state) => props.onTick(issue.id, state === true)}
        />
      </td>
      {props.leading > 0 && <td aria-hidden="true" className="border-b border-slate-100" />}
      {props.columns.map((key) => (
        <td key={key} data-cell={key} className="h-[var(--issue-table-row-height)] overflow-hidden border-b border-slate-100 px-3">
          <div className="max-h-[var(--issue-table-row-height)] overflow-hidden">
            <Cell column={key} {...props} />
          </div>
        </td>
      ))}
      {props.trailing > 0 && <td aria-hidden="true" className="border-b border-slate-100" />}
    </tr>
  );
});

const TEXT_BUTTON = "block w-full truncate text-left hover:text-cyan-800 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none";

function Cell(props: RowProps & { column: ColumnKey }) {
  const { issue, t, language, family, actions, column } = props;
  const open = () => actions.onOpen(issue);
  switch (column) {
    case "status":
      return <StatusBadge issue={issue} />;
    case "url": {
      const target = issue.normalizedUrl || issue.url;
      const text = displayUrl(issue, family);
      return (
        <div className="flex items-center gap-1.5">
          {props.statusInUrl && (
            <span data-folded-status="" className="shrink-0">
              <StatusBadge issue={issue} />
            </span>
          )}
          {target && (
            <button type="button" aria-label={`${pick(language, "Open URL ", "Открыть URL ")}${readableUrl(target)}`} title={target} onClick={() => void openAddress(target)} className="shrink-0 text-slate-400 hover:text-cyan-700">
              <ExternalLink aria-hidden="true" className="h-3.5 w-3.5" />
            </button>
          )}
          <button type="button" data-opens-issue="" onClick={open} title={text} className={cn(TEXT_BUTTON, "font-medium", props.viewed ? "text-slate-500" : "text-slate-900")}>
            <ReadableUrl url={text} />
          </button>
        </div>
      );
    }
    case "issueTitle": {
      const label = issueLabel(issue, t);
      const description = issueExplanation(issue.issueType, language, t).description;
      return (
        <button type="button" data-opens-issue="" onClick={open} title={`${label}\n${description}`} className={cn(TEXT_BUTTON, props.viewed ? "text-slate-500" : "text-slate-900")}>
          <span className="block truncate font-medium">{label}</span>
          <span className="block truncate text-xs text-slate-500">{description}</span>
        </button>
      );
    }
    case "canonical": {
      const value = issue.canonicalTarget != null ? cleanText(issue.canonicalTarget) : cleanText(issue.evidence?.canonical);
      return (
        <button type="button" onClick={open} title={value || undefined} className={cn(TEXT_BUTTON, !value && "text-slate-400")}>
          {value ? <ReadableUrl url={value} /> : "—"}
        </button>
      );
    }
    case "object":
      return <ObjectCell {...props} />;
    case "evidence":
      return <EvidenceCell {...props} />;
    case "state": {
      const state = indexabilityState(issue);
      const label = state ? indexabilityLabel(state, t) : (t("common.no") ?? "");
      const Icon = state === "indexable" ? Check : Minus;
      return (
        <span role="img" aria-label={label} title={label} className="inline-flex">
          <Icon aria-hidden="true" className={cn("h-4 w-4", state === "indexable" ? "text-emerald-600" : "text-slate-400")} />
        </span>
      );
    }
    case "pageTemplate":
      return <span className="truncate text-slate-700">{pageTemplateLabel(issue.pageTemplate, t)}</span>;
    case "priority": {
      const value = priority(issue.priorityLabel, t);
      return <Badge tone={value.tone}>{value.label}</Badge>;
    }
    case "severity":
      return <Badge tone={severityTone(issue.severity)}>{severityLabel(issue.severity, t)}</Badge>;
    case "priorityScore":
      return (
        <span className="tabular-nums" title={`${pick(language, "Score: ", "Оценка: ")}${issue.priorityScore ?? ""}`}>
          {issue.priorityScore ?? ""}
        </span>
      );
    case "recommendation": {
      const text = issueExplanation(issue.issueType, language, t).recommendation;
      return (
        <button type="button" onClick={open} title={text} className="line-clamp-2 text-left text-xs text-slate-600 hover:text-cyan-800">
          {text}
        </button>
      );
    }
    case "triage": {
      const value = triageStatus(issue.issueStatus, t);
      return <Badge tone={value.tone}>{value.label}</Badge>;
    }
    default:
      return null;
  }
}

function StatusBadge({ issue }: { issue: IssueRecord }) {
  const code = issueStatusCode(issue);
  return <Badge tone={statusCodeTone(code)}>{statusCodeText(code)}</Badge>;
}

function ObjectCell({ issue, family, language, actions }: RowProps) {
  const text = objectText(issue, family, language);
  const resource = cleanText(issue.evidence?.resourceUrl);
  if (issue.issueType === "large_image_resource" || issue.issueType === "large_js_css_resource") {
    const image = issue.issueType === "large_image_resource";
    const Icon = image ? ImageIcon : Code2;
    const tooltip = resource
      ? (image ? pick(language, "Open image preview: ", "Открыть превью изображения: ") : pick(language, "Open resource source code: ", "Открыть исходный код файла: ")) + resource
      : undefined;
    return (
      <button
        type="button"
        disabled={!resource}
        title={tooltip}
        aria-label={tooltip ?? text}
        onClick={() => (image ? actions.onImage(issue) : actions.onSource(resource, null, null))}
        className="flex items-center gap-1.5 truncate text-left text-cyan-800 hover:underline disabled:cursor-not-allowed disabled:text-slate-400"
      >
        <Icon aria-hidden="true" className="h-4 w-4 shrink-0" />
        <span className="truncate">{text}</span>
      </button>
    );
  }
  return (
    <button type="button" data-opens-issue="" onClick={() => actions.onOpen(issue)} title={text} className={TEXT_BUTTON}>
      {text}
    </button>
  );
}

function EvidenceCell({ issue, family, language, t, actions }: RowProps) {
  const group = duplicateGroupSize(issue);
  if (group !== null)
    return (
      <Button variant="outline" className="h-7 px-2 text-xs" title={pick(language, "Show duplicate pages", "Показать страницы-дубли")} onClick={() => actions.onDuplicates(issue)}>
        {group}
        {pick(language, " pages", " страниц")}
      </Button>
    );
  if (issue.issueType === "heavy_page_resources")
    return (
      <Button
        variant="outline"
        className="h-7 px-2 text-xs"
        disabled={!issue.urlId}
        title={pick(language, "Show all resources for this page", "Показать все ресурсы этой страницы")}
        onClick={() => actions.onResources(issue)}
      >
        {evidenceSize(issue.evidence ?? {}, "resourceSize", language, "0 B")}
      </Button>
    );
  const text = evidenceText(issue, family, language, t);
  const line = sourceLine(issue.evidence ?? {});
  const page = pageUrl(issue);
  const lineButton =
    line !== null && page ? (
      <button
        type="button"
        data-source-line={line}
        title={`${pick(language, "Open source at line ", "Открыть исходный код на строке ")}${line}`}
        onClick={() => actions.onSource(page, line, issueSourceTarget(issue))}
        className="shrink-0 rounded border border-cyan-200 bg-cyan-50 px-1.5 text-xs text-cyan-800 hover:bg-cyan-100"
      >
        {pick(language, "line", "стр.")} {line}
      </button>
    ) : null;
  if (lineButton && (issue.issueType === "link_missing_anchor_text" || issue.issueType === "non_http_link")) return lineButton;
  return (
    <div className="flex items-center gap-1.5">
      <span className="truncate text-xs text-slate-700" title={text}>
        {text}
      </span>
      {lineButton}
    </div>
  );
}
