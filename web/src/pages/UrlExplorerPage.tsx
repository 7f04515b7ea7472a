// The URL explorer: every URL of the active project's latest full scan in one wide table, narrowed
// by smart views, the quality matrix, segments and filters; column sets and saved views kept per
// project; copying, selected recrawl, export, and the details overlay of any row.

import { FileSearch, Globe, Loader2, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import {
  exportUrlOverviewWithOptions,
  getScanSummary,
  getUrlOverviewInsights,
  getUrlQualityMatrix,
  listIssueGroups,
  listScanUrls,
  listUrlSegments,
  openExportFile,
  recrawlSelectedUrls,
} from "../bridge/commands";
import { errorText } from "../bridge/invoke";
import type { ScanSummary } from "../bridge/types";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { Checkbox, CheckboxWithText } from "../components/Checkbox";
import { cn } from "../components/cn";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { SelectField } from "../components/SelectField";
import { PanelSkeleton, TableSkeleton } from "../components/Skeleton";
import { Tooltip } from "../components/Tooltip";
import { UrlDetailsOverlay } from "../components/UrlDetailsOverlay";
import { fillSlots } from "../i18n/dictionaries";
import { useI18n } from "../i18n/I18nProvider";
import { formatDecimal, formatInteger, localeOf } from "../lib/format";
import { useLatestRequest } from "../lib/latestRequest";
import { readStoredJson, removeStored, writeStored } from "../lib/storage";
import { readableUrl } from "../lib/readableUrl";
import { ReadableUrl } from "../components/ReadableUrl";
import { readUrlsRouteIntent, removeUrlsRouteIntent, type UrlsRouteIntent } from "../lib/routeIntent";
import { useActiveProject } from "../shell/ActiveProjectProvider";
import { toast } from "../shell/toast";
import { columnHeader, indexabilityLabel } from "./urls/urlCells";
import {
  allUrlColumns,
  buildUrlListQuery,
  columnGroups,
  columnPreset,
  columnsForPreset,
  customColumnSetValue,
  defaultUrlQuery,
  findCustomColumnSet,
  isColumnPreset,
  loadUrlViewState,
  MAX_CUSTOM_COLUMN_SETS,
  MAX_SAVED_VIEWS,
  newViewId,
  nowIso,
  orderSmartViews,
  sanitizeColumns,
  saveUrlOverviewPreferences,
  seoAuditColumns,
  smartView,
  type ColumnPresetId,
  type CustomColumnSet,
  type SavedUrlView,
  type UrlQueryState,
} from "./urls/urlExplorerState";
import {
  clearedChipValue,
  copyMarkdown,
  copyTsv,
  copyUrls,
  filterChips,
  pageFigures,
  problemOptions,
  rangeLabel,
  type IssueGroup,
} from "./urls/urlExplorerRules";
import { isLockedRow, UrlInventoryTable, type UrlListResponse } from "./urls/UrlInventoryTable";
import { useFocusLayer } from "./urls/useFocusLayer";

export const URL_REFRESH_POLL_MS = 2500;
const REFRESHING_KEY = (scanId: string) => `veldcrawl:url-refreshing:v1:${scanId}`;
const EMPTY_RESPONSE: UrlListResponse = { items: [], limit: 25, offset: 0, total: 0 };

type PanelId = "filters" | "patterns" | "savedViews" | "advancedFilters" | "export";
type ExportFormat = "csv" | "xlsx" | "xls";

interface MatrixCell {
  httpGroup: string;
  indexabilityStatus: string;
  count: number;
}
interface MatrixRow {
  httpGroup: string;
  cells: MatrixCell[];
}
interface Segment {
  segment: string;
  urlPrefix: string | null;
  totalUrls: number;
  indexableUrls: number;
  issueCount: number;
  criticalCount: number;
  warningCount: number;
  avgCrawlDepth: number;
  avgInlinks: number;
  /** Over the segment's pages that were read; null when none was. */
  avgResourceSize: number | null;
  sitemapCoveragePercent: number;
  /** The segment's pages that could not be read. */
  unreadUrls?: number;
}
interface Analytics {
  insights: { views?: { viewId: string; count: number }[]; insights?: unknown[] } | null;
  matrix: { rows?: MatrixRow[] } | null;
  segments: Segment[];
  groups: IssueGroup[];
}
const NO_ANALYTICS: Analytics = { insights: null, matrix: null, segments: [], groups: [] };
const MATRIX_STATUSES = ["indexable", "noindex", "canonicalized", "redirected", "redirect_loop", "unknown", "other"];

function readRefreshing(scanId: string): Set<string> {
  const stored = readStoredJson(REFRESHING_KEY(scanId), "session");
  return new Set(Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : []);
}

export default function UrlExplorerPage() {
  const { t, language, coreText } = useI18n();
  const tx = useCallback((key: string) => t(key) ?? "", [t]);
  const { activeProjectId, isLoading: projectsLoading } = useActiveProject();
  const projectId = activeProjectId || null;

  const [summary, setSummary] = useState<ScanSummary | null>(null);
  const [analytics, setAnalytics] = useState<Analytics>(NO_ANALYTICS);
  const [response, setResponse] = useState<UrlListResponse>(EMPTY_RESPONSE);
  const [query, setQuery] = useState<UrlQueryState>({ ...defaultUrlQuery });
  const [activeColumnSetId, setActiveColumnSetId] = useState<string>("seo_audit");
  const [columnPresetId, setColumnPresetId] = useState<ColumnPresetId>("seo_audit");
  const [visibleColumns, setVisibleColumns] = useState<string[]>([...seoAuditColumns]);
  const [customColumnSets, setCustomColumnSets] = useState<CustomColumnSet[]>([]);
  const [savedViews, setSavedViews] = useState<SavedUrlView[]>([]);
  const [savedViewName, setSavedViewName] = useState("");
  const [preferencesProjectId, setPreferencesProjectId] = useState<string | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [refreshing, setRefreshing] = useState<Set<string>>(new Set());
  const [refreshingScanId, setRefreshingScanId] = useState<string | null>(null);
  const [viewed, setViewed] = useState<Set<string>>(new Set());
  const [openPanel, setOpenPanel] = useState<PanelId | null>(null);
  const [pageLoading, setPageLoading] = useState(true);
  const [tableLoading, setTableLoading] = useState(false);
  const [analyticsLoading, setAnalyticsLoading] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [summaryError, setSummaryError] = useState<string | null>(null);
  const [analyticsError, setAnalyticsError] = useState<string | null>(null);
  const [urlError, setUrlError] = useState<string | null>(null);
  const [exportMessage, setExportMessage] = useState("");
  const [exportFilePath, setExportFilePath] = useState<string | null>(null);
  const [exportFormat, setExportFormat] = useState<ExportFormat>("csv");
  const [exportColumns, setExportColumns] = useState<string[]>([...seoAuditColumns]);
  const [openAfterExport, setOpenAfterExport] = useState(false);
  const [detailsUrlId, setDetailsUrlId] = useState<string | null>(null);
  const [recrawlOpen, setRecrawlOpen] = useState(false);

  // A hand-over from the dashboard or a project's page (its pages that could not be read): read once,
  // applied when its project's view state is loaded, and gone once another project's is.
  const routeIntent = useRef<UrlsRouteIntent | null | undefined>(undefined);
  if (routeIntent.current === undefined) routeIntent.current = readUrlsRouteIntent();
  useEffect(() => removeUrlsRouteIntent(), []);

  const summaryRequest = useLatestRequest();
  const analyticsRequest = useLatestRequest();
  const tableRequest = useLatestRequest();
  const scanId = typeof summary?.id === "string" ? summary.id : null;

  // ---- Derived values -------------------------------------------------------------------
  const rows = response.items;
  const selectableRows = useMemo(() => rows.filter((row) => !isLockedRow(row, refreshing)), [rows, refreshing]);
  const selectedRows = useMemo(() => selectableRows.filter((row) => selected.has(row.id)), [selectableRows, selected]);
  const anythingRefreshing = refreshing.size > 0 || rows.some((row) => row.refreshStatus === "queued" || row.refreshStatus === "running");
  const figures = pageFigures(response);
  const viewName = tx(smartView(query.activeViewId).nameKey);
  const chips = useMemo(() => filterChips(query, t), [query, t]);
  const viewCounts = useMemo(() => {
    const counts = new Map<string, number>();
    for (const entry of analytics.insights?.views ?? []) counts.set(entry.viewId, entry.count);
    return counts;
  }, [analytics.insights]);
  const collator = useMemo(() => new Intl.Collator(localeOf(language)), [language]);
  const problems = useMemo(() => problemOptions(analytics.groups, t, collator), [analytics.groups, t, collator]);

  // ---- Query updates --------------------------------------------------------------------
  const updateQuery = useCallback((changes: Partial<UrlQueryState>) => {
    setSelected(new Set());
    setQuery((current) => ({ ...current, ...changes }));
  }, []);

  // ---- 1. Project switch: the new project's stored view state --------------------------
  useEffect(() => {
    const state = loadUrlViewState(projectId);
    const intent = routeIntent.current;
    if (intent && projectId && intent.projectId !== projectId) routeIntent.current = null;
    setCustomColumnSets(state.customColumnSets);
    setSavedViews(state.savedViews);
    // The handed-over pages alone: every other filter of the stored view is cleared.
    setQuery(intent && intent.projectId === projectId ? { ...defaultUrlQuery, parseSkipReason: intent.parseSkipReason } : state.query);
    setActiveColumnSetId(state.activeColumnSetId);
    setColumnPresetId(state.columnPresetId);
    setVisibleColumns(state.visibleColumns);
    setExportFormat("csv");
    setExportColumns(state.visibleColumns);
    setExportMessage("");
    setExportFilePath(null);
    setOpenPanel(null);
    setDetailsUrlId(null);
    setRefreshingScanId(null);
    setSelected(new Set());
    setRefreshing(new Set());
    setViewed(new Set());
    setPreferencesProjectId(projectId);
  }, [projectId]);

  // ---- 2. The scan summary --------------------------------------------------------------
  useEffect(() => {
    if (!projectId) {
      summaryRequest.cancel();
      setSummary(null);
      setAnalytics(NO_ANALYTICS);
      setAnalyticsError(null);
      setAnalyticsLoading(false);
      setResponse(EMPTY_RESPONSE);
      setPageLoading(projectsLoading);
      return;
    }
    setPageLoading(true);
    setSummary(null);
    setAnalytics(NO_ANALYTICS);
    setSummaryError(null);
    void summaryRequest.run(
      () => getScanSummary(projectId),
      (reply) => {
        setSummary(reply ?? null);
        if (!reply) setResponse(EMPTY_RESPONSE);
        setPageLoading(false);
      },
      (reason) => {
        setSummaryError(errorText(reason));
        setPageLoading(false);
      },
    );
  }, [projectId, projectsLoading, summaryRequest]);

  // ---- 3. The four analytics calls, joined ----------------------------------------------
  useEffect(() => {
    setAnalytics(NO_ANALYTICS);
    if (!projectId || !scanId) {
      analyticsRequest.cancel();
      return;
    }
    setAnalyticsLoading(true);
    setAnalyticsError(null);
    void analyticsRequest.run(
      () =>
        Promise.all([
          getUrlOverviewInsights(projectId),
          getUrlQualityMatrix(projectId),
          listUrlSegments(projectId),
          listIssueGroups(scanId),
        ]),
      ([insights, matrix, segments, groups]) => {
        setAnalytics({
          insights: insights as Analytics["insights"],
          matrix: matrix as Analytics["matrix"],
          segments: (Array.isArray(segments) ? segments : []) as Segment[],
          groups: (Array.isArray(groups) ? groups : []) as IssueGroup[],
        });
        setAnalyticsLoading(false);
      },
      (reason) => {
        setAnalyticsError(errorText(reason));
        setAnalyticsLoading(false);
      },
    );
  }, [projectId, scanId, analyticsRequest]);

  // ---- 4. The table ---------------------------------------------------------------------
  const queryRef = useRef(query);
  queryRef.current = query;
  const loadTable = useCallback(() => {
    if (!scanId) return;
    setTableLoading(true);
    setUrlError(null);
    void tableRequest.run(
      () => listScanUrls(buildUrlListQuery(scanId, queryRef.current)),
      (reply) => {
        const next = reply as unknown as UrlListResponse;
        setResponse({ items: next.items ?? [], total: next.total ?? 0, limit: next.limit ?? 25, offset: next.offset ?? 0 });
        setRefreshing((current) => {
          let changed = false;
          const updated = new Set(current);
          for (const row of next.items ?? []) {
            const pending = row.refreshStatus === "queued" || row.refreshStatus === "running";
            if (pending && !updated.has(row.id)) (updated.add(row.id), (changed = true));
            if (!pending && updated.delete(row.id)) changed = true;
          }
          return changed ? updated : current;
        });
        setTableLoading(false);
      },
      (reason) => {
        setUrlError(errorText(reason));
        setTableLoading(false);
      },
    );
  }, [scanId, tableRequest]);

  useEffect(() => {
    if (scanId) loadTable();
    else tableRequest.cancel();
  }, [scanId, query, loadTable, tableRequest]);

  // While anything is refreshing the table reloads every 2,500 ms; a new query or scan restarts it.
  useEffect(() => {
    if (!anythingRefreshing || !scanId) return;
    const timer = window.setInterval(loadTable, URL_REFRESH_POLL_MS);
    return () => window.clearInterval(timer);
  }, [anythingRefreshing, scanId, query, loadTable]);

  // ---- 5. Refreshing rows kept per scan in session storage ------------------------------
  useEffect(() => {
    if (!scanId) {
      setRefreshing(new Set());
      setRefreshingScanId(null);
      return;
    }
    setRefreshing(readRefreshing(scanId));
    setRefreshingScanId(scanId);
  }, [scanId]);

  useEffect(() => {
    if (!scanId || refreshingScanId !== scanId) return;
    if (refreshing.size === 0) removeStored(REFRESHING_KEY(scanId), "session");
    else writeStored(REFRESHING_KEY(scanId), JSON.stringify([...refreshing]), "session");
  }, [refreshing, refreshingScanId, scanId]);

  useEffect(() => () => tableRequest.cancel(), [tableRequest]);

  // ---- Preferences ----------------------------------------------------------------------
  const writePreferences = useCallback(
    (changes: { activeColumnSetId?: string; customColumnSets?: CustomColumnSet[] } = {}) => {
      if (!projectId) return;
      const active = changes.activeColumnSetId ?? activeColumnSetId;
      const sets = changes.customColumnSets ?? customColumnSets;
      saveUrlOverviewPreferences(projectId, {
        activeColumnSetId: active,
        columnPresetId,
        columnPresetSchemaVersion: 2,
        ...(isColumnPreset(active) ? { columnsByPreset: { [columnPresetId]: visibleColumns } } : {}),
        customColumnSets: sets,
        query,
        savedViews,
      });
    },
    [projectId, activeColumnSetId, customColumnSets, columnPresetId, visibleColumns, query, savedViews],
  );

  useEffect(() => {
    if (preferencesProjectId === null || preferencesProjectId !== projectId) return;
    writePreferences();
  }, [preferencesProjectId, projectId, writePreferences]);

  // ---- Column sets and views ------------------------------------------------------------
  const choosePreset = (presetId: ColumnPresetId) => {
    const preset = columnPreset(presetId);
    setActiveColumnSetId(preset.id);
    setColumnPresetId(preset.id);
    setVisibleColumns(columnsForPreset(projectId, preset.id));
    return preset;
  };

  const applySmartView = (viewId: string) => {
    const preset = choosePreset(smartView(viewId).presetId);
    updateQuery({ activeViewId: smartView(viewId).id, sortBy: preset.sortBy, sortDirection: preset.sortDirection, offset: 0 });
    setOpenPanel(null);
  };

  const onColumnSetChange = (value: string) => {
    if (isColumnPreset(value)) {
      const preset = choosePreset(value);
      updateQuery({ sortBy: preset.sortBy, sortDirection: preset.sortDirection, offset: 0 });
      return;
    }
    const set = findCustomColumnSet(value, customColumnSets);
    if (!set) return;
    setActiveColumnSetId(value);
    setVisibleColumns([...set.columns]);
  };

  const onVisibleColumnsChange = (columns: string[]) => setVisibleColumns(columns.length > 0 ? columns : ["url"]);

  const onColumnReset = () => {
    const custom = findCustomColumnSet(activeColumnSetId, customColumnSets);
    if (custom) {
      setVisibleColumns([...custom.columns]);
      return;
    }
    const preset = columnPreset(columnPresetId);
    setVisibleColumns([...preset.columns]);
    updateQuery({ sortBy: preset.sortBy, sortDirection: preset.sortDirection, offset: 0 });
  };

  const onColumnSetSave = (rawName: string) => {
    const name = rawName.trim();
    if (!name) return;
    const now = nowIso();
    const active = findCustomColumnSet(activeColumnSetId, customColumnSets);
    const lower = name.toLocaleLowerCase(localeOf(language));
    const same = customColumnSets.find((set) => set.name.toLocaleLowerCase(localeOf(language)) === lower);
    let sets: CustomColumnSet[];
    let activeId: string;
    if (active) {
      sets = customColumnSets.map((set) => (set.id === active.id ? { ...set, name, columns: [...visibleColumns], updatedAt: now } : set));
      activeId = customColumnSetValue(active.id);
    } else if (same) {
      sets = customColumnSets.map((set) => (set.id === same.id ? { ...set, columns: [...visibleColumns], updatedAt: now } : set));
      activeId = customColumnSetValue(same.id);
    } else {
      const created = { id: newViewId(), name, columns: [...visibleColumns], createdAt: now, updatedAt: now };
      sets = [created, ...customColumnSets].slice(0, MAX_CUSTOM_COLUMN_SETS);
      activeId = customColumnSetValue(created.id);
    }
    setCustomColumnSets(sets);
    setActiveColumnSetId(activeId);
    writePreferences({ activeColumnSetId: activeId, customColumnSets: sets });
    toast.success(tx("urlInventory.columnSetSaved"));
  };

  const onColumnSetDelete = (id: string) => {
    const sets = customColumnSets.filter((set) => set.id !== id);
    setCustomColumnSets(sets);
    if (activeColumnSetId === customColumnSetValue(id)) {
      writePreferences({ activeColumnSetId: columnPresetId, customColumnSets: sets });
      onColumnSetChange(columnPresetId);
    } else {
      writePreferences({ customColumnSets: sets });
    }
  };

  const saveCurrentView = () => {
    const time = new Date();
    const clock = `${String(time.getHours()).padStart(2, "0")}:${String(time.getMinutes()).padStart(2, "0")}`;
    const name = savedViewName.trim() || `${viewName} ${clock}`;
    const entry: SavedUrlView = {
      id: newViewId(),
      name,
      columnPresetId,
      columns: [...visibleColumns],
      query: { ...query, offset: 0 },
      createdAt: nowIso(),
    };
    setSavedViews((current) => [entry, ...current].slice(0, MAX_SAVED_VIEWS));
    setSavedViewName("");
    toast.success(tx("urlInventory.copyViewSaved"));
  };

  const applySavedView = (entry: SavedUrlView) => {
    setColumnPresetId(entry.columnPresetId);
    setActiveColumnSetId(entry.columnPresetId);
    setVisibleColumns(sanitizeColumns(entry.columns, columnPreset(entry.columnPresetId).columns));
    updateQuery({ ...entry.query, offset: 0 });
    setOpenPanel(null);
  };

  const resetAll = () => {
    setColumnPresetId("seo_audit");
    setVisibleColumns([...seoAuditColumns]);
    setSelected(new Set());
    setQuery({ ...defaultUrlQuery });
    setOpenPanel(null);
  };

  // ---- Selection, copying, recrawl, export, details -------------------------------------
  const onSelectionChange = useCallback((id: string, checked: boolean) => {
    setSelected((current) => {
      const next = new Set(current);
      if (checked) next.add(id);
      else next.delete(id);
      return next;
    });
  }, []);

  const onPageSelectionChange = (checked: boolean) => {
    setSelected((current) => {
      const next = new Set(current);
      for (const row of selectableRows) {
        if (checked) next.add(row.id);
        else next.delete(row.id);
      }
      return next;
    });
  };

  const copy = async (text: string, doneKey: string) => {
    if (selectedRows.length === 0) return;
    try {
      await navigator.clipboard.writeText(text);
      toast.success(tx(doneKey));
    } catch (reason) {
      toast.error(errorText(reason));
    }
  };

  const confirmRecrawl = async () => {
    if (!projectId || !scanId || selectedRows.length === 0) {
      setRecrawlOpen(false);
      return;
    }
    const ids = selectedRows.map((row) => row.id);
    const reply = await recrawlSelectedUrls(projectId, scanId, ids);
    setRefreshing((current) => new Set([...current, ...ids]));
    setSelected(new Set());
    toast.success(
      fillSlots(tx("urlInventory.recrawlStarted"), { count: formatInteger(ids.length), scanId: String(reply?.scanId ?? "").slice(0, 8) }),
    );
    loadTable();
  };

  const runExport = async () => {
    if (!scanId) return;
    setExporting(true);
    setExportMessage("");
    setExportFilePath(null);
    try {
      const result = await exportUrlOverviewWithOptions(buildUrlListQuery(scanId, query), { format: exportFormat, columns: exportColumns });
      const count = formatInteger(typeof result.rowCount === "number" ? result.rowCount : 0);
      setExportMessage(`${result.fileName} · ${count} URL`);
      setExportFilePath(result.filePath ?? null);
      if (openAfterExport && result.filePath) {
        try {
          await openExportFile(result.filePath);
        } catch (reason) {
          setExportMessage(`${result.fileName} · ${count} URL · ${coreText(errorText(reason))}`);
        }
      }
      setOpenPanel(null);
    } catch (reason) {
      setExportMessage(errorText(reason));
    } finally {
      setExporting(false);
    }
  };

  const openRow = useCallback((id: string) => {
    setViewed((current) => (current.has(id) ? current : new Set([...current, id])));
    setDetailsUrlId(id);
  }, []);

  // ---- Panels close on an outside press --------------------------------------------------
  const toolbarRef = useRef<HTMLDivElement | null>(null);
  const panelRef = useRef<HTMLDivElement | null>(null);
  useFocusLayer(openPanel !== null, () => setOpenPanel(null), panelRef);
  useEffect(() => {
    if (!openPanel) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (!target || toolbarRef.current?.contains(target)) return;
      if (target.closest?.('[data-veldcrawl-popover-portal="true"]')) return;
      setOpenPanel(null);
    };
    document.addEventListener("pointerdown", onPress);
    return () => document.removeEventListener("pointerdown", onPress);
  }, [openPanel]);
  const togglePanel = (panel: PanelId) => setOpenPanel((current) => (current === panel ? null : panel));

  // ---- Screen ---------------------------------------------------------------------------
  if (pageLoading) {
    return (
      <div className="flex flex-col gap-4">
        <PanelSkeleton rows={6} />
        <TableSkeleton rows={8} />
      </div>
    );
  }

  const hasSummary = scanId !== null;
  const panelButton = (panel: PanelId, label: ReactNode) => (
    <Button
      variant={openPanel === panel ? "secondary" : "outline"}
      disabled={!hasSummary}
      aria-expanded={openPanel === panel}
      onClick={() => togglePanel(panel)}
    >
      {label}
    </Button>
  );
  const analyticsStatus = (withError: boolean, known: boolean) =>
    withError && analyticsError ? (
      <p className="text-sm text-red-600">{analyticsError}</p>
    ) : analyticsLoading && !known ? (
      <p className="flex items-center gap-2 text-sm text-slate-500">
        <Loader2 aria-hidden="true" className="h-4 w-4 animate-spin" />
        Загрузка аналитики...
      </p>
    ) : null;

  return (
    <div className="flex h-full min-h-0 flex-col gap-4">
      <ConfirmDialog
        open={recrawlOpen}
        onOpenChange={setRecrawlOpen}
        icon={<RefreshCw aria-hidden="true" className="h-5 w-5" />}
        title={tx("urlInventory.recrawlConfirmTitle")}
        description={fillSlots(tx("urlInventory.recrawlConfirmDescription"), { count: formatInteger(selectedRows.length) })}
        confirmLabel={tx("urlInventory.recrawlConfirmAction")}
        pendingLabel={tx("urlInventory.recrawlStarting")}
        cancelLabel={tx("common.cancel")}
        onConfirm={confirmRecrawl}
      />
      <div ref={toolbarRef} className="relative flex flex-col gap-3 rounded-xl border border-slate-200 bg-panel p-3">
        <div className="flex flex-wrap items-center gap-2">
          {panelButton("filters", `${tx("urlInventory.slice")}: ${viewName}`)}
          {panelButton(
            "patterns",
            <>
              {tx("urlInventory.segments")}:{" "}
              {analyticsLoading && analytics.segments.length === 0 ? (
                <Loader2 aria-hidden="true" className="h-4 w-4 animate-spin" />
              ) : (
                formatInteger(analytics.segments.length)
              )}
            </>,
          )}
          {panelButton("savedViews", tx("urlInventory.savedViews"))}
          {panelButton("advancedFilters", tx("common.filters"))}
          <Button variant="ghost" onClick={resetAll}>
            {tx("urlInventory.resetFilters")}
          </Button>
          <span className="mx-1 h-6 w-px bg-slate-200" />
          {(
            [
              ["URL", "urlInventory.copyUrlsTooltip", () => copy(copyUrls(selectedRows), "urlInventory.copyUrls")],
              ["TSV", "urlInventory.copyTableTooltip", () => copy(copyTsv(selectedRows), "urlInventory.copyTable")],
              ["MD", "urlInventory.copyMarkdownTooltip", () => copy(copyMarkdown(selectedRows), "urlInventory.copyMarkdown")],
            ] as const
          ).map(([label, tooltip, action]) => (
            <Tooltip key={label} content={tx(tooltip)}>
              <Button variant="outline" aria-label={tx(tooltip)} disabled={selectedRows.length === 0} onClick={() => void action()}>
                {label}
              </Button>
            </Tooltip>
          ))}
          <Button variant="ghost" disabled={selectedRows.length === 0} onClick={() => setSelected(new Set())}>
            {tx("common.clearSelection")}
          </Button>
        </div>
        {exportMessage && (
          <div role="status" data-testid="url-export-message" className="flex items-center gap-3 rounded-lg bg-slate-50 px-3 py-2 text-sm text-slate-700">
            <span className="min-w-0 flex-1 truncate">{exportMessage}</span>
            {exportFilePath && (
              <Button variant="outline" onClick={() => void openExportFile(exportFilePath).catch((reason) => toast.error(coreText(errorText(reason))))}>
                {tx("urlInventory.openExportFile")}
              </Button>
            )}
            <Button
              variant="ghost"
              size="icon"
              aria-label={tx("common.close")}
              onClick={() => {
                setExportMessage("");
                setExportFilePath(null);
              }}
            >
              <X aria-hidden="true" className="h-4 w-4" />
            </Button>
          </div>
        )}
        {chips.length > 0 && (
          <div className="flex flex-wrap items-center gap-2">
            <span className="text-xs font-semibold text-slate-500">{tx("urlInventory.activeFilters")}</span>
            {chips.map((chip) => (
              <button
                key={chip.member}
                type="button"
                data-chip={chip.member}
                onClick={() => updateQuery({ [chip.member]: clearedChipValue(chip.member), offset: 0 })}
                className="inline-flex items-center gap-1 rounded-full border border-cyan-200 bg-cyan-50 px-2.5 py-1 text-xs font-medium text-cyan-800 hover:bg-cyan-100"
              >
                {chip.label}
                <X aria-hidden="true" className="h-3 w-3" />
              </button>
            ))}
          </div>
        )}
        {hasSummary && openPanel && (
          <FloatingPanel panelRef={panelRef} onClose={() => setOpenPanel(null)} closeLabel={tx("urlInventory.close")}>
            {openPanel === "filters" && (
              <>
                <PanelTitle eyebrow={tx("urlInventory.urlSlices")} title={viewName} />
                {analyticsStatus(true, analytics.insights !== null)}
                <div className="grid grid-cols-4 gap-2">
                  {orderSmartViews(analytics.insights?.insights).map((entry) => (
                    <button
                      key={entry.id}
                      type="button"
                      data-view={entry.id}
                      onClick={() => applySmartView(entry.id)}
                      className={cn(
                        "flex flex-col gap-1 rounded-lg border p-3 text-left",
                        entry.id === query.activeViewId ? "border-cyan-400 bg-cyan-50" : "border-slate-200 hover:bg-slate-50",
                      )}
                    >
                      <span className="flex items-center justify-between gap-2 text-sm font-semibold text-slate-800">
                        {tx(entry.nameKey)}
                        <Badge tone={entry.id === query.activeViewId ? "notice" : "muted"}>
                          {formatInteger(viewCounts.get(entry.id) ?? 0)}
                        </Badge>
                      </span>
                      <span className="text-xs text-slate-500">{tx(entry.descriptionKey)}</span>
                    </button>
                  ))}
                </div>
                <div className="w-1/2">
                  {analyticsStatus(false, analytics.matrix !== null)}
                  <table className="w-full text-sm">
                    <thead>
                      <tr className="text-left text-xs text-slate-500">
                        <th className="p-1.5">HTTP</th>
                        {MATRIX_STATUSES.map((status) => (
                          <th key={status} className="p-1.5">
                            {indexabilityLabel(status, t)}
                          </th>
                        ))}
                      </tr>
                    </thead>
                    <tbody>
                      {(analytics.matrix?.rows ?? []).map((row) => (
                        <tr key={row.httpGroup}>
                          <td className="p-1.5">
                            <Badge
                              tone={
                                row.httpGroup === "5xx" || row.httpGroup === "error"
                                  ? "critical"
                                  : row.httpGroup === "4xx"
                                    ? "warning"
                                    : row.httpGroup === "3xx"
                                      ? "notice"
                                      : "success"
                              }
                            >
                              {row.httpGroup}
                            </Badge>
                          </td>
                          {MATRIX_STATUSES.map((status) => {
                            const cell = row.cells?.find((entry) => entry.indexabilityStatus === status);
                            return (
                              <td key={status} className="p-1.5">
                                <Button
                                  variant="outline"
                                  className="h-7 w-full px-2"
                                  disabled={!cell || cell.count === 0}
                                  onClick={() => {
                                    updateQuery({
                                      httpGroup: row.httpGroup,
                                      indexabilityStatus: status === "other" ? "all" : status,
                                      offset: 0,
                                    });
                                    setOpenPanel(null);
                                  }}
                                >
                                  {formatInteger(cell?.count ?? 0)}
                                </Button>
                              </td>
                            );
                          })}
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
              </>
            )}
            {openPanel === "patterns" && (
              <>
                <PanelTitle
                  eyebrow={tx("urlInventory.patternAnalysis")}
                  title={`${formatInteger(analytics.segments.length)} ${tx("urlInventory.segmentsCount")}`}
                />
                {analyticsStatus(true, analytics.segments.length > 0)}
                <SegmentTable
                  segments={analytics.segments}
                  tx={tx}
                  onFilter={(prefix) => {
                    updateQuery({ urlPrefix: prefix ?? "", offset: 0 });
                    setOpenPanel(null);
                  }}
                />
              </>
            )}
            {openPanel === "savedViews" && (
              <>
                <PanelTitle eyebrow={tx("urlInventory.savedViews")} title="" />
                <div className="flex gap-2">
                  <input
                    value={savedViewName}
                    placeholder={tx("urlInventory.savedViewPlaceholder")}
                    aria-label={tx("urlInventory.savedViewPlaceholder")}
                    onChange={(event) => setSavedViewName(event.target.value)}
                    className="h-9 flex-1 rounded-lg border border-slate-200 px-3 text-sm outline-none focus:ring-2 focus:ring-cyan-500"
                  />
                  <Button onClick={saveCurrentView}>{tx("urlInventory.saveView")}</Button>
                </div>
                {savedViews.length === 0 ? (
                  <p className="text-sm text-slate-500">{tx("urlInventory.savedViewsEmpty")}</p>
                ) : (
                  <div className="flex flex-wrap gap-2">
                    {savedViews.map((entry) => (
                      <span key={entry.id} className="inline-flex items-center gap-1 rounded-full border border-slate-200 pr-1 pl-3 text-sm">
                        <button type="button" onClick={() => applySavedView(entry)} className="py-1 hover:underline">
                          {entry.name}
                        </button>
                        <button
                          type="button"
                          aria-label={`${tx("urlInventory.deleteSavedView")} ${entry.name}`}
                          onClick={() => setSavedViews((current) => current.filter((item) => item.id !== entry.id))}
                          className="rounded-full p-1 text-slate-400 hover:bg-slate-100 hover:text-slate-700"
                        >
                          <X aria-hidden="true" className="h-3.5 w-3.5" />
                        </button>
                      </span>
                    ))}
                  </div>
                )}
              </>
            )}
            {openPanel === "advancedFilters" && (
              <>
                <PanelTitle eyebrow={tx("common.filters")} title={tx("urlInventory.advancedFilters")} />
                <div className="grid grid-cols-4 gap-3">
                  <SelectField
                    label={tx("urlInventory.problem")}
                    searchable
                    searchPlaceholder={tx("urlInventory.problemSearchPlaceholder")}
                    value={query.issueType}
                    options={problems}
                    onValueChange={(value) => updateQuery({ issueType: value, offset: 0 })}
                  />
                  {ADVANCED_FILTERS.map(([member, labelKey, options]) => (
                    <SelectField
                      key={member}
                      label={tx(labelKey)}
                      value={query[member] as string}
                      options={options.map(([value, key]) => ({
                        value,
                        label: key === null ? indexabilityLabel(value, t) : tx(key),
                      }))}
                      onValueChange={(value) => updateQuery({ [member]: value, offset: 0 })}
                    />
                  ))}
                </div>
              </>
            )}
            {openPanel === "export" && (
              <ExportPanel
                tx={tx}
                language={language === "en" ? "en" : "ru"}
                viewName={viewName}
                format={exportFormat}
                onFormat={setExportFormat}
                total={response.total}
                pageRows={rows.length}
                selectedCount={selectedRows.length}
                columns={exportColumns}
                onColumns={setExportColumns}
                visibleColumns={visibleColumns}
                chipLabels={chips.map((chip) => chip.label)}
                openAfter={openAfterExport}
                onOpenAfter={setOpenAfterExport}
                exporting={exporting}
                onCancel={() => setOpenPanel(null)}
                onConfirm={() => void runExport()}
              />
            )}
          </FloatingPanel>
        )}
      </div>
      {summaryError && (
        <div role="alert" className="rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-700">
          {summaryError}
        </div>
      )}
      {!projectId ? (
        <EmptyState icon={<Globe aria-hidden="true" className="h-8 w-8" />} title={tx("urlInventory.noActiveProjectTitle")} text={tx("urlInventory.noActiveProjectText")} />
      ) : !hasSummary ? (
        !summaryError && (
          <EmptyState icon={<FileSearch aria-hidden="true" className="h-8 w-8" />} title={tx("urlInventory.noScanTitle")} text={tx("urlInventory.noScanText")} />
        )
      ) : (
        <div className="min-h-[480px] flex-1">
          <UrlInventoryTable
            query={query}
            response={response}
            visibleColumns={visibleColumns}
            activeColumnSetId={activeColumnSetId}
            customColumnSets={customColumnSets}
            selectedUrlIds={selected}
            refreshingUrlIds={refreshing}
            viewedUrlIds={viewed}
            allOnPageSelected={selectableRows.length > 0 && selectedRows.length === selectableRows.length}
            someOnPageSelected={selectedRows.length > 0 && selectedRows.length < selectableRows.length}
            currentPage={figures.currentPage}
            totalPages={figures.totalPages}
            rangeLabel={rangeLabel(response, t)}
            loading={tableLoading}
            exporting={exporting}
            urlError={urlError}
            onQueryChange={updateQuery}
            onSortChange={(key) =>
              updateQuery({
                sortBy: key,
                sortDirection: query.sortBy === key && query.sortDirection === "asc" ? "desc" : "asc",
                offset: 0,
              })
            }
            onPageChange={(page) => updateQuery({ offset: (page - 1) * query.limit })}
            onSelectionChange={onSelectionChange}
            onPageSelectionChange={onPageSelectionChange}
            onOpen={openRow}
            onExport={() => {
              if (response.total === 0) return;
              setExportColumns([...visibleColumns]);
              togglePanel("export");
            }}
            onRecrawl={() => setRecrawlOpen(true)}
            onColumnSetChange={onColumnSetChange}
            onVisibleColumnsChange={onVisibleColumnsChange}
            onColumnSetSave={onColumnSetSave}
            onColumnSetDelete={onColumnSetDelete}
            onColumnReset={onColumnReset}
          />
        </div>
      )}
      {scanId && detailsUrlId && <UrlDetailsOverlay scanId={scanId} urlId={detailsUrlId} onClose={() => setDetailsUrlId(null)} />}
    </div>
  );
}

type FilterOptions = readonly (readonly [string, string | null])[];

const ADVANCED_FILTERS: readonly (readonly [keyof UrlQueryState, string, FilterOptions])[] = [
  [
    "indexabilityStatus",
    "urlInventory.indexability",
    [["all", "urlInventory.all"], ["indexable", null], ["noindex", null], ["canonicalized", null], ["redirected", null], ["redirect_loop", null], ["unknown", null]],
  ],
  ["foundInSitemap", "urlInventory.sitemap", [["all", "urlInventory.all"], ["yes", "urlInventory.inSitemap"], ["no", "urlInventory.notInSitemap"]]],
  [
    "depthBucket",
    "urlInventory.depth",
    [["all", "urlInventory.all"], ["shallow", "urlInventory.depthShallow"], ["medium", "urlInventory.depthMedium"], ["deep", "urlInventory.depthDeep"]],
  ],
  [
    "linkBucket",
    "urlInventory.inlinks",
    [
      ["all", "urlInventory.all"],
      ["low_inlinks", "urlInventory.inlinksLow"],
      ["normal_inlinks", "urlInventory.inlinksNormal"],
      ["high_inlinks", "urlInventory.inlinksHigh"],
    ],
  ],
  [
    "resourceBucket",
    "urlInventory.resources",
    [["all", "urlInventory.all"], ["normal", "urlInventory.resourcesNormal"], ["heavy", "urlInventory.resourcesHeavy"], ["not_read", "urlInventory.bucketNotRead"]],
  ],
  [
    "contentBucket",
    "urlInventory.content",
    [["all", "urlInventory.all"], ["thin", "urlInventory.contentThin"], ["normal", "urlInventory.contentNormal"], ["not_read", "urlInventory.bucketNotRead"]],
  ],
  [
    "parseSkipReason",
    "urlInventory.unreadPages",
    [
      ["all", "urlInventory.all"],
      ["any", "urlInventory.unreadAny"],
      ["parse_failed", "diagnostics.parseFailed"],
      ["parse_time_limit", "diagnostics.parseTimeLimit"],
      ["parse_memory_limit", "diagnostics.parseMemoryLimit"],
      ["parser_stopped", "diagnostics.parserStopped"],
    ],
  ],
];

function EmptyState({ icon, title, text }: { icon: ReactNode; title: string; text: string }) {
  return (
    <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-slate-300 bg-panel p-10 text-center">
      <span className="text-slate-400">{icon}</span>
      <h2 className="text-base font-semibold text-slate-800">{title}</h2>
      <p className="text-sm text-slate-500">{text}</p>
    </div>
  );
}

function PanelTitle({ eyebrow, title }: { eyebrow: string; title: string }) {
  return (
    <div className="flex flex-col pr-10">
      <span className="text-xs font-semibold tracking-wide text-slate-500 uppercase">{eyebrow}</span>
      {title && <h2 className="text-base font-semibold text-slate-900">{title}</h2>}
    </div>
  );
}

function FloatingPanel(props: { panelRef: RefObject<HTMLDivElement | null>; onClose: () => void; closeLabel: string; children: ReactNode }) {
  return (
    <div
      ref={props.panelRef}
      data-testid="url-explorer-panel"
      className="absolute top-full right-0 left-0 z-30 mt-2 flex max-h-[70vh] flex-col gap-3 overflow-y-auto rounded-xl border border-slate-200 bg-panel p-4 shadow-xl"
    >
      <Button variant="ghost" size="icon" aria-label={props.closeLabel} onClick={props.onClose} className="absolute top-3 right-3">
        <X aria-hidden="true" className="h-4 w-4" />
      </Button>
      {props.children}
    </div>
  );
}

// The core names the sections without a path segment of their own in English words.
const SEGMENT_NAME_KEYS: Readonly<Record<string, string>> = { Homepage: "urlInventory.segmentHomepage", Other: "urlInventory.segmentOther" };
export function segmentName(segment: string, tx: (key: string) => string): string {
  const key = SEGMENT_NAME_KEYS[segment];
  return key ? tx(key) : readableUrl(segment);
}

function SegmentTable({ segments, tx, onFilter }: { segments: Segment[]; tx: (key: string) => string; onFilter: (prefix: string | null) => void }) {
  const { language } = useI18n();
  const share = (part: number, whole: number) => (whole > 0 ? Math.round((part / whole) * 100) : 0);
  // The columns take the width of their header and figures (no header runs into the next one in
  // either language); the section's name and prefix wrap rather than being cut, and a panel too
  // narrow for the table scrolls it sideways.
  return (
    <div className="overflow-x-auto" data-testid="segment-table">
      <table className="w-full text-sm">
        <thead>
          <tr className="text-left text-xs text-slate-500">
            {[
              "segmentColumn",
              "totalUrlsColumn",
              "indexableColumn",
              "sitemapColumn",
              "avgDepthColumn",
              "inlinksColumn",
              "resourcesColumn",
              "issuesColumn",
              "criticalColumn",
              "warningsColumn",
              "actionsColumn",
            ].map((key) => (
              <th key={key} className="whitespace-nowrap p-2 align-bottom font-medium" data-column={key}>
                {tx(`urlInventory.${key}`)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {segments.length === 0 ? (
            <tr>
              <td colSpan={11} className="p-4 text-center text-slate-500">
                {tx("urlInventory.segmentEmpty")}
              </td>
            </tr>
          ) : (
            segments.map((segment) => (
              <tr key={`${segment.segment}-${segment.urlPrefix}`} className="border-t border-slate-100">
                <td className="min-w-[10rem] p-2" data-column="segmentColumn">
                  <span className="block max-w-[24rem] break-words font-semibold" title={segment.segment}>
                    {segmentName(segment.segment, tx)}
                  </span>
                  {segment.urlPrefix !== null && (
                    <span className="block max-w-[24rem] break-all text-xs text-slate-500" title={segment.urlPrefix}>
                      <ReadableUrl url={segment.urlPrefix} />
                    </span>
                  )}
                </td>
                <td className="whitespace-nowrap p-2">{formatInteger(segment.totalUrls)}</td>
                <td className="whitespace-nowrap p-2">
                  {formatInteger(segment.indexableUrls)} ({formatInteger(share(segment.indexableUrls, segment.totalUrls))}%)
                  {/* Pages not read are neither indexable nor not: the cell counts them apart. */}
                  {(segment.unreadUrls ?? 0) > 0 && (
                    <span className="block text-xs text-slate-500" data-testid="segment-unread">
                      {fillSlots(tx("urlInventory.segmentUnread"), { count: formatInteger(segment.unreadUrls ?? 0) })}
                    </span>
                  )}
                </td>
                <td className="whitespace-nowrap p-2">{formatDecimal(segment.sitemapCoveragePercent ?? 0, language, 1)}%</td>
                <td className="whitespace-nowrap p-2">{formatDecimal(segment.avgCrawlDepth ?? 0, language, 1, true)}</td>
                <td className="whitespace-nowrap p-2">{formatDecimal(segment.avgInlinks ?? 0, language, 1, true)}</td>
                <td className="whitespace-nowrap p-2">
                  {typeof segment.avgResourceSize === "number" ? `${formatDecimal(segment.avgResourceSize / 1048576, language, 1, true)} MB` : "—"}
                </td>
                <td className="p-2">
                  <Badge
                    tone={
                      segment.criticalCount > 0 ? "critical" : segment.warningCount > 0 ? "warning" : segment.issueCount > 0 ? "notice" : "muted"
                    }
                  >
                    {formatInteger(segment.issueCount)}
                  </Badge>
                </td>
                <td className="p-2 text-red-600">{formatInteger(segment.criticalCount)}</td>
                <td className="p-2 text-amber-600">{formatInteger(segment.warningCount)}</td>
                <td className="p-2">
                  <Button variant="outline" className="h-7 px-2" onClick={() => onFilter(segment.urlPrefix)}>
                    {tx("urlInventory.filter")}
                  </Button>
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}

interface ExportPanelProps {
  tx: (key: string) => string;
  language: "en" | "ru";
  viewName: string;
  format: ExportFormat;
  onFormat: (format: ExportFormat) => void;
  total: number;
  pageRows: number;
  selectedCount: number;
  columns: string[];
  onColumns: (columns: string[]) => void;
  visibleColumns: string[];
  chipLabels: string[];
  openAfter: boolean;
  onOpenAfter: (value: boolean) => void;
  exporting: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

const FORMAT_DESCRIPTIONS: Record<ExportFormat, string> = {
  csv: "urlInventory.exportDialogCsvDescription",
  xlsx: "urlInventory.exportDialogXlsxDescription",
  xls: "urlInventory.exportDialogXlsDescription",
};

function ExportPanel(props: ExportPanelProps) {
  const { tx, columns } = props;
  const upper = props.format.toUpperCase();
  const chosen = new Set(columns);
  const remove = (keys: readonly string[]) => {
    const rest = columns.filter((key) => !keys.includes(key));
    props.onColumns(rest.length > 0 ? rest : ["url"]);
  };
  return (
    <>
      <PanelTitle eyebrow={tx("urlInventory.exportDialogEyebrow")} title={props.viewName} />
      <p className="text-sm text-slate-600">{tx("urlInventory.exportDialogDescription")}</p>
      <section className="flex flex-col gap-2">
        <PanelTitle eyebrow={tx("urlInventory.exportDialogFormat")} title={tx("urlInventory.exportDialogFormatTitle")} />
        <Badge tone="notice" className="self-start">
          {upper}
        </Badge>
        <div role="radiogroup" className="grid grid-cols-3 gap-2">
          {(["csv", "xlsx", "xls"] as const).map((format) => (
            <button
              key={format}
              type="button"
              role="radio"
              aria-checked={props.format === format}
              onClick={() => props.onFormat(format)}
              className={cn(
                "flex flex-col gap-1 rounded-lg border p-3 text-left",
                props.format === format ? "border-cyan-400 bg-cyan-50" : "border-slate-200 hover:bg-slate-50",
              )}
            >
              <span className="text-sm font-semibold">{format.toUpperCase()}</span>
              <span className="text-xs text-slate-500">{tx(FORMAT_DESCRIPTIONS[format])}</span>
            </button>
          ))}
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <PanelTitle
          eyebrow={tx("urlInventory.exportDialogScope")}
          title={fillSlots(tx("urlInventory.exportDialogScopeTitle"), { count: formatInteger(props.total) })}
        />
        <div className="grid grid-cols-3 gap-2 text-sm">
          {(
            [
              ["urlInventory.exportDialogRowsInFile", props.total],
              ["urlInventory.exportDialogCurrentPage", props.pageRows],
              ["urlInventory.exportDialogSelected", props.selectedCount],
            ] as const
          ).map(([key, value]) => (
            <div key={key} className="rounded-lg border border-slate-200 p-2">
              <span className="block text-xs text-slate-500">{tx(key)}</span>
              <span className="font-semibold">{formatInteger(value)}</span>
            </div>
          ))}
        </div>
        <p className="text-xs text-slate-500">{tx("urlInventory.exportDialogScopeDescription")}</p>
      </section>
      <section className="flex flex-col gap-2">
        <PanelTitle
          eyebrow={tx("urlInventory.exportDialogColumns")}
          title={fillSlots(tx("urlInventory.exportDialogColumnsSelected"), { count: formatInteger(columns.length) })}
        />
        <div className="flex gap-2">
          <Button variant="outline" onClick={() => props.onColumns(props.visibleColumns.length > 0 ? [...props.visibleColumns] : [...seoAuditColumns])}>
            {tx("urlInventory.exportDialogVisibleColumns")}
          </Button>
          <Button variant="outline" onClick={() => props.onColumns([...allUrlColumns])}>
            {tx("urlInventory.exportDialogAllColumns")}
          </Button>
          <Button variant="outline" onClick={() => props.onColumns(["url"])}>
            {tx("common.clear")}
          </Button>
        </div>
        <div className="grid grid-cols-2 gap-2">
          {columnGroups.map((group) => {
            const count = group.columns.filter((key) => chosen.has(key)).length;
            const state = count === group.columns.length ? true : count > 0 ? "indeterminate" : false;
            return (
              <fieldset key={group.id} className="flex flex-col gap-1 rounded-lg border border-slate-200 p-2">
                <legend className="flex items-center gap-2 px-1 text-sm font-semibold">
                  <Checkbox
                    aria-label={tx(group.labelKey)}
                    checked={state}
                    onCheckedChange={() =>
                      state === true
                        ? remove(group.columns)
                        : props.onColumns([...columns, ...group.columns.filter((key) => !chosen.has(key))])
                    }
                  />
                  {tx(group.labelKey)}
                  <Badge tone={count > 0 ? "notice" : "muted"}>
                    {count}/{group.columns.length}
                  </Badge>
                </legend>
                <div className="grid max-h-40 grid-cols-2 gap-1 overflow-y-auto">
                  {group.columns.map((key) => (
                    <CheckboxWithText
                      key={key}
                      className="items-center gap-1.5 text-xs"
                      textClassName="truncate"
                      text={columnHeader(key, props.language)}
                      checked={chosen.has(key)}
                      onCheckedChange={(checked) => (checked ? props.onColumns([...columns, key]) : remove([key]))}
                    />
                  ))}
                </div>
              </fieldset>
            );
          })}
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <h3 className="flex items-center gap-2 text-sm font-semibold">
          {tx("urlInventory.exportDialogFilters")}
          <Badge>{props.chipLabels.length}</Badge>
        </h3>
        <p className="text-xs text-slate-500">{tx("urlInventory.exportDialogFiltersDescription")}</p>
        {props.chipLabels.length === 0 ? (
          <p className="text-sm text-slate-500">{tx("urlInventory.noExtraFilters")}</p>
        ) : (
          <div className="flex flex-wrap gap-1.5">
            {props.chipLabels.map((label) => (
              <span key={label} className="rounded-full bg-slate-100 px-2 py-0.5 text-xs">
                {label}
              </span>
            ))}
          </div>
        )}
      </section>
      <div className="flex flex-wrap items-center gap-3 border-t border-slate-200 pt-3">
        <CheckboxWithText
          className="flex-1 items-start text-sm"
          textClassName="font-medium"
          text={tx("urlInventory.exportDialogOpenAfter")}
          description={fillSlots(tx("urlInventory.exportDialogOpenAfterDescription"), { format: upper })}
          checked={props.openAfter}
          onCheckedChange={props.onOpenAfter}
        />
        <Button variant="outline" disabled={props.exporting} onClick={props.onCancel}>
          {tx("common.cancel")}
        </Button>
        <Button disabled={props.exporting || props.total === 0} onClick={props.onConfirm}>
          {props.exporting && <Loader2 aria-hidden="true" className="h-4 w-4 animate-spin" />}
          {props.exporting ? tx("urlInventory.exportDialogStarting") : fillSlots(tx("urlInventory.exportDialogConfirm"), { format: upper })}
        </Button>
      </div>
    </>
  );
}
