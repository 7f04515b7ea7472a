import { describe, expect, it } from "vitest";
import type { ScanSummary } from "../bridge/types";
import { lookUp } from "../i18n/dictionaries";
import { activePhasePercent, scanPhaseStates } from "./scanPhases";

const t = (key: string) => lookUp("en", key);

function summary(fields: Partial<ScanSummary>): ScanSummary {
  return { status: "running", phase: "crawling", totalDiscovered: 0, totalCrawled: 0, resourceProgress: { total: 0, checked: 0 }, ...fields };
}

const brief = (s: ScanSummary | null) =>
  scanPhaseStates(s, t).map(({ percent, isActive, isComplete, value }) => ({ percent, isActive, isComplete, value }));

describe("scanPhaseStates", () => {
  it("a running resource audit with everything checked moves on to an active final analysis at 50 %", () => {
    const states = brief(summary({ phase: "resource_audit", totalDiscovered: 40, totalCrawled: 40, resourceProgress: { total: 20, checked: 20 } }));
    expect(states).toEqual([
      { percent: 100, isActive: false, isComplete: true, value: "40 / 40" },
      { percent: 100, isActive: false, isComplete: true, value: "20 / 20" },
      { percent: 50, isActive: true, isComplete: false, value: "Running" },
    ]);
  });

  it("a running crawl with nothing discovered shows 8 %", () => {
    expect(brief(summary({}))[0]).toEqual({ percent: 8, isActive: true, isComplete: false, value: "0 / 0" });
  });

  it("crawling progress is the rounded share of discovered URLs", () => {
    expect(brief(summary({ totalDiscovered: 3, totalCrawled: 2 }))[0].percent).toBe(67);
    expect(brief(summary({ totalDiscovered: 3, totalCrawled: 9 }))[0].percent).toBe(100);
  });

  it("a running resource audit without resources is full but still active", () => {
    const states = brief(summary({ phase: "resource_audit", totalDiscovered: 5, totalCrawled: 5 }));
    expect(states[1]).toEqual({ percent: 100, isActive: true, isComplete: false, value: "0 / 0" });
  });

  it("a completed scan fills all three tracks with 1 / 1 under the last", () => {
    const states = brief(summary({ status: "completed", phase: "final_analysis", totalDiscovered: 9, totalCrawled: 9 }));
    expect(states.map((state) => state.percent)).toEqual([100, 100, 100]);
    expect(states[2].value).toBe("1 / 1");
    expect(activePhasePercent(summary({ status: "completed", phase: "idle" }), t)).toBe(100);
  });

  it("no summary, or an idle one, shows empty tracks", () => {
    expect(brief(null).map((state) => state.percent)).toEqual([0, 0, 0]);
    expect(brief(null)[2].value).toBe("0 / 1");
    expect(activePhasePercent(null, t)).toBe(0);
    expect(brief(summary({ status: "paused", phase: "idle" })).some((state) => state.isActive)).toBe(false);
  });

  it("labels each track with its phase text", () => {
    expect(scanPhaseStates(null, t).map((state) => state.label)).toEqual(["Scanning pages", "Checking resources", "Final analysis"]);
  });
});
