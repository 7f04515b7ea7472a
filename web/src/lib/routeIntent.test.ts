import { describe, expect, it } from "vitest";
import {
  REPORTS_ROUTE_INTENT_KEY,
  URLS_ROUTE_INTENT_KEY,
  consumeReportsRouteIntent,
  readUrlsRouteIntent,
  removeUrlsRouteIntent,
  storeReportsRouteIntent,
  storeUrlsRouteIntent,
} from "./routeIntent";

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

describe("the URL explorer hand-over", () => {
  it("is read as stored until it is removed", () => {
    storeUrlsRouteIntent({ projectId: "p1", parseSkipReason: "parse_time_limit" });
    expect(readUrlsRouteIntent()).toEqual({ projectId: "p1", parseSkipReason: "parse_time_limit" });
    expect(readUrlsRouteIntent()).toEqual({ projectId: "p1", parseSkipReason: "parse_time_limit" });
    removeUrlsRouteIntent();
    expect(sessionStorage.getItem(URLS_ROUTE_INTENT_KEY)).toBeNull();
    expect(readUrlsRouteIntent()).toBeNull();
    storeUrlsRouteIntent({ projectId: "p2", parseSkipReason: "any" });
    expect(readUrlsRouteIntent()).toEqual({ projectId: "p2", parseSkipReason: "any" });
  });

  it.each([
    ["an unknown reason", JSON.stringify({ projectId: "p1", parseSkipReason: "parse_refused" })],
    ["the explorer's no-filter value", JSON.stringify({ projectId: "p1", parseSkipReason: "all" })],
    ["no reason", JSON.stringify({ projectId: "p1" })],
    ["an empty project id", JSON.stringify({ projectId: "", parseSkipReason: "any" })],
    ["a number as project id", JSON.stringify({ projectId: 1, parseSkipReason: "any" })],
    ["not JSON", "{projectId"],
    ["JSON null", "null"],
  ])("%s is ignored", (_case, stored) => {
    sessionStorage.setItem(URLS_ROUTE_INTENT_KEY, stored);
    expect(readUrlsRouteIntent()).toBeNull();
  });
});
