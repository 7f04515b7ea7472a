// One project's overview: the latest full scan's figures, the health score (with how many pages
// it leaves out as unread), the crawl's progress while it runs (refreshed every 1.5 s), a preview
// of the issues, the crawl diagnostics, next steps and the crawl controls. A refused crawl action
// shows the core's message above the figures and leaves the page and its refreshing in place.

import {
  ArrowLeft,
  Download,
  LoaderCircle,
  Pause,
  Play,
  RotateCw,
  Settings,
  Square,
  Table2,
  TriangleAlert,
  ListChecks,
  Activity,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import {
  cancelCrawl,
  getCrawlDiagnostics,
  getProject,
  getScanSummary,
  listIssues,
  pauseCrawl,
  resumeCrawl,
  startCrawl,
} from "../bridge/commands";
import { CRAWL_STATE_EVENTS } from "../bridge/events";
import { errorText, hasCommandBridge } from "../bridge/invoke";
import type { Project } from "../bridge/types";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { CancelCrawlDialog } from "../components/CancelCrawlDialog";
import { ScanPhaseProgressBar, activePhasePercent } from "../components/ScanPhaseProgressBar";
import { Skeleton, TableSkeleton } from "../components/Skeleton";
import { UnreadPagesNotice } from "../components/UnreadPagesNotice";
import { cn } from "../components/cn";
import { TONE_BAR, TONE_TEXT } from "../components/tones";
import { fillSlots } from "../i18n/dictionaries";
import { useI18n } from "../i18n/I18nProvider";
import { issueTypeLabel, scanStatusLabel, severityLabel, severityTone } from "../lib/auditFormat";
import { formatDecimal, formatInteger } from "../lib/format";
import { useLatestRequest } from "../lib/latestRequest";
import { clampScore, currentHealthScore, healthTone, latestScanReadNoPage, scanErrorReasonKey, type Tone } from "../lib/projectList";
import {
  EMPTY_ISSUE_PAGE,
  coveragePercent,
  diagnosticLabel,
  indexableShare,
  issueDensity,
  issuePreviewRows,
  num,
  overviewState,
  recrawlFailure,
  scanInsightKey,
  scanStateTone,
  startUrlFailure,
  technicalErrors,
  type Diagnostic,
  type IssuePage,
  type OverviewSummary,
} from "../lib/projectOverview";
import { signedDelta } from "../lib/dashboardFigures";
import { readableUrl } from "../lib/readableUrl";
import { ReadableUrl } from "../components/ReadableUrl";
import { storeReportsRouteIntent } from "../lib/routeIntent";
import { scoreChange, scoreChangeNote, unreadScoreNote } from "../lib/unreadPages";
import { useCoreEvents } from "../lib/useCoreEvents";
import { useActiveProject } from "../shell/ActiveProjectProvider";
import { POLL_INTERVAL_MS, usePolling } from "../lib/usePolling";

export interface ProjectDetailsPageProps {
  projectId: string;
  onBack: () => void;
  onOpenSettings: () => void;
  onOpenReports: () => void;
}

interface ScanData {
  summary: OverviewSummary | null;
  diagnostics: Diagnostic[];
  issues: IssuePage;
}

const NO_SCAN: ScanData = { summary: null, diagnostics: [], issues: EMPTY_ISSUE_PAGE };

async function fetchScanData(projectId: string): Promise<ScanData> {
  const summary = (await getScanSummary(projectId)) as OverviewSummary | null;
  if (!summary) return NO_SCAN;
  const diagnostics = await getCrawlDiagnostics(summary.id ?? "");
  const issues = await listIssues({ scanId: summary.id, limit: 5, offset: 0, sortBy: "severity", sortDirection: "asc" });
  return {
    summary,
    diagnostics: Array.isArray(diagnostics) ? (diagnostics as unknown as Diagnostic[]) : [],
    issues: { ...EMPTY_ISSUE_PAGE, ...(issues as Partial<IssuePage>), items: Array.isArray(issues?.items) ? (issues.items as IssuePage["items"]) : [] },
  };
}

const TILE_TONES: Record<Tone, string> = {
  good: "border-emerald-200 bg-emerald-50",
  warn: "border-amber-200 bg-amber-50",
  bad: "border-red-200 bg-red-50",
};

function goTo(path: string): void {
  window.location.hash = `#${path}`;
}

export default function ProjectDetailsPage({ projectId, onBack, onOpenSettings, onOpenReports }: ProjectDetailsPageProps) {
  const { t, coreText } = useI18n();
  const { replaceProject } = useActiveProject();
  const tx = (key: string) => t(key) ?? "";
  const [loading, setLoading] = useState(true);
  // The unavailable view's message: a dictionary key of the page's own, or the core's text.
  const [unavailable, setUnavailable] = useState<{ key: string } | { text: string } | null>(null);
  const [project, setProject] = useState<Project | null>(null);
  const [scan, setScan] = useState<ScanData>(NO_SCAN);
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [cancelOpen, setCancelOpen] = useState(false);
  const loads = useLatestRequest();
  const refreshes = useLatestRequest();
  const currentProject = useRef(projectId);
  currentProject.current = projectId;

  useEffect(() => {
    setLoading(true);
    setUnavailable(null);
    setActionError(null);
    setProject(null);
    setScan(NO_SCAN);
    refreshes.cancel();
    if (!hasCommandBridge()) {
      loads.cancel();
      setUnavailable({ key: "projects.desktopShellRequired" });
      setLoading(false);
      return;
    }
    void loads.run(
      async () => {
        const reply = await getProject(projectId);
        return { project: reply?.project ?? null, scan: await fetchScanData(projectId) };
      },
      (loaded) => {
        if (!loaded.project) setUnavailable({ key: "projectDetails.notFound" });
        setProject(loaded.project);
        setScan(loaded.scan);
        setLoading(false);
      },
      (reason) => {
        setUnavailable({ text: errorText(reason) });
        setLoading(false);
      },
    );
  }, [projectId, loads, refreshes]);

  useEffect(
    () => () => {
      loads.cancel();
      refreshes.cancel();
    },
    [loads, refreshes],
  );

  // A refresh that fails leaves the last figures in place.
  const refresh = useCallback(async () => {
    const id = currentProject.current;
    await refreshes.run(
      () => fetchScanData(id),
      (data) => {
        if (id === currentProject.current) setScan(data);
      },
    );
  }, [refreshes]);

  // A crawl that ends, pauses or updates its analysis changes what the project row holds (the
  // health score, the issue count, the status): read it again with the scan's figures.
  const projectUpdates = useLatestRequest();
  const reloadProject = useCallback(async () => {
    const id = currentProject.current;
    await projectUpdates.run(
      () => getProject(id),
      (reply) => {
        if (id !== currentProject.current || !reply?.project) return;
        setProject(reply.project);
        // The workspace's list (the dashboard reads the score from it) gets the new record too.
        replaceProject(reply.project);
      },
    );
  }, [projectUpdates, replaceProject]);
  useCoreEvents(CRAWL_STATE_EVENTS, (_name, detail) => {
    if (loading || unavailable !== null) return;
    const about = (detail as { projectId?: unknown } | null)?.projectId;
    if (typeof about === "string" && about !== currentProject.current) return;
    void reloadProject();
    void refresh();
  });

  const { summary, diagnostics, issues } = scan;
  usePolling(!loading && summary?.status === "running", POLL_INTERVAL_MS, () => void refresh());

  if (loading) return <DetailsSkeleton projectId={projectId} onBack={onBack} />;
  if (unavailable !== null || !project) {
    return (
      <div data-project-id={projectId} className="flex flex-col items-start gap-4">
        <BackButton onBack={onBack} />
        <div className="w-full rounded-2xl border border-slate-200 bg-panel p-6 shadow-sm" data-testid="project-unavailable">
          <h1 className="text-xl font-semibold text-slate-900">{t("projectDetails.unavailable")}</h1>
          <p className="mt-2 text-sm text-slate-600">{unavailable === null ? t("projectDetails.notFound") : "key" in unavailable ? t(unavailable.key) : coreText(unavailable.text)}</p>
        </div>
      </div>
    );
  }

  const state = overviewState(summary, project.lastScanStatus);
  const busy = starting || stopping;
  const crawlAction = state.running ? "pause" : state.resumable ? "resume" : "start";
  const crawlLabel = stopping
    ? tx("projectDetails.crawlStopping")
    : crawlAction === "pause"
      ? tx("common.pauseCrawl")
      : crawlAction === "resume"
        ? tx("common.continueCrawl")
        : tx("common.startCrawl");
  const CrawlIcon = busy ? LoaderCircle : crawlAction === "pause" ? Pause : crawlAction === "resume" ? RotateCw : Play;

  const pressCrawl = async () => {
    setActionError(null);
    if (crawlAction === "pause") setStopping(true);
    else setStarting(true);
    try {
      if (crawlAction === "pause") await pauseCrawl(projectId);
      else if (crawlAction === "resume") await resumeCrawl(projectId);
      else await startCrawl(projectId);
    } catch (reason) {
      setActionError(errorText(reason));
    }
    await refresh();
    // The project's own status says which crawl the buttons act on next: a start that found the
    // project's paused crawl (a recrawl of selected pages the figures do not show) answers with it.
    await reloadProject();
    setStarting(false);
    setStopping(false);
  };

  const confirmCancel = async () => {
    setActionError(null);
    setStopping(true);
    try {
      await cancelCrawl(projectId);
    } catch (reason) {
      setActionError(errorText(reason));
    }
    await refresh();
    // A paused scan has no crawl task to announce its cancel: its analysis comes with the reply.
    await reloadProject();
    setStopping(false);
  };

  const exportReport = () => {
    storeReportsRouteIntent({ projectId, source: "projectOverview" });
    onOpenReports();
  };

  const statusLabel = scanStatusLabel(state.shownStatus, t);
  const fetchFailure = startUrlFailure(summary, issues);
  // Why a failed scan stopped, unless the start URL's own fetch error says it already.
  const scanError = summary?.status === "failed" && fetchFailure === null ? (typeof summary.error === "string" ? summary.error.trim() : "") : null;
  const counts = summary?.issueCounts;
  // A latest scan that read no page has no score, and the card says so rather than showing the
  // score of the scan before as current.
  const readNoPage = summary
    ? latestScanReadNoPage(summary.status, typeof summary.error === "string" ? summary.error : null)
    : latestScanReadNoPage(project.lastScanStatus, project.lastScanError);
  const storedScore = readNoPage ? null : currentHealthScore(project);
  const score = storedScore === null ? null : clampScore(storedScore);
  // The score counts the pages that were read only; its change against the scan before is the
  // trend's, over the pages both scans read, with the pages not in it said beside it.
  const scoreNote = unreadScoreNote(summary, t);
  const recrawlError = recrawlFailure(project.lastRecrawlError);
  const change = scoreChange(summary);
  const changeNote = scoreChangeNote(summary, t);

  return (
    <div data-project-id={projectId} className="flex flex-col gap-6">
      {actionError !== null && (
        <div role="alert" data-testid="crawl-action-error" className="flex items-start gap-2 rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700">
          <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <span>{coreText(actionError)}</span>
        </div>
      )}

      <header className="flex flex-col gap-5 rounded-2xl bg-linear-to-r from-heroStart via-heroProject to-heroEnd p-6 text-white shadow-sm">
        <div className="flex flex-wrap items-start justify-between gap-4">
          <div className="min-w-0">
            <h1 className="truncate text-2xl font-semibold" title={project.name}>
              {project.name}
            </h1>
            <p className="mt-1 truncate text-sm text-white/70" title={project.startUrl}>
              <ReadableUrl url={project.startUrl} />
            </p>
          </div>
          <div className="flex flex-wrap gap-2">
            <HeroButton onClick={onBack}>
              <ArrowLeft aria-hidden="true" className="h-4 w-4" />
              {t("projectDetails.back")}
            </HeroButton>
            <HeroButton onClick={onOpenSettings}>
              <Settings aria-hidden="true" className="h-4 w-4" />
              {t("projectDetails.settingsTitle")}
            </HeroButton>
            <HeroButton onClick={exportReport} data-action="export">
              <Download aria-hidden="true" className="h-4 w-4" />
              {t("common.export")}
            </HeroButton>
            <Button
              variant={crawlAction === "pause" && !busy ? "outline" : "secondary"}
              className={cn(crawlAction === "pause" && !busy && "border-white/30 bg-transparent text-white hover:bg-white/10")}
              disabled={busy}
              onClick={() => void pressCrawl()}
              data-action="crawl"
              data-crawl-action={crawlAction}
            >
              <CrawlIcon aria-hidden="true" className={cn("h-4 w-4", busy && "animate-spin")} />
              {crawlLabel}
            </Button>
            {(state.running || state.paused) && (
              <Button variant="destructive" disabled={busy} onClick={() => setCancelOpen(true)} data-action="cancel">
                <Square aria-hidden="true" className="h-4 w-4" />
                {t("common.cancelCrawl")}
              </Button>
            )}
          </div>
        </div>
        <div className="grid gap-4 xl:grid-cols-[1fr_280px]">
          <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
            <HeaderCard label={tx("projects.tableStatus")} value={statusLabel} testId="card-status" />
            <HeaderCard label={tx("projectDetails.urlsCrawled")} value={formatInteger(num(summary?.totalCrawled))} testId="card-crawled" />
            <HeaderCard label={tx("projectDetails.urlsDiscovered")} value={formatInteger(num(summary?.totalDiscovered))} testId="card-discovered" />
            <HeaderCard
              label={tx("projects.issuesFound")}
              value={formatInteger(summary ? num(counts?.total) : num(project.issuesCount))}
              testId="card-issues"
            />
          </div>
          <div className="rounded-xl border border-white/10 bg-white/10 p-4" data-testid="health-card">
            <div className="text-xs font-medium tracking-wide text-white/70 uppercase">{t("summary.health")}</div>
            <div className={cn("mt-1 font-semibold", readNoPage ? "text-base" : "text-2xl")} data-testid="health-value" data-no-page-read={readNoPage || undefined}>
              {readNoPage ? t("projects.healthNoPageRead") : score === null ? t("projectDetails.healthScorePending") : `${score}%`}
            </div>
            {scoreNote !== null && (
              <div className="mt-1 text-xs break-words text-white/70" data-testid="unread-score-note">
                {scoreNote}
              </div>
            )}
            {change !== null && (
              <div className="mt-1 text-xs break-words text-white/70" data-testid="score-change">
                {fillSlots(t("summary.scoreChange"), { delta: change.delta === null ? "-" : signedDelta(change.delta) })}
              </div>
            )}
            {changeNote !== null && (
              <div className="mt-1 text-xs break-words text-white/70" data-testid="score-change-left-out">
                {changeNote}
              </div>
            )}
            <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-white/15">
              {score !== null && <div className={cn("h-full rounded-full", TONE_BAR[healthTone(score)])} style={{ width: `${score}%` }} />}
            </div>
            {/* The three counters share the card's width and move to a second row rather than cut a label. */}
            <div className="mt-3 flex flex-wrap justify-between gap-x-3 gap-y-2 text-xs">
              <Counter label={tx("common.critical")} value={num(counts?.critical)} className="text-red-200" />
              <Counter label={tx("common.warning")} value={num(counts?.warning)} className="text-amber-200" />
              <Counter label={tx("common.notice")} value={num(counts?.notice)} className="text-indigo-200" />
            </div>
          </div>
        </div>
      </header>

      {state.active && summary && (
        <section className="flex flex-col gap-3 rounded-2xl border border-slate-200 bg-panel p-5 shadow-sm" data-testid="progress-panel">
          <div className="flex items-center justify-between gap-3">
            <div className="flex items-center gap-2">
              <Badge tone="notice">{statusLabel}</Badge>
              <h2 className="text-base font-semibold text-slate-900">{t("progress.headerLabel")}</h2>
            </div>
            <span className="text-lg font-semibold text-slate-900" data-testid="progress-percent">{`${activePhasePercent(summary, t)}%`}</span>
          </div>
          <ScanPhaseProgressBar summary={summary} t={t} />
        </section>
      )}

      {fetchFailure !== null && (
        <div role="alert" data-testid="start-url-failure" className="flex items-start gap-2 rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700">
          <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <div className="min-w-0">
            <div className="font-semibold">{t("workspace.startUrlUnreachableTitle")}</div>
            <p className="break-words">{fillSlots(t("workspace.startUrlUnreachable"), { error: fetchFailure || readableUrl(project.startUrl) })}</p>
          </div>
        </div>
      )}

      {scanError !== null && (
        <div role="alert" data-testid="scan-failure" className="flex items-start gap-2 rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700">
          <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <div className="min-w-0">
            <div className="font-semibold">{t("projects.scanErrorTooltipTitle")}</div>
            <p className="break-words">{t(scanErrorReasonKey(scanError))}</p>
            {scanError && <p className="mt-1 text-xs break-words text-red-600">{`${t("projects.scanErrorRawLabel")}: ${scanError}`}</p>}
          </div>
        </div>
      )}

      {state.pausedElsewhere && (
        <div role="status" data-testid="paused-crawl" className="flex items-start gap-2 rounded-xl border border-sky-200 bg-sky-50 px-4 py-3 text-sm text-sky-800">
          <Pause aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <div className="min-w-0">
            <div className="font-semibold">{t("projectDetails.pausedCrawlTitle")}</div>
            <p className="break-words">{t("projectDetails.pausedCrawlText")}</p>
          </div>
        </div>
      )}

      {recrawlError !== null && (
        <div role="alert" data-testid="recrawl-failure" className="flex items-start gap-2 rounded-xl border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-800">
          <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <div className="min-w-0">
            <div className="font-semibold">{t("projectDetails.recrawlFailedTitle")}</div>
            <p className="break-words">{t("projectDetails.recrawlFailedText")}</p>
            {recrawlError && <p className="mt-1 text-xs break-words text-amber-700">{`${t("projects.scanErrorRawLabel")}: ${recrawlError}`}</p>}
          </div>
        </div>
      )}

      <UnreadPagesNotice summary={summary} projectId={projectId} onOpenUrls={() => goTo("/urls")} />

      <OverviewPanel summary={summary} issues={issues} diagnostics={diagnostics} statusLabel={statusLabel} />

      <CrawlStatePanel summary={summary} statusLabel={statusLabel} state={state} fetchFailed={fetchFailure !== null} />

      <CancelCrawlDialog open={cancelOpen} onOpenChange={setCancelOpen} onConfirm={confirmCancel} />
    </div>
  );
}

function BackButton({ onBack }: { onBack: () => void }) {
  const { t } = useI18n();
  return (
    <Button variant="outline" onClick={onBack}>
      <ArrowLeft aria-hidden="true" className="h-4 w-4" />
      {t("projectDetails.back")}
    </Button>
  );
}

function DetailsSkeleton({ projectId, onBack }: { projectId: string; onBack: () => void }) {
  return (
    <div data-project-id={projectId} className="flex flex-col gap-6" data-testid="details-skeleton">
      <div className="flex flex-col gap-4 rounded-2xl bg-linear-to-r from-heroStart via-heroSkeleton to-heroEnd p-6">
        <div className="flex justify-between gap-4">
          <Skeleton className="h-8 w-72 bg-white/20" />
          <BackButton onBack={onBack} />
        </div>
        <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
          {Array.from({ length: 4 }, (_, index) => (
            <Skeleton key={index} className="h-20 bg-white/10" />
          ))}
        </div>
      </div>
      <TableSkeleton rows={3} />
      <TableSkeleton rows={8} />
    </div>
  );
}

function HeroButton(props: { onClick: () => void; children: ReactNode; "data-action"?: string }) {
  return (
    <Button
      variant="outline"
      className="border-white/20 bg-white/10 text-white hover:bg-white/20"
      onClick={props.onClick}
      data-action={props["data-action"]}
    >
      {props.children}
    </Button>
  );
}

function HeaderCard({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div className="min-w-0 rounded-xl border border-white/10 bg-white/10 p-4" data-testid={testId}>
      <div className="text-xs font-medium tracking-wide break-words text-white/70 uppercase">{label}</div>
      <div className="mt-2 text-xl font-semibold" data-value="">
        {value}
      </div>
    </div>
  );
}

function Counter({ label, value, className }: { label: string; value: number; className: string }) {
  return (
    <div>
      <div className={cn("font-semibold", className)}>{formatInteger(value)}</div>
      <div className="whitespace-nowrap text-white/60">{label}</div>
    </div>
  );
}

function Panel({ title, badge, children, testId, help }: { title: string; badge?: ReactNode; children: ReactNode; testId?: string; help?: string }) {
  return (
    <section className="flex min-w-0 flex-col gap-3 rounded-xl border border-slate-200 bg-panel p-4" data-testid={testId}>
      <div className="flex items-start justify-between gap-2">
        <div>
          <h3 className="text-sm font-semibold text-slate-900">{title}</h3>
          {help && <p className="text-xs text-slate-500">{help}</p>}
        </div>
        {badge}
      </div>
      {children}
    </section>
  );
}

function OverviewPanel(props: { summary: OverviewSummary | null; issues: IssuePage; diagnostics: Diagnostic[]; statusLabel: string }) {
  const { summary, issues, diagnostics, statusLabel } = props;
  const { t } = useI18n();
  const tx = (key: string) => t(key) ?? "";
  const rows = issuePreviewRows(summary, issues);
  const diagnosticTotal = diagnostics.reduce((sum, diagnostic) => sum + num(diagnostic.count), 0);
  const attention = issues.total > 0 || num(summary?.errorCount) > 0;
  return (
    <section className="flex flex-col gap-4 rounded-2xl border border-slate-200 bg-panel p-5 shadow-sm">
      <h2 className="text-base font-semibold text-slate-900">{t("projectDetails.auditOverview")}</h2>
      <div className="grid gap-4 xl:grid-cols-3">
        <Panel
          title={tx("projectDetails.issuePreview")}
          testId="issue-preview"
          badge={<Badge tone={issues.total > 0 ? "warning" : "success"}>{formatInteger(issues.total)}</Badge>}
        >
          {rows.length === 0 ? (
            <div className="rounded-lg border border-dashed border-slate-200 p-4 text-center">
              <div className="text-sm font-semibold text-slate-800">{t("projectDetails.noIssuesTitle")}</div>
              <p className="mt-1 text-xs text-slate-500">{t("projectDetails.noIssuesText")}</p>
            </div>
          ) : (
            <ul className="flex max-h-[420px] flex-col gap-2 overflow-y-auto">
              {rows.map((row) => (
                <li key={`${row.issueType}:${row.severity}`} className="flex items-start justify-between gap-2 rounded-lg border border-slate-100 p-2">
                  <div className="min-w-0">
                    <div className="truncate text-sm font-medium text-slate-800" title={issueTypeLabel(row.issueType, row.title, t)}>
                      {issueTypeLabel(row.issueType, row.title, t)}
                    </div>
                    <div className="text-xs text-slate-500">{`${tx("projectDetails.issueCountLabel")}: ${formatInteger(row.pages)}`}</div>
                    {row.pages !== row.count && (
                      <div className="text-xs text-slate-400">{`${formatInteger(row.count)} ${tx("dashboard.findings")}`}</div>
                    )}
                  </div>
                  <span className="shrink-0">
                    <Badge tone={severityTone(row.severity)}>{severityLabel(row.severity, t)}</Badge>
                  </span>
                </li>
              ))}
            </ul>
          )}
        </Panel>
        <Panel
          title={tx("projectDetails.crawlDiagnostics")}
          help={tx("projectDetails.diagnosticsHelp")}
          testId="crawl-diagnostics"
          badge={<Badge tone={diagnostics.length > 0 ? "notice" : "muted"}>{formatInteger(diagnostics.length)}</Badge>}
        >
          {diagnostics.length === 0 ? (
            <p className="text-sm text-slate-500">{t("projectDetails.diagnosticsEmpty")}</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {diagnostics.slice(0, 4).map((diagnostic) => (
                <li key={diagnostic.reason} className="rounded-lg border border-slate-100 p-2">
                  <div className="flex justify-between gap-2 text-sm">
                    <span className="font-medium text-slate-800">{diagnosticLabel(diagnostic.reason, t)}</span>
                    <span className="text-slate-600">{formatInteger(num(diagnostic.count))}</span>
                  </div>
                  {diagnostic.sampleUrls?.[0] && (
                    <div className="truncate text-xs text-slate-500" title={diagnostic.sampleUrls[0]}>
                      <ReadableUrl url={diagnostic.sampleUrls[0]} />
                    </div>
                  )}
                </li>
              ))}
            </ul>
          )}
        </Panel>
        <Panel
          title={tx("projectDetails.nextStepsTitle")}
          help={tx("projectDetails.nextStepsDescription")}
          testId="next-steps"
          badge={<Badge tone={attention ? "warning" : "success"}>{summary ? statusLabel : t("projects.notScanned")}</Badge>}
        >
          <ul className="flex flex-col gap-2">
            {summary ? (
              <>
                <StepRow label={tx("projectDetails.nextStepCritical")} value={num(summary.issueCounts?.critical)} tone={num(summary.issueCounts?.critical) > 0 ? "critical" : "success"} />
                <StepRow label={tx("projectDetails.nextStepWarnings")} value={num(summary.issueCounts?.warning)} tone={num(summary.issueCounts?.warning) > 0 ? "warning" : "success"} />
                <StepRow label={tx("projectDetails.nextStepCoverage")} value={diagnosticTotal} tone={diagnosticTotal > 0 ? "notice" : "success"} />
              </>
            ) : (
              <li className="flex items-center justify-between gap-2 rounded-lg border border-slate-100 p-2 text-sm">
                <span className="text-slate-800">{t("projectDetails.nextStepFirstScan")}</span>
                <Badge tone="success">{t("projectDetails.ready")}</Badge>
              </li>
            )}
          </ul>
          <div className="rounded-lg bg-slate-50 p-3">
            <div className="text-sm font-semibold text-slate-800">{t("projectDetails.reportFocusTitle")}</div>
            <p className="text-xs text-slate-500">{t("projectDetails.reportFocusText")}</p>
          </div>
        </Panel>
      </div>
    </section>
  );
}

function StepRow({ label, value, tone }: { label: string; value: number; tone: "critical" | "warning" | "notice" | "success" }) {
  return (
    <li className="flex items-center justify-between gap-2 rounded-lg border border-slate-100 p-2 text-sm">
      <span className="text-slate-800">{label}</span>
      <Badge tone={tone}>{formatInteger(value)}</Badge>
    </li>
  );
}

function CrawlStatePanel(props: {
  summary: OverviewSummary | null;
  statusLabel: string;
  state: ReturnType<typeof overviewState>;
  fetchFailed: boolean;
}) {
  const { summary, statusLabel, state, fetchFailed } = props;
  const { t, language } = useI18n();
  const tx = (key: string) => t(key) ?? "";
  // A start URL that got no response covers nothing, whatever the counters say.
  const coverage = summary && !fetchFailed ? coveragePercent(summary) : null;
  const share = summary ? indexableShare(summary) : null;
  const density = summary ? issueDensity(summary) : null;
  const critical = num(summary?.issueCounts?.critical);
  const errors = summary ? technicalErrors(summary) : 0;
  return (
    <section className="flex flex-col gap-4 rounded-2xl border border-slate-200 bg-panel p-5 shadow-sm" data-testid="crawl-state">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex items-center gap-2">
          <h2 className="text-base font-semibold text-slate-900">{t("projectDetails.scanStateTitle")}</h2>
          <Badge tone={scanStateTone(summary)}>{summary ? statusLabel : t("projects.notScanned")}</Badge>
        </div>
        <Button variant="outline" disabled={!summary} onClick={() => goTo("/urls")}>
          <Table2 aria-hidden="true" className="h-4 w-4" />
          {t("nav.urlExplorer")}
        </Button>
      </div>
      <div className="grid gap-4 xl:grid-cols-[1.2fr_2fr_1fr]">
        <div className="flex flex-col gap-2 rounded-xl border border-slate-200 p-4" data-testid="coverage">
          <div className="flex items-center gap-2 text-sm font-semibold text-slate-800">
            <Activity aria-hidden="true" className="h-4 w-4 text-cyan-700" />
            {t("projectDetails.scanCoverage")}
          </div>
          <div className="flex items-baseline gap-3">
            <span className="text-2xl font-semibold text-slate-900" data-value="">
              {coverage === null ? "-" : `${coverage}%`}
            </span>
            <span className="text-xs text-slate-500">
              {`${formatInteger(num(summary?.totalCrawled))} ${tx("progress.crawled").toLowerCase()} · ${formatInteger(num(summary?.totalDiscovered))} ${tx("progress.discovered").toLowerCase()}`}
            </span>
          </div>
          <div className="h-1.5 overflow-hidden rounded-full bg-slate-200">
            <div className="h-full rounded-full bg-cyan-500" style={{ width: `${coverage ?? 0}%` }} />
          </div>
          <p className="text-xs text-slate-600" data-testid="scan-insight">
            {fetchFailed ? t("workspace.startUrlUnreachableTitle") : t(scanInsightKey(summary, state))}
          </p>
        </div>
        <div className="grid grid-cols-2 gap-3">
          <Tile
            label={tx("summary.indexablePages")}
            value={share?.percent == null ? "-" : `${share.percent}%`}
            detail={share ? `${formatInteger(share.indexable)} / ${formatInteger(share.total)}` : ""}
            tone={share && share.percent !== null ? share.tone : null}
            testId="tile-indexable"
          />
          <Tile
            label={tx("projectDetails.criticalIssues")}
            value={formatInteger(critical)}
            detail={tx("common.critical")}
            tone={summary ? (critical > 0 ? "bad" : "good") : null}
            testId="tile-critical"
          />
          <Tile
            label={tx("projectDetails.technicalErrors")}
            value={formatInteger(errors)}
            detail={tx("projectDetails.httpAndFetch")}
            tone={summary ? (errors > 0 ? "warn" : "good") : null}
            testId="tile-errors"
          />
          <Tile
            label={tx("projectDetails.issueDensity")}
            value={density ? formatDecimal(density.value, language, 1) : "-"}
            detail={tx("dashboard.perUrl")}
            tone={density ? density.tone : null}
            testId="tile-density"
          />
        </div>
        <div className="flex flex-col gap-2 rounded-xl border border-slate-200 p-4">
          <div className="flex items-center gap-2 text-sm font-semibold text-slate-800">
            <ListChecks aria-hidden="true" className="h-4 w-4 text-cyan-700" />
            {t("projectDetails.scanNextAction")}
          </div>
          <p className="text-xs text-slate-500">{t("projectDetails.scanNextActionText")}</p>
          <Button variant="secondary" disabled={!summary} onClick={() => goTo("/issues")}>
            {t("projectDetails.openAllIssues")}
          </Button>
          <Button variant="outline" disabled={!summary} onClick={() => goTo("/urls")}>
            {t("projectDetails.inspectUrlSet")}
          </Button>
        </div>
      </div>
    </section>
  );
}

function Tile(props: { label: string; value: string; detail: string; tone: Tone | null; testId: string }) {
  return (
    <div
      className={cn("flex flex-col gap-1 rounded-xl border p-3", props.tone ? TILE_TONES[props.tone] : "border-slate-200 bg-slate-50")}
      data-testid={props.testId}
      data-tone={props.tone ?? "none"}
    >
      <span className="text-xs font-medium text-slate-600">{props.label}</span>
      <span className={cn("text-xl font-semibold", props.tone ? TONE_TEXT[props.tone] : "text-slate-900")} data-value="">
        {props.value}
      </span>
      <span className="text-xs text-slate-500">{props.detail}</span>
    </div>
  );
}
