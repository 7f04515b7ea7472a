// The health of the active project's latest full scan at a glance: five headline figures, five
// scored cards, the recommended next steps (which open the issues page with filters set), the
// comparison with the previous scan and the HTTP status and indexability distributions. Figures
// that sit near one another and count different things (errors and fetch errors, indexable pages
// and the indexable state, the delta and the issue trend) each carry a hint that says what it
// counts. One `get_scan_summary` per active project, read again with the project's record when a
// crawl of it ends; no polling. The score counts the pages that were read only, and the comparison
// leaves out the URLs whose page was not read in either scan: both say how many pages that is.

import { Activity, AlertTriangle, ArrowRight, CheckCircle2, Gauge, Globe2, type LucideIcon } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { getProject, getScanSummary } from "../bridge/commands";
import { CRAWL_STATE_EVENTS } from "../bridge/events";
import { errorText } from "../bridge/invoke";
import { Badge } from "../components/Badge";
import { Hint } from "../components/Hint";
import { HeroSkeleton, PanelSkeleton, StatCardsSkeleton } from "../components/Skeleton";
import { Tooltip } from "../components/Tooltip";
import { UnreadPagesNotice } from "../components/UnreadPagesNotice";
import { cn } from "../components/cn";
import { fillSlots } from "../i18n/dictionaries";
import { useI18n } from "../i18n/I18nProvider";
import { crawlPhaseLabel, scanStatusLabel } from "../lib/auditFormat";
import {
  ISSUES_ROUTE_STATE_KEY,
  barSegments,
  changeTone,
  deltaTone,
  distributionShare,
  focusEntries,
  healthScore,
  healthTone,
  indexabilityEntries,
  indexableShare,
  indexableTone,
  isRunning,
  issueDensity,
  issuesRouteState,
  num,
  problemsTone,
  signedDelta,
  statusEntries,
  trendLine,
  unreadUrlsLeftOut,
  type BarEntry,
  type DashboardSummary,
  type DashboardTone,
  type FocusEntry,
} from "../lib/dashboardFigures";
import { formatDateTime, formatInteger } from "../lib/format";
import { useLatestRequest } from "../lib/latestRequest";
import { readableUrl } from "../lib/readableUrl";
import { ReadableUrl } from "../components/ReadableUrl";
import { scoreChange, scoreChangeNote, unreadScoreNote } from "../lib/unreadPages";
import { useCoreEvents } from "../lib/useCoreEvents";
import { writeStored } from "../lib/storage";
import { useActiveProject } from "../shell/ActiveProjectProvider";

const CARD_TONES: Record<DashboardTone, string> = {
  good: "border-emerald-300",
  warn: "border-amber-300",
  bad: "border-red-300",
  default: "border-slate-200",
};

const TILE_TONES: Record<DashboardTone, string> = {
  good: "bg-emerald-50 text-emerald-800",
  warn: "bg-amber-50 text-amber-800",
  bad: "bg-red-50 text-red-800",
  default: "bg-slate-50 text-slate-800",
};

function moveTo(path: string): void {
  window.location.hash = `#${path || "/dashboard"}`;
}

export default function DashboardPage() {
  const { t, language } = useI18n();
  const { activeProject, activeProjectId, isLoading, replaceProject } = useActiveProject();
  const [summary, setSummary] = useState<DashboardSummary | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const request = useLatestRequest();

  useEffect(() => {
    if (!activeProjectId) {
      request.cancel();
      setSummary(null);
      setLoading(isLoading);
      return;
    }
    setLoading(true);
    setError(null);
    void request
      .run(
        () => getScanSummary(activeProjectId),
        (reply) => setSummary((reply as DashboardSummary | null) ?? null),
        (reason) => setError(errorText(reason)),
      )
      .then(() => setLoading(false));
    return () => request.cancel();
  }, [activeProjectId, isLoading, request]);

  // The end of a crawl of the active project (or a pause, or its final analysis) changes every
  // figure: the summary is read again in place, and so is the project's record, whose health score
  // the workspace's list does not have yet after a first crawl.
  const projectRequest = useLatestRequest();
  useCoreEvents(CRAWL_STATE_EVENTS, (name, detail) => {
    if (!activeProjectId || loading) return;
    const event = (detail ?? {}) as { projectId?: unknown; phase?: unknown };
    if (typeof event.projectId === "string" && event.projectId !== activeProjectId) return;
    if (name === "crawl:analysis_updated" && event.phase === "crawling") return;
    const id = activeProjectId;
    void request.run(
      () => getScanSummary(id),
      (reply) => setSummary((reply as DashboardSummary | null) ?? null),
      (reason) => setError(errorText(reason)),
    );
    void projectRequest.run(
      () => getProject(id),
      (reply) => {
        if (reply?.project) replaceProject(reply.project);
      },
    );
  });

  if (loading) {
    return (
      <div className="flex flex-col gap-6 p-6" data-testid="dashboard-loading">
        <HeroSkeleton />
        <StatCardsSkeleton count={4} />
        <div className="grid gap-4 lg:grid-cols-2">
          <PanelSkeleton rows={4} />
          <PanelSkeleton rows={4} />
        </div>
        <div className="grid gap-4 lg:grid-cols-2">
          <PanelSkeleton rows={5} />
          <PanelSkeleton rows={5} />
        </div>
      </div>
    );
  }

  const when = (value: string | null | undefined) => (value ? formatDateTime(value, language) : "");
  const crawled = num(summary?.totalCrawled);
  const discovered = num(summary?.totalDiscovered);
  const counts = summary?.issueCounts;
  const score = healthScore(activeProject?.healthScore, summary);
  const share = indexableShare(summary);
  const coverage = `${formatInteger(crawled)} / ${formatInteger(discovered)}`;
  const running = isRunning(summary);
  const previousAt = summary?.scanTrend?.previousFinishedAt;
  const scoreNote = unreadScoreNote(summary, t);
  // The score's change is over the pages both scans read; the pages not in it are said beside it.
  const change = scoreChange(summary);
  const changeNote = scoreChangeNote(summary, t);
  const lastTile = running
    ? {
        label: t("dashboard.currentUrl"),
        value: formatInteger(crawled),
        detail: readableUrl(summary?.currentUrl ?? "") || crawlPhaseLabel(summary?.phase, t),
        url: summary?.currentUrl || undefined,
        cut: true,
      }
    : {
        label: t("dashboard.latestScan"),
        value: summary?.finishedAt ? when(summary.finishedAt) : t("dashboard.noScan"),
        detail: previousAt
          ? `${t("dashboard.previousScan")}: ${when(previousAt)}`
          : scanStatusLabel(summary ? summary.status : activeProject?.lastScanStatus, t),
      };
  const hero: {
    label: string | undefined;
    value: string | undefined;
    detail: string | undefined;
    // An address the detail reads: drawn with its segments isolated.
    url?: string;
    cut?: boolean;
    figure?: string;
    hint?: string;
    note?: string | null;
  }[] = [
    { label: t("dashboard.health"), value: score === null ? "-" : formatInteger(score), detail: "/ 100", figure: "health", note: scoreNote },
    { label: t("dashboard.coverage"), value: coverage, detail: t("projects.crawledDiscovered") },
    {
      label: t("dashboard.problems"),
      value: formatInteger(num(counts?.total)),
      detail: `${formatInteger(num(counts?.critical))} ${(t("common.critical") ?? "").toLocaleLowerCase(language)}`,
    },
    {
      label: t("dashboard.errors"),
      value: formatInteger(num(summary?.errorCount)),
      detail: t("projectDetails.crawlErrors"),
      figure: "errors",
      hint: t("dashboard.errorsHint"),
    },
    lastTile,
  ];
  const cards: {
    label: string | undefined;
    icon: LucideIcon;
    value: string;
    detail: string | undefined;
    tone: DashboardTone;
    figure?: string;
    hint?: string;
    note?: string | null;
    changeNote?: string | null;
  }[] = [
    {
      label: t("dashboard.health"),
      icon: Gauge,
      value: score === null ? "-" : formatInteger(score),
      detail: trendLine(t("dashboard.healthTrend") ?? "", change?.delta),
      tone: healthTone(score),
      figure: "health",
      note: scoreNote,
      changeNote,
    },
    { label: t("dashboard.coverage"), icon: Globe2, value: coverage, detail: t("projects.crawledDiscovered"), tone: "default" },
    {
      label: t("dashboard.problems"),
      icon: AlertTriangle,
      value: formatInteger(num(counts?.total)),
      detail: trendLine(t("dashboard.issueTrend") ?? "", summary?.scanTrend?.issueTotalDelta),
      tone: problemsTone(counts),
    },
    {
      label: t("summary.indexablePages"),
      icon: CheckCircle2,
      value: share.total === 0 ? "-" : `${share.share}%`,
      detail: `${formatInteger(share.indexable)} / ${formatInteger(share.total)}`,
      tone: indexableTone(share),
      figure: "indexablePages",
      hint: t("dashboard.indexablePagesHint"),
    },
    { label: t("dashboard.issueDensity"), icon: Activity, value: issueDensity(summary, language), detail: t("dashboard.perUrl"), tone: "default" },
  ];

  const choose = (entry: FocusEntry) => {
    if (entry.issues) writeStored(ISSUES_ROUTE_STATE_KEY, issuesRouteState(entry.issues, activeProjectId), "session");
    moveTo(entry.route);
  };

  return (
    <div className="flex flex-col gap-6 p-6" data-testid="dashboard-page">
      <section className="grid gap-3 rounded-2xl bg-linear-to-r from-heroStart to-heroEnd p-6 text-white sm:grid-cols-2 md:grid-cols-3 xl:grid-cols-5">
        {hero.map((tile, index) => (
          <div key={index} className="min-w-0 rounded-xl bg-white/10 p-3" data-testid="dashboard-hero-tile" data-figure={tile.figure}>
            <div className="flex items-center gap-1 text-xs text-white/70">
              {tile.label}
              {tile.hint && <Hint text={tile.hint} className="text-white/60 hover:text-white" />}
            </div>
            {/* Figures and dates wrap rather than lose their ends; only an address is cut. */}
            <div className="text-xl font-semibold break-words tabular-nums" data-figure-value="">
              {tile.value}
            </div>
            {tile.cut ? (
              <div className="truncate text-xs text-white/70" title={tile.detail ?? ""}>
                {tile.url ? <ReadableUrl url={tile.url} /> : tile.detail}
              </div>
            ) : (
              <div className="text-xs break-words text-white/70">{tile.detail}</div>
            )}
            {tile.note && (
              <div className="mt-1 text-xs break-words text-white/70" data-testid="unread-score-note">
                {tile.note}
              </div>
            )}
          </div>
        ))}
      </section>
      {error && (
        <div role="alert" className="rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-700">
          {error}
        </div>
      )}
      <UnreadPagesNotice summary={summary} projectId={activeProjectId || null} onOpenUrls={() => moveTo("/urls")} />
      {/* Five in a row only from 1280 px: beside the sidebar, narrower cards would break their titles. */}
      <section className="grid grid-cols-2 gap-4 md:grid-cols-3 xl:grid-cols-5">
        {cards.map((card, index) => (
          <div
            key={index}
            data-tone={card.tone}
            data-testid="dashboard-card"
            data-figure={card.figure}
            className={cn("flex flex-col gap-2 rounded-xl border-2 bg-panel p-4", CARD_TONES[card.tone])}
          >
            <div className="flex items-start justify-between gap-2 text-sm text-slate-600">
              <span className="flex min-w-0 items-center gap-1 break-words">
                {card.label}
                {card.hint && <Hint text={card.hint} />}
              </span>
              <card.icon aria-hidden="true" className="h-5 w-5 shrink-0 text-slate-400" />
            </div>
            <div className="text-2xl font-semibold text-slate-900 tabular-nums" data-figure-value="">
              {card.value}
            </div>
            <div className="text-xs text-slate-500" data-figure-detail="">
              {card.detail}
            </div>
            {card.note && (
              <div className="text-xs break-words text-slate-500" data-testid="unread-score-note">
                {card.note}
              </div>
            )}
            {card.changeNote && (
              <div className="text-xs break-words text-slate-500" data-testid="score-change-left-out">
                {card.changeNote}
              </div>
            )}
          </div>
        ))}
      </section>
      <div className="grid gap-4 lg:grid-cols-2">
        <Panel title={t("dashboard.recommendedFocus")} description={t("dashboard.recommendedFocusDesc")}
          badge={<Badge tone={num(counts?.total) > 0 ? "warning" : "success"}>{formatInteger(num(counts?.total))}</Badge>}>
          <div className="flex flex-col gap-2">
            {focusEntries(summary).map((entry) => (
              <button
                key={entry.id}
                type="button"
                data-focus={entry.id}
                onClick={() => choose(entry)}
                className="flex flex-col gap-1 rounded-lg border border-slate-200 p-3 text-left hover:bg-slate-50 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none"
              >
                <span className="text-sm font-semibold text-slate-900">{t(entry.titleKey)}</span>
                <span className="line-clamp-2 text-xs text-slate-500">{t(entry.descriptionKey)}</span>
                <span className="flex items-center gap-1 text-xs font-medium text-cyan-700">
                  {t(entry.actionKey)}
                  <ArrowRight aria-hidden="true" className="h-3.5 w-3.5" />
                </span>
              </button>
            ))}
          </div>
        </Panel>
        <Panel title={t("dashboard.scanComparison")} description={t("dashboard.scanComparisonDesc")}>
          <Comparison summary={summary} when={when} />
        </Panel>
      </div>
      <div className="grid gap-4 lg:grid-cols-2">
        <Panel title={t("dashboard.httpStatus")} description={t("dashboard.httpStatusDesc")}>
          <Distribution entries={statusEntries(summary?.statusGroupDistribution)} total={num(summary?.statusGroupDistribution?.total)} testId="status-bar" />
        </Panel>
        <Panel title={t("dashboard.indexability")} description={t("dashboard.indexabilityDesc")}>
          <Distribution
            entries={indexabilityEntries(summary?.indexabilityStatusDistribution)}
            total={num(summary?.indexabilityStatusDistribution?.total)}
            testId="indexability-bar"
          />
        </Panel>
      </div>
    </div>
  );
}

function Panel(props: { title: string | undefined; description: string | undefined; badge?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3 rounded-xl border border-slate-200 bg-panel p-4">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h2 className="text-sm font-semibold text-slate-900">{props.title}</h2>
          <p className="text-xs text-slate-500">{props.description}</p>
        </div>
        {props.badge}
      </div>
      {props.children}
    </section>
  );
}

function Tile(props: { label: string | undefined; value: string; tone?: DashboardTone; figure?: string; hint?: string; note?: string | null }) {
  const tone = props.tone ?? "default";
  return (
    <div data-tone={tone} data-figure={props.figure} className={cn("rounded-lg p-3", TILE_TONES[tone])}>
      <div className="flex flex-wrap items-center gap-x-1 text-xs">
        <span className="min-w-0 break-words opacity-80">{props.label}</span>
        {props.hint && <Hint text={props.hint} />}
      </div>
      <div className="text-lg font-semibold tabular-nums" data-figure-value="">
        {props.value}
      </div>
      {props.note && (
        <div className="text-xs break-words opacity-80" data-testid="score-change-left-out">
          {props.note}
        </div>
      )}
    </div>
  );
}

function Comparison({ summary, when }: { summary: DashboardSummary | null; when: (value: string | null | undefined) => string }) {
  const { t } = useI18n();
  const comparison = summary?.scanComparison;
  if (!comparison)
    return <div className="rounded-lg border border-dashed border-slate-300 p-4 text-sm text-slate-500">{t("dashboard.noComparison")}</div>;
  const trend = summary?.scanTrend;
  const delta = num(comparison.totalDelta);
  const changes = comparison.urlChanges;
  const change = (key: string) => num(changes?.[key]);
  const leftOut = unreadUrlsLeftOut(summary);
  const scoreMove = scoreChange(summary);
  return (
    <div className="flex flex-col gap-3" data-testid="scan-comparison">
      {leftOut > 0 && (
        <p data-testid="comparison-unread" className="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs break-words text-amber-800">
          {fillSlots(t("dashboard.unreadLeftOut"), { count: formatInteger(leftOut) })}
        </p>
      )}
      {/* Four (and below three) in a row only from 1280 px: at 1024 px the panel stands beside another one. */}
      <div className="grid grid-cols-2 gap-2 xl:grid-cols-4">
        <Tile label={t("dashboard.newIssues")} value={formatInteger(num(comparison.newIssues))} />
        <Tile label={t("dashboard.resolvedIssues")} value={formatInteger(num(comparison.resolvedIssues))} tone="good" />
        <Tile label={t("dashboard.persistingIssues")} value={formatInteger(num(comparison.persistingIssues))} />
        <Tile label={t("dashboard.delta")} value={signedDelta(delta)} tone={deltaTone(delta)} figure="delta" hint={t("dashboard.deltaHint")} />
      </div>
      <div className="grid grid-cols-2 gap-2">
        <Tile
          label={t("dashboard.healthTrend")}
          value={scoreMove?.delta != null ? signedDelta(scoreMove.delta) : "-"}
          figure="healthTrend"
          note={scoreChangeNote(summary, t)}
        />
        <Tile
          label={t("dashboard.issueTrend")}
          value={trend ? signedDelta(num(trend.issueTotalDelta)) : "-"}
          figure="issueTrend"
          hint={t("dashboard.issueTrendHint")}
        />
      </div>
      {changes && (
        <>
          <h3 className="text-xs font-semibold text-slate-700">{t("dashboard.urlChanges")}</h3>
          <div className="grid grid-cols-2 gap-2 xl:grid-cols-3">
            <Tile label={t("dashboard.matchedUrls")} value={formatInteger(change("matchedUrls"))} />
            <Tile label={t("dashboard.changedUrls")} value={formatInteger(change("changedUrls"))} tone={changeTone(change("changedUrls"))} />
            <Tile label={t("dashboard.statusChanges")} value={formatInteger(change("statusCodeChanges"))} tone={changeTone(change("statusCodeChanges"))} />
            <Tile label={t("dashboard.titleChanges")} value={formatInteger(change("titleChanges"))} />
            <Tile label={t("dashboard.canonicalChanges")} value={formatInteger(change("canonicalChanges"))} />
            <Tile
              label={t("dashboard.indexabilityChanges")}
              value={formatInteger(change("indexabilityStatusChanges"))}
              tone={changeTone(change("indexabilityStatusChanges"))}
            />
          </div>
        </>
      )}
      {comparison.previousFinishedAt && (
        <p className="text-xs text-slate-500">
          {t("dashboard.previousScan")}: {when(comparison.previousFinishedAt)}
        </p>
      )}
    </div>
  );
}

function Distribution({ entries, total, testId }: { entries: BarEntry[]; total: number; testId: string }) {
  const { t, language } = useI18n();
  return (
    <div className="flex flex-col gap-3">
      <div data-testid={testId} className="flex h-3 w-full overflow-hidden rounded-full bg-slate-200">
        {barSegments(entries, total).map((segment) => (
          <Tooltip key={segment.key} content={`${t(segment.labelKey)}: ${formatInteger(segment.value)}`}>
            <span data-segment={segment.key} className={cn("h-full shrink-0", segment.colour)} style={{ width: `${segment.width}%` }} />
          </Tooltip>
        ))}
      </div>
      <ul className="flex flex-col gap-1.5">
        {entries.map((entry) => (
          <li key={entry.key} data-legend={entry.key} className="flex items-center gap-2 text-sm">
            <span aria-hidden="true" className={cn("h-2.5 w-2.5 rounded-full", entry.colour)} />
            <span className="flex flex-1 items-center gap-1 text-slate-700">
              {t(entry.labelKey)}
              {entry.hintKey && <Hint text={t(entry.hintKey)} />}
            </span>
            <span className="text-slate-500 tabular-nums" data-figure-share="">
              {distributionShare(entry.value, total, language)}
            </span>
            <span className="w-16 text-right font-medium text-slate-900 tabular-nums" data-figure-value="">
              {formatInteger(entry.value)}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}
