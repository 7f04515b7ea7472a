// The crawl control surface in its empty state, shown for "/crawl" while no project is
// active: every place where a crawl's status, counters, issues and progress appear, empty,
// and a start button that stays disabled. It calls no command.

import { Activity, BarChart3, CircleAlert, Clock, FileSearch, Globe, Layers, Play, TriangleAlert, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { ScanPhaseProgressBar } from "../components/ScanPhaseProgressBar";
import { HeroSkeleton, PanelSkeleton, StatCardsSkeleton } from "../components/Skeleton";
import { cn } from "../components/cn";
import { useI18n } from "../i18n/I18nProvider";
import { formatInteger } from "../lib/format";
import { useActiveProject } from "../shell/ActiveProjectProvider";

export default function CrawlPage() {
  const { t } = useI18n();
  const tx = (key: string) => t(key) ?? "";
  const { isLoading } = useActiveProject();

  if (isLoading) {
    return (
      <div className="flex flex-col gap-6" data-testid="crawl-page-loading">
        <HeroSkeleton action />
        <StatCardsSkeleton count={4} />
        <PanelSkeleton rows={1} />
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-6" data-testid="crawl-page">
      <header className="flex flex-col gap-6 rounded-2xl bg-linear-to-br from-heroStart via-heroCrawl to-heroEnd p-6 text-white shadow-sm">
        <div className="flex flex-wrap items-start justify-between gap-4">
          <div>
            <div className="flex items-center gap-2">
              <Badge tone="muted">{t("projects.notScanned")}</Badge>
              <span className="text-xs font-semibold tracking-wide text-cyan-200 uppercase">{t("crawlPage.eyebrow")}</span>
            </div>
            <h1 className="mt-2 text-2xl font-semibold">{t("crawlPage.title")}</h1>
            <p className="mt-2 max-w-2xl text-sm text-white/75">{t("crawlPage.description")}</p>
          </div>
          <Button variant="secondary" disabled>
            <Play aria-hidden="true" className="h-4 w-4" />
            {t("common.startCrawl")}
          </Button>
        </div>
        <ScanPhaseProgressBar summary={null} t={t} variant="hero" />
      </header>

      <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
        <CounterCard label={tx("projectDetails.urlsCrawled")} icon={FileSearch} value={formatInteger(0)} />
        <CounterCard label={tx("projectDetails.urlsDiscovered")} icon={Globe} value={formatInteger(0)} />
        <CounterCard label={tx("projectDetails.crawlErrors")} icon={CircleAlert} value={formatInteger(0)} />
        <CounterCard label={tx("dashboard.latestScan")} icon={Clock} value={tx("dashboard.noScan")} small />
      </div>

      <div className="grid gap-4 lg:grid-cols-2">
        <section className="flex flex-col gap-4 rounded-2xl border border-slate-200 bg-panel p-5 shadow-sm">
          <div className="flex items-start justify-between gap-3">
            <div>
              <h2 className="text-base font-semibold text-slate-900">{t("crawlPage.liveIssues")}</h2>
              <p className="text-xs text-slate-500">{t("crawlPage.liveIssuesDescription")}</p>
            </div>
            <Badge tone="success">{formatInteger(0)}</Badge>
          </div>
          <div className="grid grid-cols-3 gap-3">
            <SeverityTile label={tx("common.critical")} className="border-red-200 bg-red-50 text-red-700" />
            <SeverityTile label={tx("common.warning")} className="border-amber-200 bg-amber-50 text-amber-700" />
            <SeverityTile label={tx("common.notice")} className="border-indigo-200 bg-indigo-50 text-indigo-700" />
          </div>
        </section>
        <section className="flex flex-col gap-3 rounded-2xl border border-slate-200 bg-panel p-5 shadow-sm">
          <h2 className="text-base font-semibold text-slate-900">{t("dashboard.indexability")}</h2>
          <div className="text-3xl font-semibold text-slate-900">—</div>
          <div className="text-xs text-slate-500">{t("summary.indexablePages")}</div>
          <div className="flex flex-col gap-1 text-sm text-slate-600">
            <span>{`${formatInteger(0)} ${tx("common.indexable").toLowerCase()}`}</span>
            <span>{`${formatInteger(0)} ${tx("common.noindex").toLowerCase()}`}</span>
          </div>
          <div className="h-1.5 rounded-full bg-slate-200" />
        </section>
      </div>

      <div className="grid gap-4 lg:grid-cols-3">
        <ListPanel icon={BarChart3} title={tx("crawlPage.httpStatus")} empty={tx("crawlPage.noStatusData")} />
        <ListPanel icon={TriangleAlert} title={tx("crawlPage.topIssues")} empty={tx("dashboard.noIssues")} />
        <ListPanel icon={Layers} title={tx("crawlPage.segments")} empty={tx("crawlPage.noSegmentData")} />
      </div>

      <section className="flex flex-col gap-2 rounded-2xl border border-slate-200 bg-panel p-5 shadow-sm">
        <div className="flex items-center justify-between gap-3">
          <h2 className="flex items-center gap-2 text-base font-semibold text-slate-900">
            <Activity aria-hidden="true" className="h-4 w-4 text-cyan-700" />
            {t("crawlPage.currentUrl")}
          </h2>
          <Badge tone="muted">{t("projects.notScanned")}</Badge>
        </div>
        <p className="text-sm text-slate-500">{t("crawlPage.noCurrentUrl")}</p>
      </section>
    </div>
  );
}

function CounterCard({ label, icon: Icon, value, small = false }: { label: string; icon: LucideIcon; value: string; small?: boolean }) {
  return (
    <div className="flex flex-col gap-2 rounded-xl border border-slate-200 bg-panel p-4 shadow-sm">
      <div className="flex items-center justify-between gap-2">
        <span className="text-xs font-medium tracking-wide text-slate-500 uppercase">{label}</span>
        <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-cyan-50 text-cyan-700">
          <Icon aria-hidden="true" className="h-4 w-4" />
        </span>
      </div>
      <span className={cn("font-semibold text-slate-900", small ? "text-sm" : "text-2xl")}>{value}</span>
    </div>
  );
}

function SeverityTile({ label, className }: { label: string; className: string }) {
  return (
    <div className={cn("flex flex-col gap-1 rounded-xl border p-3", className)}>
      <span className="text-xs font-medium">{label}</span>
      <span className="text-xl font-semibold">{formatInteger(0)}</span>
    </div>
  );
}

function ListPanel({ icon: Icon, title, empty }: { icon: LucideIcon; title: string; empty: string }): ReactNode {
  return (
    <section className="flex flex-col gap-3 rounded-2xl border border-slate-200 bg-panel p-5 shadow-sm">
      <div className="flex items-center justify-between gap-2">
        <h2 className="flex items-center gap-2 text-sm font-semibold text-slate-900">
          <Icon aria-hidden="true" className="h-4 w-4 text-cyan-700" />
          {title}
        </h2>
        <Badge tone="muted">{formatInteger(0)}</Badge>
      </div>
      <p className="text-sm text-slate-500">{empty}</p>
    </section>
  );
}
