// The three tracks of a scan's progress: crawling, resource audit and final analysis.

import type { ScanSummary } from "../bridge/types";
import { crawlPhaseLabel, type Translate } from "./auditFormat";
import { formatInteger } from "./format";

export const SCAN_PHASES = ["crawling", "resource_audit", "final_analysis"] as const;
export type ScanPhase = (typeof SCAN_PHASES)[number];

export interface PhaseState {
  phase: ScanPhase;
  percent: number;
  label: string;
  value: string;
  isActive: boolean;
  isComplete: boolean;
}

function count(value: number | null | undefined): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function ratioPercent(done: number, total: number): number {
  return Math.min(100, Math.max(0, Math.round((done / total) * 100)));
}

function isRunning(summary: ScanSummary | null): boolean {
  return summary?.status === "running" || summary?.status === "pending";
}

function effectivePhase(summary: ScanSummary | null): string | null {
  if (!summary || !summary.phase || summary.phase === "idle") return null;
  if (isRunning(summary) && summary.phase === "resource_audit") {
    const total = count(summary.resourceProgress?.total);
    if (total > 0 && count(summary.resourceProgress?.checked) >= total) return "final_analysis";
  }
  return summary.phase;
}

export function scanPhaseStates(summary: ScanSummary | null, t: Translate): PhaseState[] {
  const effective = effectivePhase(summary);
  const effectiveIndex = SCAN_PHASES.indexOf(effective as ScanPhase);
  const crawled = count(summary?.totalCrawled);
  const discovered = count(summary?.totalDiscovered);
  const checked = count(summary?.resourceProgress?.checked);
  const resources = count(summary?.resourceProgress?.total);
  return SCAN_PHASES.map((phase, index) => {
    const isComplete = summary?.status === "completed" || (effectiveIndex >= 0 && effectiveIndex > index);
    const isActive = isRunning(summary) && effective === phase;
    let percent: number;
    if (isComplete) percent = 100;
    else if (!summary) percent = 0;
    else if (phase === "crawling") percent = discovered <= 0 ? (isActive ? 8 : 0) : ratioPercent(crawled, discovered);
    else if (phase === "resource_audit") percent = resources <= 0 ? (isActive ? 100 : 0) : ratioPercent(checked, resources);
    else percent = isActive ? 50 : 0;
    let value: string;
    if (phase === "crawling") value = `${formatInteger(crawled)} / ${formatInteger(discovered)}`;
    else if (phase === "resource_audit") value = `${formatInteger(checked)} / ${formatInteger(resources)}`;
    else value = isComplete ? "1 / 1" : isActive ? (t("progress.running") ?? "") : "0 / 1";
    return { phase, percent, label: crawlPhaseLabel(phase, t), value, isActive, isComplete };
  });
}

/** The active phase's percent; without one, 100 for a completed scan and 0 otherwise. */
export function activePhasePercent(summary: ScanSummary | null, t: Translate): number {
  const active = scanPhaseStates(summary, t).find((state) => state.isActive);
  if (active) return active.percent;
  return summary?.status === "completed" ? 100 : 0;
}
