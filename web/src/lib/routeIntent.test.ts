import { describe, expect, it } from "vitest";
import { REPORTS_ROUTE_INTENT_KEY, consumeReportsRouteIntent, storeReportsRouteIntent } from "./routeIntent";

describe("reports route intent", () => {
  it("a stored intent is read once and then gone", () => {
    storeReportsRouteIntent({ projectId: "p1", source: "projectOverview" });
    expect(JSON.parse(sessionStorage.getItem(REPORTS_ROUTE_INTENT_KEY)!)).toEqual({ projectId: "p1", source: "projectOverview" });
    expect(consumeReportsRouteIntent()).toEqual({ projectId: "p1", source: "projectOverview" });
    expect(sessionStorage.getItem(REPORTS_ROUTE_INTENT_KEY)).toBeNull();
    expect(consumeReportsRouteIntent()).toBeNull();
  });

  it.each([
    ["another source", JSON.stringify({ projectId: "p1", source: "dashboard" })],
    ["no project id", JSON.stringify({ source: "projectOverview" })],
    ["an empty project id", JSON.stringify({ projectId: "", source: "projectOverview" })],
    ["a number as project id", JSON.stringify({ projectId: 7, source: "projectOverview" })],
    ["not JSON", "{projectId"],
    ["JSON null", "null"],
  ])("%s is removed and ignored", (_case, stored) => {
    sessionStorage.setItem(REPORTS_ROUTE_INTENT_KEY, stored);
    expect(consumeReportsRouteIntent()).toBeNull();
    expect(sessionStorage.getItem(REPORTS_ROUTE_INTENT_KEY)).toBeNull();
  });
});
