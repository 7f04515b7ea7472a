// The Pages tab: the filter bar, the pages of the selected section with their linking metrics
// (sorted by the core, a click opening a page's analysis) and the pager; and the toolbar's
// search field and export button, shown on both tabs.

import { ArrowDown, ArrowUp, ChevronLeft, ChevronRight, Download, Filter, Search, X } from "lucide-react";
import { Button } from "../../components/Button";
import { SelectField } from "../../components/SelectField";
import { TextField } from "../../components/TextField";
import { Tooltip } from "../../components/Tooltip";
import { cn } from "../../components/cn";
import { useI18n } from "../../i18n/I18nProvider";
import { formatInteger } from "../../lib/format";
import { ReadableUrl } from "../../components/ReadableUrl";
import {
  PAGE_COLUMNS,
  PAGE_SIZES,
  PRIORITY_FILTERS,
  ROOT_KEY,
  SMART_VIEWS,
  diagnosticBadge,
  pageButtons,
  pager,
  priorityBadge,
  shownUrl,
  sortAfterClick,
  weightText,
  type PagesFilters,
  type Row,
} from "./structureState";
import { SEARCH_TEXT_MAX_LENGTH } from "../../lib/searchText";

const text = (value: unknown) => (typeof value === "string" ? value : "");
const count = (value: unknown) => formatInteger(typeof value === "number" && Number.isFinite(value) ? value : 0);

const PRIORITY_TONES: Record<string, string> = {
  key: "border-violet-200 bg-violet-50 text-violet-700",
  important: "border-cyan-200 bg-cyan-50 text-cyan-700",
  normal: "border-slate-200 bg-slate-50 text-slate-600",
};

const DIAGNOSTIC_TONES = {
  bad: "border-red-200 bg-red-50 text-red-700",
  warn: "border-amber-200 bg-amber-50 text-amber-700",
  good: "border-emerald-200 bg-emerald-50 text-emerald-700",
};

const badgeClass = "inline-flex items-center rounded-full border px-2 py-0.5 text-xs font-semibold whitespace-nowrap";

export function PagesToolbar({ search, onSearch, onExport }: { search: string; onSearch: (text: string) => void; onExport: () => void }) {
  const { t } = useI18n();
  return (
    <div className="flex max-w-full min-w-0 items-center gap-2">
      <TextField
        className="w-72 min-w-0"
        label={t("structureLinking.search") ?? ""}
        hideLabel
        placeholder={t("structureLinking.search")}
        leading={<Search aria-hidden="true" className="h-4 w-4" />}
        value={search}
        maxLength={SEARCH_TEXT_MAX_LENGTH}
        onChange={(event) => onSearch(event.target.value)}
      />
      <Tooltip content={t("structureLinking.exportView")}>
        <Button variant="outline" size="icon" className="h-9 w-9" aria-label={t("structureLinking.exportView")} onClick={onExport}>
          <Download aria-hidden="true" className="h-4 w-4" />
        </Button>
      </Tooltip>
    </div>
  );
}

export interface PagesViewProps {
  filters: PagesFilters;
  onChange: (changes: Partial<PagesFilters>) => void;
  rows: Row[];
  total: number;
  loading: boolean;
  selectedKey: string;
  onClearSection: () => void;
  analysedUrlId: string | null;
  onOpen: (row: Row) => void;
}

export function PagesView(props: PagesViewProps) {
  const { t } = useI18n();
  const { filters, rows, total } = props;
  const paging = pager(total, filters.limit, filters.offset);
  return (
    <div className="flex flex-col" data-testid="pages-view">
      <div className="flex flex-wrap items-center gap-2 border-b border-slate-100 px-4 py-3">
        <Filter aria-hidden="true" className="h-4 w-4 text-slate-400" />
        <SelectField
          className="w-56"
          label={t("structureLinking.slice") ?? ""}
          hideLabel
          value={filters.smartView}
          onValueChange={(smartView) => props.onChange({ smartView })}
          options={SMART_VIEWS.map(([value, key]) => ({ value, label: t(key) ?? value }))}
        />
        <SelectField
          className="w-48"
          label={t("structureLinking.pagePriority") ?? ""}
          hideLabel
          value={filters.priority}
          onValueChange={(priority) => props.onChange({ priority })}
          options={PRIORITY_FILTERS.map(([value, key]) => ({ value, label: t(key) ?? value }))}
        />
        {props.selectedKey !== ROOT_KEY && (
          <span className="inline-flex items-center gap-1 rounded-full border border-cyan-200 bg-cyan-50 py-0.5 pr-1 pl-2.5 text-xs text-cyan-800" data-testid="section-chip">
            {t("structureLinking.sectionPrefix")}{" "}
            <span className="font-semibold break-all" title={props.selectedKey}>
              <ReadableUrl url={props.selectedKey} />
            </span>
            <Button
              variant="unstyled"
              className="rounded-full p-0.5 hover:bg-cyan-100"
              aria-label={t("structureLinking.clearSection")}
              onClick={props.onClearSection}
            >
              <X aria-hidden="true" className="h-3.5 w-3.5" />
            </Button>
          </span>
        )}
        <span className="ml-auto text-sm text-slate-600" data-testid="pages-total">
          {formatInteger(total)} URL
        </span>
      </div>
      {rows.length === 0 ? (
        props.loading ? (
          <p className="p-10 text-center text-sm text-slate-500">{t("structureLinking.calculating")}</p>
        ) : (
          <div className="flex flex-col items-center gap-1 p-10 text-center">
            <Search aria-hidden="true" className="h-6 w-6 text-slate-400" />
            <p className="font-medium text-slate-800">{t("structureLinking.noResults")}</p>
            <p className="text-sm text-slate-500">{t("structureLinking.noResultsHint")}</p>
          </div>
        )
      ) : (
        <div className="overflow-x-auto">
          <table className="w-full min-w-[1100px] text-left text-sm" data-testid="pages-table" aria-busy={props.loading || undefined}>
            <thead className="border-b border-slate-100 text-xs text-slate-500">
              <tr>
                {PAGE_COLUMNS.map(([sortKey, labelKey]) => {
                  const sorted = filters.sortBy === sortKey;
                  return (
                    <th
                      key={sortKey}
                      scope="col"
                      className="px-3 py-2 font-medium"
                      aria-sort={sorted ? (filters.sortDirection === "asc" ? "ascending" : "descending") : undefined}
                    >
                      <Button
                        variant="unstyled"
                        data-sort-key={sortKey}
                        className="inline-flex items-center gap-1 rounded hover:text-slate-900"
                        onClick={() => props.onChange(sortAfterClick(filters, sortKey))}
                      >
                        {t(labelKey)}
                        {sorted &&
                          (filters.sortDirection === "asc" ? (
                            <ArrowUp aria-hidden="true" className="h-3.5 w-3.5" />
                          ) : (
                            <ArrowDown aria-hidden="true" className="h-3.5 w-3.5" />
                          ))}
                      </Button>
                    </th>
                  );
                })}
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <PageRow key={text(row.urlId)} row={row} tinted={text(row.urlId) === props.analysedUrlId} onOpen={props.onOpen} />
              ))}
            </tbody>
          </table>
        </div>
      )}
      <footer className="flex flex-wrap items-center justify-between gap-3 border-t border-slate-100 px-4 py-3 text-sm text-slate-600">
        <div className="flex items-center gap-2">
          <span>{t("structureLinking.rowsPerPage")}</span>
          <SelectField
            className="w-24"
            label={t("structureLinking.rowsPerPage") ?? ""}
            hideLabel
            value={String(filters.limit)}
            onValueChange={(value) => props.onChange({ limit: Number(value) })}
            options={PAGE_SIZES.map((size) => ({ value: String(size), label: String(size) }))}
          />
        </div>
        <span data-testid="pages-range">
          {total === 0 ? t("structureLinking.emptyUrls") : `${paging.from}–${paging.to} ${t("structureLinking.of")} ${formatInteger(total)}`}
        </span>
        <nav className="flex items-center gap-1" data-testid="pages-pager">
          <Button
            variant="outline"
            className="h-8 px-2"
            disabled={paging.current <= 1}
            aria-label={t("structureLinking.previousPage")}
            onClick={() => props.onChange({ offset: (paging.current - 2) * filters.limit })}
          >
            <ChevronLeft aria-hidden="true" className="h-4 w-4" />
          </Button>
          {pageButtons(paging.current, paging.pages).map((page, index) =>
            page === "…" ? (
              <span key={`gap-${index}`} className="px-1 text-slate-400">
                …
              </span>
            ) : (
              <Button
                key={page}
                variant={page === paging.current ? "primary" : "outline"}
                className="h-8 min-w-8 px-2"
                aria-current={page === paging.current ? "page" : undefined}
                disabled={page === paging.current}
                onClick={() => props.onChange({ offset: (page - 1) * filters.limit })}
              >
                {page}
              </Button>
            ),
          )}
          <Button
            variant="outline"
            className="h-8 px-2"
            disabled={paging.current >= paging.pages}
            aria-label={t("structureLinking.nextPage")}
            onClick={() => props.onChange({ offset: paging.current * filters.limit })}
          >
            <ChevronRight aria-hidden="true" className="h-4 w-4" />
          </Button>
        </nav>
      </footer>
    </div>
  );
}

function PageRow({ row, tinted, onOpen }: { row: Row; tinted: boolean; onOpen: (row: Row) => void }) {
  const { t, language } = useI18n();
  const url = text(row.url);
  const title = text(row.title);
  const status = typeof row.statusCode === "number" ? row.statusCode : null;
  const priority = priorityBadge(row);
  const diagnostic = diagnosticBadge(text(row.diagnostic));
  return (
    <tr
      data-url-id={text(row.urlId)}
      tabIndex={0}
      onClick={() => onOpen(row)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
        event.preventDefault();
        onOpen(row);
      }}
      className={cn(
        "cursor-pointer border-b border-slate-50 outline-none hover:bg-slate-50 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:ring-inset",
        tinted && "bg-cyan-50",
      )}
    >
      <td className="max-w-[360px] px-3 py-2">
        <span className="block truncate font-semibold text-slate-900" title={url}>
          {shownUrl(url)}
        </span>
        <span className="block truncate text-xs text-slate-500" title={title || undefined}>
          {title || t("structureLinking.noTitle")}
        </span>
      </td>
      <td className="px-3 py-2">
        {status === null ? (
          "—"
        ) : (
          <span className={cn(badgeClass, status >= 200 && status <= 299 ? DIAGNOSTIC_TONES.good : DIAGNOSTIC_TONES.bad)}>{status}</span>
        )}
      </td>
      <td className="px-3 py-2">
        <span className={cn(badgeClass, PRIORITY_TONES[priority.priority] ?? PRIORITY_TONES.normal)} data-priority={priority.priority}>
          {t(priority.labelKey)}
          {priority.auto && ` · ${t("structureLinking.auto")}`}
        </span>
      </td>
      <td className="px-3 py-2 tabular-nums">{count(row.crawlDepth)}</td>
      <td className="px-3 py-2 tabular-nums">{count(row.totalInlinks)}</td>
      <td className="px-3 py-2 tabular-nums">{count(row.contextualInlinks)}</td>
      <td className="px-3 py-2 tabular-nums">{count(row.sitewideInlinks)}</td>
      <td className="px-3 py-2 tabular-nums">{count(row.outgoingUrls)}</td>
      <td className="px-3 py-2 tabular-nums">{weightText(row.pagerank, language)}</td>
      <td className="px-3 py-2">—</td>
      <td className="px-3 py-2">
        <span className={cn(badgeClass, DIAGNOSTIC_TONES[diagnostic.tone])} data-diagnostic={diagnostic.text}>
          {diagnostic.labelKey ? t(diagnostic.labelKey) : diagnostic.text}
        </span>
      </td>
    </tr>
  );
}
