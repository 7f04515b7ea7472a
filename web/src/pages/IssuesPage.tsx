// The issues of the active project's latest full scan: severity chips, search, type and triage
// filters, server-side sorting and paging, ticking with a bulk triage change, the windowed table,
// and from a row the triage drawer, the duplicate-pages and page-resources dialogs, the image
// preview and the page source at the faulty line. The query is kept per project; the dashboard
// hands over its filters once through session storage. For list, details and dialog loads the
// latest request wins.

import { Search, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  bulkUpdateIssueStatus,
  getIssueDetails,
  getScanSummary,
  listIssueGroups,
  listIssues,
  updateIssueNote,
  updateIssueStatus,
} from "../bridge/commands";
import { errorText } from "../bridge/invoke";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { PageSourceViewer, usePageSourceRequest } from "../components/PageSourceViewer";
import { SelectField } from "../components/SelectField";
import { Skeleton, TableSkeleton } from "../components/Skeleton";
import { Tooltip } from "../components/Tooltip";
import { cn } from "../components/cn";
import { useI18n } from "../i18n/I18nProvider";
import { notAnalysed } from "../lib/dashboardFigures";
import { formatInteger } from "../lib/format";
import { issueFamily, issueLabel, triageStatus, type IssueRecord, type IssueSourceTarget } from "../lib/issueDisplay";
import { useLatestRequest } from "../lib/latestRequest";
import { readStored, removeStored } from "../lib/storage";
import { useActiveProject } from "../shell/ActiveProjectProvider";
import { toast } from "../shell/toast";
import { DuplicatePagesDialog } from "./issues/DuplicatePagesDialog";
import { IssueTable } from "./issues/IssueTable";
import { IssueTriageDrawer, type IssueDetails } from "./issues/IssueTriageDrawer";
import { LargeImageDialog } from "./issues/LargeImageDialog";
import { PageResourcesDialog } from "./issues/PageResourcesDialog";
import {
  EMPTY_PAGE,
  ISSUE_STATUSES,
  ROUTE_STATE_KEY,
  columnsFor,
  groupFilterText,
  initialQuery,
  issueListQuery,
  issueTypeOptions,
  loadColumnWidths,
  parseRouteState,
  pastTheEnd,
  readStoredQuery,
  sortedQuery,
  storeQuery,
  triageFilterLabel,
  type IssueGroup,
  type IssuePage,
  type IssueQuery,
} from "./issues/issuesState";
import { SEARCH_TEXT_MAX_LENGTH } from "../lib/searchText";

interface ScanSummaryFields {
  id: string;
  status?: string | null;
  /** False for a scan that ended before its analysis (or runs before its first). */
  analysed?: boolean | null;
  issueCounts?: { critical?: number; warning?: number; notice?: number; total?: number } | null;
}

const SEVERITY_CHIPS = [
  ["all", "common.all"],
  ["critical", "common.critical"],
  ["warning", "common.warning"],
  ["notice", "common.notice"],
] as const;

const CHIP_TONES = { all: "muted", critical: "critical", warning: "warning", notice: "notice" } as const;

/**
 * What the drawer says when a status change took its issue off the list: the drawer keeps that
 * issue, so that the note typed next is saved on it, until the user chooses another one.
 */
export function movedNotice(title: string, status: string, language: string): string {
  if (language === "ru") {
    return `«${title}»: статус «${status}», проблема больше не подходит под фильтры и ушла из списка. Она остается здесь, пока вы не выберете другую.`;
  }
  return `"${title}" is now ${status} and no longer matches the filters, so it left the list. It stays here until you choose another issue.`;
}

export default function IssuesPage() {
  const { t, language } = useI18n();
  const { activeProjectId, isLoading, setActiveProjectId } = useActiveProject();

  // The dashboard's hand-over: read during the first render (twice under strict mode, with the
  // same result) and removed once mounted.
  const [route] = useState(() => parseRouteState(readStored(ROUTE_STATE_KEY, "session")));
  useEffect(() => removeStored(ROUTE_STATE_KEY, "session"), []);
  const routePending = useRef(route !== null);

  const [query, setQuery] = useState<IssueQuery>(() => initialQuery(route));
  const queryRef = useRef(query);
  const [summary, setSummary] = useState<ScanSummaryFields | null>(null);
  const summaryRef = useRef<ScanSummaryFields | null>(null);
  const [groups, setGroups] = useState<IssueGroup[]>([]);
  const [page, setPage] = useState<IssuePage>(EMPTY_PAGE);
  const [selected, setSelected] = useState<IssueRecord | null>(null);
  const selectedRef = useRef<IssueRecord | null>(null);
  // The items of the issue page last received, read right after a list load.
  const itemsRef = useRef<IssueRecord[]>([]);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [viewed, setViewed] = useState<ReadonlySet<string>>(new Set());
  const [widths, setWidths] = useState(loadColumnWidths);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [drawerOpen, setDrawerOpen] = useState(false);
  // The control and the issue that last opened the drawer, for the focus to go back to.
  const opener = useRef<{ id: string | undefined; element: HTMLElement | null }>({ id: undefined, element: null });
  const [details, setDetails] = useState<IssueDetails | null>(null);
  const [detailsLoading, setDetailsLoading] = useState(false);
  const [note, setNote] = useState("");
  const [moved, setMoved] = useState<string | null>(null);
  const [duplicatesOf, setDuplicatesOf] = useState<IssueRecord | null>(null);
  const [resourcesOf, setResourcesOf] = useState<IssueRecord | null>(null);
  const [imageOf, setImageOf] = useState<IssueRecord | null>(null);
  const source = usePageSourceRequest();

  const fullRequest = useLatestRequest();
  const listRequest = useLatestRequest();
  const detailsRequest = useLatestRequest();

  const select = useCallback((issue: IssueRecord | null) => {
    selectedRef.current = issue;
    setSelected(issue);
  }, []);

  const applyQuery = useCallback(
    (next: IssueQuery) => {
      queryRef.current = next;
      setQuery(next);
      if (activeProjectId) storeQuery(activeProjectId, next);
    },
    [activeProjectId],
  );

  /**
   * `list_issues` with `next`; an offset past a smaller list's end starts again from the top. With
   * `keep` that record stays the selected issue even when it is no longer on the list.
   */
  const loadList = useCallback(
    (scanId: string, next: IssueQuery, keep: IssueRecord | null = null): Promise<void> =>
      listRequest.run(
        () => listIssues(issueListQuery(scanId, next)),
        (reply) => {
          const received = reply as unknown as IssuePage;
          const items = Array.isArray(received?.items) ? received.items : [];
          const shown: IssuePage = { items, total: received.total ?? 0, limit: received.limit ?? next.limit, offset: received.offset ?? next.offset };
          if (pastTheEnd(shown) && next.offset > 0) {
            const fromTop = { ...next, offset: 0 };
            applyQuery(fromTop);
            void loadList(scanId, fromTop, keep);
            return;
          }
          itemsRef.current = items;
          setPage(shown);
          setTicked(new Set());
          if (keep) {
            select(items.find((item) => item.id === keep.id) ?? keep);
            return;
          }
          const current = selectedRef.current;
          select((current && items.find((item) => item.id === current.id) && current) || items[0] || null);
        },
        (reason) => setError(errorText(reason)),
      ),
    [applyQuery, listRequest, select],
  );

  const clearScan = useCallback(() => {
    summaryRef.current = null;
    setSummary(null);
    setGroups([]);
    itemsRef.current = [];
    setPage(EMPTY_PAGE);
    setTicked(new Set());
    select(null);
  }, [select]);

  // Each activation of a project: the query (handed over, or the project's stored one over the
  // query in force), then the summary, the groups and the list.
  useEffect(() => {
    if (route && routePending.current && typeof route.projectId === "string" && route.projectId && route.projectId !== activeProjectId) {
      setActiveProjectId(route.projectId);
      return;
    }
    if (!activeProjectId) {
      fullRequest.cancel();
      listRequest.cancel();
      clearScan();
      setLoading(isLoading);
      return;
    }
    const chosen = routePending.current ? queryRef.current : readStoredQuery(activeProjectId, queryRef.current);
    routePending.current = false;
    queryRef.current = chosen;
    setQuery(chosen);
    storeQuery(activeProjectId, chosen);
    setLoading(true);
    setError(null);
    let failed = false;
    // A summary for a project left meanwhile is not shown, nor is its list loaded.
    let current = true;
    void fullRequest
      .run(
        async () => {
          const reply = (await getScanSummary(activeProjectId)) as unknown as ScanSummaryFields | null;
          if (!reply || !current) return { reply, groups: [] as IssueGroup[] };
          summaryRef.current = reply;
          setSummary(reply);
          const [groupReply] = await Promise.all([
            listIssueGroups(reply.id).catch((reason: unknown) => {
              failed = true;
              setError(errorText(reason));
              return [];
            }),
            loadList(reply.id, chosen),
          ]);
          return { reply, groups: (Array.isArray(groupReply) ? groupReply : []) as IssueGroup[] };
        },
        ({ reply, groups: received }) => {
          if (!reply) clearScan();
          else if (!failed) setGroups(received);
        },
        (reason) => setError(errorText(reason)),
      )
      .then(() => current && setLoading(false));
    return () => {
      current = false;
    };
    // The query in force is read through its ref: only a project change reloads everything.
  }, [activeProjectId, isLoading]);

  useEffect(
    () => () => {
      fullRequest.cancel();
      listRequest.cancel();
      detailsRequest.cancel();
    },
    [fullRequest, listRequest, detailsRequest],
  );

  // Every new selected record fetches its details.
  useEffect(() => {
    if (!selected) {
      detailsRequest.cancel();
      setDetails(null);
      setDetailsLoading(false);
      return;
    }
    setDetailsLoading(true);
    setDetails(null);
    void detailsRequest
      .run(
        () => getIssueDetails(selected.id),
        (reply) => {
          setDetails(reply as unknown as IssueDetails);
          setDetailsLoading(false);
        },
        () => setDetailsLoading(false),
      );
  }, [selected, detailsRequest]);

  useEffect(() => setNote(selected?.issueNote ?? ""), [selected?.id, selected?.issueNote]);

  const changeQuery = (changes: Partial<IssueQuery>) => {
    setMoved(null);
    const next = { ...queryRef.current, ...changes };
    applyQuery(next);
    const scan = summaryRef.current;
    if (scan) void loadList(scan.id, next);
  };

  const replaceRecord = (record: IssueRecord) => {
    select(record);
    setDetails((current) => (current ? { ...current, issue: record } : current));
    setPage((current) => ({ ...current, items: current.items.map((item) => (item.id === record.id ? record : item)) }));
  };

  const changeStatus = async (status: string) => {
    const issue = selectedRef.current;
    if (!issue) return;
    setMoved(null);
    let record: IssueRecord;
    try {
      record = (await updateIssueStatus(issue.id, status)) as unknown as IssueRecord;
    } catch (reason) {
      setError(errorText(reason));
      return;
    }
    replaceRecord(record);
    const label = triageStatus(record.issueStatus || status, t).label;
    toast.success(`${t("issuesPage.triageStatus")}: ${label}`, { description: issueLabel(record, t) });
    const scan = summaryRef.current;
    if (!scan) return;
    await loadList(scan.id, queryRef.current, record);
    // Under a status filter the changed issue may have left the page. The drawer keeps it and
    // says so: a note typed next belongs to the issue just triaged, not to the next row.
    if (selectedRef.current?.id === record.id && !itemsRef.current.some((item) => item.id === record.id)) {
      setMoved(movedNotice(issueLabel(record, t), label, language));
    }
  };

  /**
   * Where the focus goes back when the drawer closes: the row or control that opened it while it
   * is still on the page, else the opened issue's row (a click that did not focus its button, a
   * row drawn again), else the selected issue's or the first row when the issue left the list.
   */
  const drawerReturnFocus = (): HTMLElement | null => {
    const { id, element } = opener.current;
    if (element && element.isConnected && element !== document.body) return element;
    const rows = [...document.querySelectorAll<HTMLElement>("tr[data-issue-id]")];
    const rowOf = (issueId: string | undefined) => rows.find((row) => issueId !== undefined && row.dataset.issueId === issueId);
    return rowOf(id) ?? rowOf(selectedRef.current?.id) ?? rows[0] ?? null;
  };

  /** Leaving an issue that is no longer on the list moves the selection back onto the list. */
  const leaveDrawer = () => {
    setDrawerOpen(false);
    setMoved(null);
    const current = selectedRef.current;
    if (current && !itemsRef.current.some((item) => item.id === current.id)) select(itemsRef.current[0] ?? null);
  };

  const saveNote = async () => {
    const issue = selectedRef.current;
    if (!issue) return;
    try {
      replaceRecord((await updateIssueNote(issue.id, note)) as unknown as IssueRecord);
    } catch (reason) {
      setError(errorText(reason));
      return;
    }
    toast.success(language === "ru" ? "Заметка сохранена" : "Note saved", { description: issueLabel(issue, t) });
  };

  const bulkChange = async (status: string) => {
    const ids = page.items.filter((item) => ticked.has(item.id)).map((item) => item.id);
    if (ids.length === 0) return;
    try {
      await bulkUpdateIssueStatus(ids, status);
    } catch (reason) {
      setError(errorText(reason));
      return;
    }
    setTicked(new Set());
    toast.success(`${t("issuesPage.triageStatus")}: ${triageStatus(status, t).label}`, {
      description: `${formatInteger(ids.length)} ${t("issuesPage.selected")}`,
    });
    const scan = summaryRef.current;
    if (scan) await loadList(scan.id, queryRef.current);
  };

  const openIssue = (issue: IssueRecord) => {
    opener.current = { id: issue.id, element: document.activeElement instanceof HTMLElement ? document.activeElement : null };
    if (selectedRef.current?.id !== issue.id) {
      select(issue);
      setMoved(null);
    }
    setViewed((current) => new Set(current).add(issue.id));
    setDrawerOpen(true);
  };

  const openSource = (url: string, line: number | null, target: IssueSourceTarget | null) => {
    if (url) source.open(url, line !== null && line > 0 ? line : null, target);
  };

  const typeOptions = useMemo(
    () =>
      issueTypeOptions(groups, page.items, language, t).map((option) => ({
        value: option.value,
        label: option.label,
        description: option.description,
        meta: option.count > 0 ? formatInteger(option.count) : undefined,
      })),
    [groups, page.items, language, t],
  );
  const family = issueFamily(query.issueType);
  const columns = useMemo(() => columnsFor(query.issueType), [query.issueType]);
  const counts = summary?.issueCounts;
  const total = counts?.total ?? 0;
  const ru = language === "ru";
  const groupText = groupFilterText(query.issueTypeGroup, language);

  if (loading) {
    return (
      <div className="flex h-full flex-col gap-4 p-6" data-testid="issues-loading">
        <div className="flex items-center gap-3">
          <Skeleton className="h-8 w-48" />
          <Skeleton className="h-8 w-20" />
          <Skeleton className="h-8 w-20" />
          <Skeleton className="h-8 w-20" />
        </div>
        <div className="flex gap-3">
          <Skeleton className="h-9 w-80" />
          <Skeleton className="h-9 w-56" />
          <Skeleton className="h-9 w-44" />
        </div>
        <TableSkeleton columns={14} rows={8} />
        <div className="flex justify-between">
          <Skeleton className="h-8 w-64" />
          <Skeleton className="h-8 w-48" />
        </div>
      </div>
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 p-6" data-testid="issues-page">
      <header className="flex flex-wrap items-center gap-3">
        <h1 className="text-xl font-semibold text-slate-900">{t("issuesPage.title")}</h1>
        <Badge tone={total > 0 ? "warning" : "success"}>{formatInteger(total)}</Badge>
        <div className="ml-auto flex flex-wrap gap-2" role="group">
          {/* The chips count every triage status, the list below only the filtered ones: each says so. */}
          {SEVERITY_CHIPS.map(([value, key]) => (
            <Tooltip key={value} content={t("issuesPage.chipCountHint")}>
              <button
                type="button"
                data-severity={value}
                aria-pressed={query.severity === value}
                onClick={() => changeQuery({ severity: value, issueType: "all", issueTypeGroup: "all", offset: 0 })}
                className={cn(
                  "flex items-center gap-2 rounded-full border px-3 py-1.5 text-sm focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none",
                  query.severity === value ? "border-slate-900 bg-slate-900 text-white" : "border-slate-200 bg-panel text-slate-700 hover:bg-slate-50",
                )}
              >
                {t(key)}
                <Badge tone={CHIP_TONES[value]}>{formatInteger((value === "all" ? counts?.total : counts?.[value]) ?? 0)}</Badge>
              </button>
            </Tooltip>
          ))}
        </div>
      </header>
      <div className="flex flex-wrap items-end gap-3">
        {/* Wide enough for the whole placeholder in either language. */}
        <label className="flex w-[26rem] max-w-full flex-col gap-1.5">
          <span className="text-sm font-medium text-slate-700">{t("issuesPage.search")}</span>
          <span className="relative flex items-center">
            <Search aria-hidden="true" className="pointer-events-none absolute left-2.5 h-4 w-4 text-slate-400" />
            <input
              type="search"
              data-testid="issues-search"
              value={query.search}
              maxLength={SEARCH_TEXT_MAX_LENGTH}
              placeholder={t("issuesPage.searchPlaceholder")}
              onChange={(event) => changeQuery({ search: event.target.value, offset: 0 })}
              className="h-9 w-full rounded-lg border border-slate-200 bg-panel pr-9 pl-8 text-sm outline-none focus:ring-2 focus:ring-cyan-500"
            />
            {query.search && (
              <button
                type="button"
                aria-label={t("common.clear")}
                onClick={() => changeQuery({ search: "", offset: 0 })}
                className="absolute right-2 text-slate-400 hover:text-slate-700"
              >
                <X aria-hidden="true" className="h-4 w-4" />
              </button>
            )}
          </span>
        </label>
        <SelectField
          label={t("issuesPage.type") ?? ""}
          className="w-72"
          searchable
          searchPlaceholder={ru ? "Поиск типа..." : "Search type..."}
          noResultsText={ru ? "Ничего не найдено" : "No matches"}
          value={query.issueType}
          options={typeOptions}
          onValueChange={(value) => changeQuery({ issueType: value, issueTypeGroup: "all", offset: 0 })}
        />
        {groupText && (
          <div className="flex flex-col gap-1.5" data-testid="issues-group-filter">
            <span className="text-sm font-medium text-slate-700">{ru ? "Группа проблем" : "Issue group"}</span>
            <span className="flex h-9 items-center gap-2 rounded-lg border border-cyan-300 bg-cyan-50 pr-1 pl-3 text-sm text-cyan-900">
              <span className="whitespace-nowrap">{groupText}</span>
              <button
                type="button"
                aria-label={ru ? `Сбросить фильтр: ${groupText}` : `Clear filter: ${groupText}`}
                title={ru ? "Сбросить фильтр" : "Clear filter"}
                onClick={() => changeQuery({ issueTypeGroup: "all", offset: 0 })}
                className="rounded-md p-1 text-cyan-700 hover:bg-cyan-100 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none"
              >
                <X aria-hidden="true" className="h-4 w-4" />
              </button>
            </span>
          </div>
        )}
        <SelectField
          label={t("issuesPage.triage") ?? ""}
          className="w-48"
          value={query.issueStatus}
          options={ISSUE_STATUSES.map((status) => ({ value: status, label: triageFilterLabel(status, t) }))}
          onValueChange={(value) => changeQuery({ issueStatus: value, offset: 0 })}
        />
        <Button variant="outline" disabled={!selected} onClick={() => selected && openIssue(selected)}>
          {t("issuesPage.openTriageDrawer")}
        </Button>
      </div>
      {error && (
        <div role="alert" className="rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-700">
          {error}
        </div>
      )}
      <IssueTable
        query={query}
        page={page}
        columns={columns}
        widths={widths}
        onWidthsChange={setWidths}
        family={family}
        language={language}
        t={t}
        loading={loading}
        selectedId={selected?.id ?? null}
        ticked={ticked}
        viewed={viewed}
        hasScan={summary !== null}
        scanNotAnalysed={notAnalysed(summary)}
        onSort={(sortKey) => changeQuery(sortedQuery(queryRef.current, sortKey))}
        onTick={(id, checked) =>
          setTicked((current) => {
            const next = new Set(current);
            if (checked) next.add(id);
            else next.delete(id);
            return next;
          })
        }
        onTickPage={(checked) => setTicked(checked ? new Set(page.items.map((item) => item.id)) : new Set())}
        onClearTicks={() => setTicked(new Set())}
        onBulk={(status) => void bulkChange(status)}
        onPageSize={(limit) => changeQuery({ limit, offset: 0 })}
        onPage={(number) => changeQuery({ offset: (number - 1) * queryRef.current.limit })}
        onOpen={openIssue}
        onDuplicates={setDuplicatesOf}
        onResources={(issue) => issue.urlId && summary && setResourcesOf(issue)}
        onImage={setImageOf}
        onSource={openSource}
      />
      <IssueTriageDrawer
        open={drawerOpen}
        issue={selected}
        details={details}
        detailsLoading={detailsLoading}
        family={family}
        language={language}
        t={t}
        locked={ticked.size > 0}
        notice={moved}
        note={note}
        onNoteChange={setNote}
        onSaveNote={() => void saveNote()}
        onStatus={(status) => void changeStatus(status)}
        onClose={leaveDrawer}
        returnFocus={drawerReturnFocus}
      />
      {duplicatesOf && <DuplicatePagesDialog issue={duplicatesOf} language={language} onClose={() => setDuplicatesOf(null)} />}
      {resourcesOf && summary && (
        <PageResourcesDialog
          issue={resourcesOf}
          scanId={summary.id}
          language={language}
          sourceOpen={source.viewer.isLoading || source.viewer.response !== null || source.viewer.error !== null}
          onSource={(url, line) => openSource(url, line, null)}
          onClose={() => setResourcesOf(null)}
        />
      )}
      {imageOf && <LargeImageDialog issue={imageOf} language={language} onClose={() => setImageOf(null)} />}
      <PageSourceViewer {...source.viewer} />
    </div>
  );
}
