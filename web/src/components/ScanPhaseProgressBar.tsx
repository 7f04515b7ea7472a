import type { ScanSummary } from "../bridge/types";
import type { Translate } from "../lib/auditFormat";
import { scanPhaseStates } from "../lib/scanPhases";
import { cn } from "./cn";

export { activePhasePercent, scanPhaseStates } from "../lib/scanPhases";
export { CirclePause, ListChecks } from "lucide-react";

export interface ScanPhaseProgressBarProps {
  summary: ScanSummary | null;
  t: Translate;
  variant?: "light" | "hero";
}

/** Three tracks, one per scan phase, with each phase's label and count line under it. */
export function ScanPhaseProgressBar({ summary, t, variant = "light" }: ScanPhaseProgressBarProps) {
  const states = scanPhaseStates(summary, t);
  const mean = Math.round(states.reduce((sum, state) => sum + state.percent, 0) / states.length);
  const hero = variant === "hero";
  return (
    <div className="flex flex-col gap-2">
      <span className="sr-only">{`${mean}%`}</span>
      <div className="grid grid-cols-3 gap-2" aria-hidden="true">
        {states.map((state) => {
          const drawn = state.isActive && state.percent === 0 ? 8 : state.percent;
          return (
            <div
              key={state.phase}
              data-phase={state.phase}
              data-active={state.isActive}
              data-complete={state.isComplete}
              data-percent={state.percent}
              className={cn("relative h-1.5 overflow-hidden rounded-full", hero ? "bg-white/15" : "bg-slate-200")}
            >
              <div
                className={cn(
                  "h-full rounded-full transition-[width] duration-500",
                  state.isComplete ? "bg-emerald-500" : state.isActive ? "bg-cyan-500" : hero ? "bg-white/30" : "bg-slate-300",
                )}
                style={{ width: `${drawn}%` }}
              />
              {state.isActive && !state.isComplete && drawn < 100 && (
                <div className="absolute inset-y-0 right-0 overflow-hidden" style={{ left: `${drawn}%` }}>
                  <div className="phase-sweep h-full w-1/3 bg-white/40" />
                </div>
              )}
            </div>
          );
        })}
      </div>
      <div className="grid grid-cols-3 gap-2">
        {states.map((state) => (
          <div
            key={state.phase}
            className={cn(
              "flex items-center justify-between gap-2 text-[11px] leading-none",
              hero ? (state.isActive ? "text-white" : "text-white/60") : state.isActive ? "font-semibold text-slate-800" : "text-slate-500",
            )}
          >
            <span className="truncate">{state.label}</span>
            <span className="shrink-0">{state.value}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
