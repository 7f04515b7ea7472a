// The workspace's home: every project with four summary figures, search and filters, a
// sortable table with per-row crawl controls and a menu of project actions, and the clean-up
// of old archived projects. Running crawls are followed by a quiet refresh every 1.5 s.

import {
  Archive,
  ArrowDown,
  ArrowUp,
  ArrowUpDown,
  Database,
  Download,
  EllipsisVertical,
  LoaderCircle,
  Pause,
  Play,
  Plus,
  RotateCw,
  Search,
  Settings,
  Square,
  Table2,
  Trash2,
  X,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import {
  archiveProject,
  cancelCrawl,
  deleteProject,
  exportProjectBackup,
  listProjects,
  pauseCrawl,
  resumeCrawl,
  runDatabaseCleanup,
  startCrawl,
} from "../bridge/commands";
import { CRAWL_STATE_EVENTS } from "../bridge/events";
import { errorText, hasCommandBridge } from "../bridge/invoke";
import type { ListProjectsQuery, Project } from "../bridge/types";
import { ActionMenu } from "../components/ActionMenu";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { CancelCrawlDialog } from "../components/CancelCrawlDialog";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { SelectField } from "../components/SelectField";
import { TableSkeleton } from "../components/Skeleton";
import { TextField } from "../components/TextField";
import { Tooltip } from "../components/Tooltip";
import { cn } from "../components/cn";
import { TONE_BAR, TONE_TEXT } from "../components/tones";
import { fillSlots } from "../i18n/dictionaries";
import { useI18n } from "../i18n/I18nProvider";
import { crawlPhaseLabel, scanStatusLabel } from "../lib/auditFormat";
import { formatDateTime, formatDecimal, formatInteger, localeOf } from "../lib/format";
import { useLatestRequest } from "../lib/latestRequest";
import {
  clampScore,
  currentHealthScore,
  healthTone,
  isActiveItem,
  isPausedItem,
  isResumableItem,
  issuesPerUrl,
  keepOnScreenOrder,
  latestScanReadNoPage,
  listFigures,
  nextSort,
  progressBlock,
  scanErrorReasonKey,
  statusBadgeTone,
  type SortKey,
  type Tone,
} from "../lib/projectList";
import { ReadableUrl } from "../components/ReadableUrl";
import { useCoreEvents } from "../lib/useCoreEvents";
import { POLL_INTERVAL_MS, usePolling } from "../lib/usePolling";
import { useActiveProject } from "../shell/ActiveProjectProvider";
import { SEARCH_TEXT_MAX_LENGTH } from "../lib/searchText";

export interface ProjectsPageProps {
  onCreateProject: () => void;
  onOpenProject: (projectId: string) => void;
  onOpenSettings?: (projectId: string) => void;
  onOpenUrlOverview: (projectId: string) => void;
}

const INITIAL_QUERY: ListProjectsQuery = { sortBy: "name", sortDirection: "asc" };
const STATUS_VALUES = ["pending", "running", "paused", "completed", "failed", "cancelled"] as const;


interface ListState {
  items: Project[];
  tags: string[];
  total: number;
}

const EMPTY_LIST: ListState = { items: [], tags: [], total: 0 };

interface LoadOptions {
  quiet?: boolean;
  keepOrder?: boolean;
}

export default function ProjectsPage({ onCreateProject, onOpenProject, onOpenSettings, onOpenUrlOverview }: ProjectsPageProps) {
  const { t, language, coreText } = useI18n();
  const tx = (key: string) => t(key) ?? "";
  const { projects: workspaceProjects, refreshProjects } = useActiveProject();
  const [query, setQuery] = useState<ListProjectsQuery>(INITIAL_QUERY);
  const [list, setList] = useState<ListState>(EMPTY_LIST);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [crawlBusy, setCrawlBusy] = useState<string | null>(null);
  const [maintenanceBusy, setMaintenanceBusy] = useState<string | null>(null);
  const [shellMissing, setShellMissing] = useState(false);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [cancelTarget, setCancelTarget] = useState<Project | null>(null);
  const [archiveTarget, setArchiveTarget] = useState<Project | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<Project | null>(null);
  const [cleanupOpen, setCleanupOpen] = useState(false);
  const tracker = useLatestRequest();
  const shownFigures = useRef(listFigures([], 0));
  const queryRef = useRef(query);
  queryRef.current = query;
  // The query whose answer the rows on screen show: a quiet refresh keeps their order only for
  // that query, not when it overtakes the first load of a new sort or search.
  const shownQuery = useRef<ListProjectsQuery | null>(null);
  const menuButtons = useRef(new Map<string, HTMLButtonElement>());
  const menuAnchor = useRef<HTMLElement | null>(null);

  const load = useCallback(
    async ({ quiet = false, keepOrder = false }: LoadOptions = {}) => {
      setError(null);
      if (!hasCommandBridge()) {
        tracker.cancel();
        setShellMissing(true);
        setList(EMPTY_LIST);
        setLoading(false);
        return;
      }
      if (!quiet) setLoading(true);
      const sent = queryRef.current;
      await tracker.run(
        () => listProjects(sent),
        (reply) => {
          const items = Array.isArray(reply?.items) ? reply.items : [];
          const sameQuery = shownQuery.current === sent;
          shownQuery.current = sent;
          setList((shown) => ({
            items: keepOrder && sameQuery ? keepOnScreenOrder(shown.items, items) : items,
            tags: Array.isArray(reply?.tags) ? reply.tags : [],
            total: typeof reply?.total === "number" ? reply.total : items.length,
          }));
          setLoading(false);
        },
        (reason) => {
          setError(errorText(reason));
          setLoading(false);
        },
      );
    },
    [tracker],
  );

  useEffect(() => {
    void load();
  }, [query, load]);

  // The workspace's own list changed (its first answer, a project created or removed elsewhere):
  // the rows follow it without a skeleton over them.
  const workspaceSeen = useRef(workspaceProjects);
  useEffect(() => {
    if (workspaceSeen.current === workspaceProjects) return;
    workspaceSeen.current = workspaceProjects;
    void load({ quiet: true });
  }, [workspaceProjects, load]);

  useEffect(() => () => tracker.cancel(), [tracker]);

  const polling = list.items.some(isActiveItem);
  usePolling(polling, POLL_INTERVAL_MS, () => void load({ quiet: true, keepOrder: true }));
  // A crawl that ends or updates its analysis changes a row's score, issue count and status; while
  // a row's crawl runs, the polling reads them anyway.
  useCoreEvents(CRAWL_STATE_EVENTS, () => {
    if (!polling) void load({ quiet: true, keepOrder: true });
  });

  const changeQuery = (changes: ListProjectsQuery) => setQuery((current) => ({ ...current, ...changes }));
  const sortBy = (key: SortKey) =>
    setQuery((current) => ({ ...current, ...nextSort({ sortBy: current.sortBy ?? "", sortDirection: current.sortDirection ?? "" }, key) }));

  const afterCrawlAction = async () => {
    await load({ quiet: true, keepOrder: true });
    await refreshProjects();
  };

  const crawlAction = async (item: Project) => {
    setError(null);
    setCrawlBusy(item.id);
    try {
      if (isActiveItem(item)) await pauseCrawl(item.id);
      else if (isResumableItem(item)) await resumeCrawl(item.id);
      else await startCrawl(item.id);
      await afterCrawlAction();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setCrawlBusy(null);
    }
  };

  const confirmCancel = async () => {
    const item = cancelTarget;
    if (!item) return;
    setError(null);
    setCrawlBusy(item.id);
    try {
      await cancelCrawl(item.id);
      await afterCrawlAction();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setCrawlBusy(null);
    }
  };

  const backup = async (item: Project) => {
    setMenuFor(null);
    setError(null);
    setSuccess(null);
    setMaintenanceBusy(item.id);
    try {
      const result = await exportProjectBackup(item.id);
      setSuccess(fillSlots(t("projects.backupSuccess"), { file: result?.fileName ?? "" }));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setMaintenanceBusy(null);
    }
  };

  const confirmArchive = async () => {
    const item = archiveTarget;
    if (!item) return;
    setError(null);
    setSuccess(null);
    setMaintenanceBusy(item.id);
    try {
      await archiveProject(item.id);
      await load();
      await refreshProjects();
      setSuccess(tx("projects.archiveSuccess"));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setMaintenanceBusy(null);
    }
  };

  // A failure is thrown on, so the dialog stays open and shows it.
  const confirmDelete = async () => {
    const item = deleteTarget;
    if (!item) return;
    await deleteProject(item.id);
    await load();
    await refreshProjects();
  };

  const confirmCleanup = async () => {
    setError(null);
    setSuccess(null);
    try {
      const result = await runDatabaseCleanup(30);
      await load();
      await refreshProjects();
      setSuccess(
        fillSlots(t("projects.cleanupSuccess"), {
          projects: formatInteger(result?.affectedProjects ?? 0),
          scans: formatInteger(result?.archivedScansDeleted ?? 0),
        }),
      );
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  const closeMenu = useCallback((restoreFocus: boolean) => {
    setMenuFor((open) => {
      if (restoreFocus && open) menuButtons.current.get(open)?.focus();
      return null;
    });
  }, []);

  // A search or filter that matches nothing keeps the headline figures of the last rows shown.
  const narrows = (value: string | undefined) => Boolean(value) && value !== "all";
  const narrowed = Boolean(query.search?.trim()) || narrows(query.tag) || narrows(query.status) || narrows(query.healthRange);
  const noMatches = narrowed && list.items.length === 0;
  const listed = listFigures(list.items, list.total);
  if (!noMatches) shownFigures.current = listed;
  const figures = noMatches ? shownFigures.current : listed;
  const locale = localeOf(language);
  const menuItem = list.items.find((item) => item.id === menuFor) ?? null;

  return (
    <div className="flex flex-col gap-6">
      <header className="flex flex-col gap-5 rounded-2xl bg-linear-to-r from-heroStart via-heroProject to-heroEnd p-6 text-white shadow-sm">
        <div className="flex flex-wrap items-start justify-between gap-4">
          <div>
            <h1 className="text-2xl font-semibold">{t("projects.title")}</h1>
            <p className="mt-2 max-w-2xl text-sm text-white/75">{t("projects.description")}</p>
          </div>
          <div className="flex gap-2">
            <Button
              variant="outline"
              className="border-white/20 bg-white/10 text-white hover:bg-white/20"
              onClick={() => setCleanupOpen(true)}
            >
              <Database aria-hidden="true" className="h-4 w-4" />
              {t("projects.cleanupArchived")}
            </Button>
            <Button variant="secondary" onClick={onCreateProject}>
              <Plus aria-hidden="true" className="h-4 w-4" />
              {t("projects.addProject")}
            </Button>
          </div>
        </div>
        <div className="grid grid-cols-2 gap-3 lg:grid-cols-4" data-testid="projects-summary">
          <Figure label={tx("projects.totalProjects")} value={formatInteger(figures.total)} testId="figure-total" />
          <Figure label={tx("projects.recentlyScanned")} value={formatInteger(figures.recentlyScanned)} testId="figure-scanned" />
          <Figure
            label={tx("projects.issuesFound")}
            tooltip={tx("projects.issuesFoundTooltip")}
            value={formatInteger(figures.issuesFound)}
            valueClassName="text-amber-300"
            testId="figure-issues"
          />
          <Figure
            label={tx("projects.averageHealth")}
            tooltip={tx("projects.averageHealthTooltip")}
            value={figures.averageHealth === null ? "—" : `${figures.averageHealth}%`}
            valueClassName={
              figures.averageHealth === null
                ? undefined
                : { good: "text-emerald-300", warn: "text-amber-300", bad: "text-red-300" }[healthTone(figures.averageHealth)]
            }
            tone={figures.averageHealth === null ? undefined : healthTone(figures.averageHealth)}
            testId="figure-health"
          />
        </div>
      </header>

      <section className="flex flex-col gap-4 rounded-2xl border border-slate-200 bg-panel p-4 shadow-sm">
        {/* One row from 1280 px; below that the search box and the three selects take two rows, so
            that neither the box shrinks to its icon nor a select runs out of the panel. */}
        <div className="grid gap-3 sm:grid-cols-2 sm:items-end xl:grid-cols-[minmax(0,1fr)_200px_200px_200px]">
          <div className="relative">
            <TextField
              label={tx("projects.searchPlaceholder")}
              hideLabel
              type="search"
              leading={<Search aria-hidden="true" className="h-4 w-4" />}
              placeholder={tx("projects.searchPlaceholder")}
              value={query.search ?? ""}
              maxLength={SEARCH_TEXT_MAX_LENGTH}
              onChange={(event) => changeQuery({ search: event.target.value })}
              inputClassName="h-9 w-full rounded-lg border border-slate-200 bg-panel pr-9 pl-9 text-sm text-slate-900 outline-none focus:ring-2 focus:ring-cyan-500"
            />
            {query.search && (
              <Button
                variant="ghost"
                size="icon"
                aria-label={tx("common.clear")}
                className="absolute top-0.5 right-0.5"
                onClick={() => changeQuery({ search: "" })}
              >
                <X aria-hidden="true" className="h-4 w-4" />
              </Button>
            )}
          </div>
          <SelectField
            label={tx("projects.tagFilter")}
            value={query.tag ?? "all"}
            onValueChange={(tag) => changeQuery({ tag })}
            options={[{ value: "all", label: tx("projects.allTags") }, ...list.tags.map((tag) => ({ value: tag, label: tag }))]}
          />
          <SelectField
            label={tx("projects.statusFilter")}
            value={query.status ?? "all"}
            onValueChange={(status) => changeQuery({ status })}
            options={[
              { value: "all", label: tx("projects.allStatuses") },
              { value: "notScanned", label: tx("projects.notScanned") },
              ...STATUS_VALUES.map((status) => ({ value: status, label: scanStatusLabel(status, t) })),
              { value: "archived", label: tx("projects.statusArchived") },
            ]}
          />
          <SelectField
            label={tx("projects.healthFilter")}
            value={query.healthRange ?? "all"}
            onValueChange={(healthRange) => changeQuery({ healthRange })}
            options={[
              { value: "all", label: tx("projects.allHealth") },
              { value: "high", label: tx("projects.healthHigh") },
              { value: "medium", label: tx("projects.healthMedium") },
              { value: "low", label: tx("projects.healthLow") },
              { value: "notCalculated", label: tx("projects.healthNotCalculated") },
            ]}
          />
        </div>

        {shellMissing && <Notice tone="muted">{t("projects.desktopShellRequired")}</Notice>}
        {error !== null && (
          <Notice tone="error" testId="projects-error">
            {coreText(error)}
          </Notice>
        )}
        {success !== null && (
          <Notice tone="success" testId="projects-success">
            {success}
          </Notice>
        )}

        {loading && !shellMissing ? (
          <div role="status" aria-label={tx("projects.loading")} data-testid="projects-skeleton">
            <TableSkeleton columns={8} rows={6} />
          </div>
        ) : shellMissing ? (
          <div className="min-h-24" />
        ) : noMatches ? (
          <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-slate-200 px-6 py-12 text-center" data-testid="projects-no-matches">
            <h2 className="text-base font-semibold text-slate-900">{t("workspace.noMatches")}</h2>
          </div>
        ) : list.items.length === 0 ? (
          <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-slate-200 px-6 py-12 text-center">
            <h2 className="text-base font-semibold text-slate-900">{t("projects.emptyTitle")}</h2>
            <p className="max-w-md text-sm text-slate-500">{t("projects.emptyDescription")}</p>
          </div>
        ) : (
          <div className="overflow-x-auto">
            <table className="w-full min-w-[860px] border-collapse text-sm" data-testid="projects-table">
              <thead>
                <tr className="border-b border-slate-200 text-left text-xs font-semibold tracking-wide text-slate-500 uppercase">
                  <SortHeader label={tx("projects.tableProject")} column="name" query={query} onSort={sortBy} />
                  <th className="px-3 py-2">{t("projects.tableTags")}</th>
                  <th className="px-3 py-2">{t("projects.tableStatus")}</th>
                  <SortHeader label={tx("projects.tableHealth")} column="healthScore" query={query} onSort={sortBy} />
                  <SortHeader label={tx("projects.tableIssues")} column="issuesCount" query={query} onSort={sortBy} />
                  <SortHeader label={tx("projects.tableLastScan")} column="lastScannedAt" query={query} onSort={sortBy} />
                  <th className="px-3 py-2 text-right">{t("projects.tableActions")}</th>
                </tr>
              </thead>
              <tbody>
                {list.items.map((item) => (
                  <ProjectRow
                    key={item.id}
                    item={item}
                    locale={locale}
                    crawlBusy={crawlBusy === item.id}
                    menuOpen={menuFor === item.id}
                    onOpen={() => onOpenProject(item.id)}
                    onCrawl={() => void crawlAction(item)}
                    onCancel={() => setCancelTarget(item)}
                    menuButtonRef={(element) => {
                      if (element) menuButtons.current.set(item.id, element);
                      else menuButtons.current.delete(item.id);
                    }}
                    onToggleMenu={(button) => {
                      menuAnchor.current = button;
                      setMenuFor((open) => (open === item.id ? null : item.id));
                    }}
                  />
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>

      {menuItem && (
        <ActionMenu
          anchor={menuAnchor}
          label={tx("projects.tableActions")}
          onClose={closeMenu}
          items={[
            {
              id: "openAudit",
              label: tx("projects.openAudit"),
              icon: <Table2 aria-hidden="true" className="h-4 w-4" />,
              onSelect: () => {
                setMenuFor(null);
                onOpenUrlOverview(menuItem.id);
              },
            },
            {
              id: "editProject",
              label: tx("projects.editProject"),
              icon: <Settings aria-hidden="true" className="h-4 w-4" />,
              onSelect: () => {
                setMenuFor(null);
                onOpenSettings?.(menuItem.id);
              },
            },
            {
              id: "backupProject",
              label: tx("projects.backupProject"),
              icon: <Download aria-hidden="true" className="h-4 w-4" />,
              disabled: maintenanceBusy === menuItem.id,
              onSelect: () => void backup(menuItem),
            },
            {
              id: "archiveProject",
              label: tx("projects.archiveProject"),
              icon: <Archive aria-hidden="true" className="h-4 w-4" />,
              disabled: maintenanceBusy === menuItem.id || isActiveItem(menuItem) || Boolean(menuItem.archivedAt),
              onSelect: () => {
                setMenuFor(null);
                setArchiveTarget(menuItem);
              },
            },
            {
              id: "deleteProject",
              label: tx("projects.deleteProject"),
              icon: <Trash2 aria-hidden="true" className="h-4 w-4" />,
              destructive: true,
              onSelect: () => {
                setMenuFor(null);
                setDeleteTarget(menuItem);
              },
            },
          ]}
        />
      )}

      <CancelCrawlDialog open={cancelTarget !== null} onOpenChange={(open) => !open && setCancelTarget(null)} onConfirm={confirmCancel} />
      <ConfirmDialog
        open={archiveTarget !== null}
        onOpenChange={(open) => !open && setArchiveTarget(null)}
        title={tx("projects.archiveTitle")}
        description={tx("projects.archiveDescription")}
        cancelLabel={tx("common.cancel")}
        confirmLabel={tx("projects.archiveConfirm")}
        pendingLabel={tx("projects.archiving")}
        icon={<Archive aria-hidden="true" className="h-5 w-5" />}
        onConfirm={confirmArchive}
      />
      <ConfirmDialog
        open={deleteTarget !== null}
        onOpenChange={(open) => !open && setDeleteTarget(null)}
        title={tx("projects.deleteTitle")}
        description={tx("projects.deleteDescription")}
        cancelLabel={tx("common.cancel")}
        confirmLabel={tx("projects.deleteConfirm")}
        pendingLabel={tx("projects.deleting")}
        icon={<Trash2 aria-hidden="true" className="h-5 w-5" />}
        isDestructive
        onConfirm={confirmDelete}
      />
      <ConfirmDialog
        open={cleanupOpen}
        onOpenChange={setCleanupOpen}
        title={tx("projects.cleanupTitle")}
        description={tx("projects.cleanupDescription")}
        cancelLabel={tx("common.cancel")}
        confirmLabel={tx("projects.cleanupConfirm")}
        pendingLabel={tx("projects.cleaning")}
        icon={<Database aria-hidden="true" className="h-5 w-5" />}
        onConfirm={confirmCleanup}
      />
    </div>
  );
}

function Figure(props: { label: string; value: string; tooltip?: string; valueClassName?: string; tone?: Tone; testId: string }) {
  const label = <span className="text-xs font-medium tracking-wide text-white/70 uppercase">{props.label}</span>;
  return (
    <div className="rounded-xl border border-white/10 bg-white/10 p-4" data-testid={props.testId} data-tone={props.tone}>
      {props.tooltip ? (
        <Tooltip content={props.tooltip}>
          <span tabIndex={0} className="cursor-help">
            {label}
          </span>
        </Tooltip>
      ) : (
        label
      )}
      <div className={cn("mt-2 text-2xl font-semibold", props.valueClassName)} data-value="">
        {props.value}
      </div>
    </div>
  );
}

export function Notice({ tone, children, testId }: { tone: "error" | "success" | "muted"; children: ReactNode; testId?: string }) {
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      data-testid={testId}
      className={cn(
        "rounded-lg border px-3 py-2 text-sm",
        tone === "error" && "border-red-200 bg-red-50 text-red-700",
        tone === "success" && "border-cyan-200 bg-cyan-50 text-cyan-800",
        tone === "muted" && "border-slate-200 bg-slate-50 text-slate-600",
      )}
    >
      {children}
    </div>
  );
}

function SortHeader(props: { label: string; column: SortKey; query: ListProjectsQuery; onSort: (column: SortKey) => void }) {
  const { label, column, query, onSort } = props;
  const sorted = query.sortBy === column;
  const direction = query.sortDirection === "asc" ? "ascending" : "descending";
  const Icon = !sorted ? ArrowUpDown : direction === "ascending" ? ArrowUp : ArrowDown;
  return (
    <th className="px-3 py-2" aria-sort={sorted ? direction : "none"} data-sort={column}>
      <button type="button" className="inline-flex items-center gap-1 uppercase hover:text-slate-800" onClick={() => onSort(column)}>
        {label}
        <Icon aria-hidden="true" className={cn("h-3.5 w-3.5", !sorted && "opacity-50")} />
      </button>
    </th>
  );
}

interface ProjectRowProps {
  item: Project;
  locale: string;
  crawlBusy: boolean;
  menuOpen: boolean;
  onOpen: () => void;
  onCrawl: () => void;
  onCancel: () => void;
  menuButtonRef: (element: HTMLButtonElement | null) => void;
  onToggleMenu: (button: HTMLButtonElement) => void;
}

function ProjectRow(props: ProjectRowProps) {
  const { item, locale, crawlBusy, menuOpen } = props;
  const { t, language } = useI18n();
  const tx = (key: string) => t(key) ?? "";
  const active = isActiveItem(item);
  const paused = isPausedItem(item);
  const failed = item.lastScanStatus === "failed";
  const crawlLabel = active
    ? tx("common.pauseCrawl")
    : failed
      ? tx("projects.continueFailedCrawl")
      : paused
        ? tx("common.continueCrawl")
        : tx("common.startCrawl");
  const CrawlIcon = crawlBusy ? LoaderCircle : active ? Pause : failed || paused ? RotateCw : Play;
  const crawlTone = active
    ? "border-amber-200 bg-amber-50 text-amber-700 hover:bg-amber-100"
    : failed || paused
      ? "border-sky-200 bg-sky-50 text-sky-700 hover:bg-sky-100"
      : "border-cyan-200 bg-cyan-50 text-cyan-700 hover:bg-cyan-100";
  return (
    <tr className="border-b border-slate-100 align-top" data-project-row={item.id}>
      <td className="max-w-[260px] px-3 py-3">
        <button type="button" className="text-left font-semibold break-words text-slate-900 hover:text-cyan-700" onClick={props.onOpen}>
          {item.name}
        </button>
        <div className="mt-0.5 truncate text-xs text-slate-500" title={item.startUrl}>
          <ReadableUrl url={item.startUrl} />
        </div>
      </td>
      <td className="px-3 py-3">
        {item.tags && item.tags.length > 0 ? (
          <div className="flex flex-wrap gap-1">
            {item.tags.map((tag) => (
              <Badge key={tag}>{tag}</Badge>
            ))}
          </div>
        ) : (
          <span className="text-slate-400">—</span>
        )}
      </td>
      <td className="px-3 py-3" data-cell="status">
        <StatusCell item={item} />
      </td>
      <td className="px-3 py-3" data-cell="health">
        <HealthCell item={item} />
      </td>
      <td className="px-3 py-3" data-cell="issues">
        <div className={cn("text-slate-900", (item.issuesCount ?? 0) > 0 && "font-semibold")}>{formatInteger(item.issuesCount ?? 0)}</div>
        {issuesPerUrl(item) !== null && (
          <div className="text-xs text-slate-500" data-per-url="">
            {fillSlots(t("projects.issuesPerUrl"), { count: formatDecimal(issuesPerUrl(item)!, language, 1) })}
          </div>
        )}
      </td>
      <td className="px-3 py-3" data-cell="lastScan">
        <LastScanCell item={item} locale={locale} />
      </td>
      <td className="px-3 py-3">
        <div className="flex justify-end gap-1.5">
          <Tooltip content={crawlLabel}>
            <Button
              variant="unstyled"
              aria-label={crawlLabel}
              disabled={crawlBusy}
              onClick={props.onCrawl}
              data-action="crawl"
              className={cn("inline-flex h-8 w-8 items-center justify-center rounded-lg border", crawlTone)}
            >
              <CrawlIcon aria-hidden="true" className={cn("h-4 w-4", crawlBusy && "animate-spin")} />
            </Button>
          </Tooltip>
          {(active || paused) && (
            <Tooltip content={tx("common.cancelCrawl")}>
              <Button
                variant="unstyled"
                aria-label={tx("common.cancelCrawl")}
                disabled={crawlBusy}
                onClick={props.onCancel}
                data-action="cancel"
                className="inline-flex h-8 w-8 items-center justify-center rounded-lg border border-red-200 bg-red-50 text-red-600 hover:bg-red-100"
              >
                <Square aria-hidden="true" className="h-4 w-4" />
              </Button>
            </Tooltip>
          )}
          <Button
            ref={props.menuButtonRef}
            variant="ghost"
            size="icon"
            aria-label={tx("projects.tableActions")}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            data-action="menu"
            onClick={(event) => props.onToggleMenu(event.currentTarget)}
          >
            <EllipsisVertical aria-hidden="true" className="h-4 w-4" />
          </Button>
        </div>
      </td>
    </tr>
  );
}

function StatusCell({ item }: { item: Project }) {
  const { t } = useI18n();
  if (item.archivedAt) return <Badge tone="muted">{t("projects.statusArchived")}</Badge>;
  const badge = <Badge tone={statusBadgeTone(item)}>{scanStatusLabel(item.lastScanStatus, t)}</Badge>;
  if (item.lastScanStatus !== "failed") return badge;
  const raw = (item.lastScanError ?? "").trim();
  const reason = scanErrorReasonKey(item.lastScanError);
  return (
    <Tooltip
      content={
        <div className="flex flex-col gap-1" data-testid="scan-error-tooltip">
          <strong>{t("projects.scanErrorTooltipTitle")}</strong>
          <span>{t(reason)}</span>
          {/* A scan that could read none of its pages has nothing queued to continue from. */}
          {reason !== "projects.scanErrorStartUnread" && reason !== "projects.scanErrorNoPageRead" && (
            <span className="text-slate-500">{t("projects.scanErrorResumeHint")}</span>
          )}
          {raw && <span className="break-words">{`${t("projects.scanErrorRawLabel")}: ${raw}`}</span>}
        </div>
      }
    >
      <button type="button" className="cursor-help">
        {badge}
      </button>
    </Tooltip>
  );
}

function HealthCell({ item }: { item: Project }) {
  const { t } = useI18n();
  // A latest scan that read no page has no score: the one of the scan before is not shown as current.
  if (latestScanReadNoPage(item.lastScanStatus, item.lastScanError)) {
    return (
      <span className="text-slate-500" data-health="no-page-read">
        {t("projects.healthNoPageRead")}
      </span>
    );
  }
  const score = currentHealthScore(item);
  if (score === null) return <span className="text-slate-400">{t("projects.healthNotCalculated")}</span>;
  const value = clampScore(score);
  const tone = healthTone(value);
  return (
    <Tooltip content={t("projects.healthScoreTooltip")}>
      <div className="w-24 cursor-help" tabIndex={0} data-tone={tone}>
        <div className={cn("font-semibold", TONE_TEXT[tone])}>{`${value}%`}</div>
        <div className="mt-1 h-1 overflow-hidden rounded-full bg-slate-200">
          <div className={cn("h-full rounded-full", TONE_BAR[tone])} style={{ width: `${value}%` }} />
        </div>
      </div>
    </Tooltip>
  );
}

function LastScanCell({ item, locale }: { item: Project; locale: string }) {
  const { t } = useI18n();
  const block = progressBlock(item);
  if (!block) {
    return <span className="text-slate-600">{item.lastScannedAt ? formatDateTime(item.lastScannedAt, locale) : t("projects.never")}</span>;
  }
  const label = block.label.kind === "phase" ? crawlPhaseLabel(block.label.phase, t) : scanStatusLabel(block.label.status, t);
  const value = block.running ? t("progress.running") : `${formatInteger(block.done)}/${formatInteger(block.total)}`;
  return (
    <div className="w-44" data-progress="">
      <div className="flex justify-between gap-2 text-xs text-slate-600">
        <span className="truncate">{label}</span>
        <span className="shrink-0 font-medium text-slate-800" data-progress-value="">
          {value}
        </span>
      </div>
      <div className="relative mt-1 h-1.5 overflow-hidden rounded-full bg-slate-200">
        {block.bar === "stripe" ? (
          <div className="phase-sweep absolute inset-y-0 w-1/3 rounded-full bg-cyan-500" data-bar="stripe" />
        ) : (
          <div
            className={cn("h-full rounded-full", block.label.kind === "status" ? "bg-indigo-400" : "bg-cyan-500")}
            data-bar={block.bar}
            style={{ width: `${block.bar}%` }}
          />
        )}
      </div>
    </div>
  );
}
