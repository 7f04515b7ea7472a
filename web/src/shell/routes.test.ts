import { describe, expect, it } from "vitest";
import { choosePage, highlightedPath, parseRoute, projectHash, routePaths } from "./routes";

describe("reading the route from the hash", () => {
  it.each<[string, string, string | null, boolean]>([
    ["", "/projects", null, false],
    ["#/projects", "/projects", null, false],
    ["#/projects/", "/projects", null, false],
    ["#/projects/new", "/projects/new", null, false],
    ["#/projects/abc", "/projects", "abc", false],
    ["#/projects/a%20b", "/projects", "a b", false],
    ["#/projects/%E0%A4%A", "/projects", "%E0%A4%A", false],
    ["#/projects/abc/settings", "/projects", "abc", true],
    ["#/projects/abc/other", "/projects", "abc", false],
    ["#/projects/ abc", "/projects", "abc", false],
    ["#/projects/abc /settings", "/projects", "abc ", true],
    ["#/projects//settings", "/projects", null, false],
    ["#/dashboard", "/dashboard", null, false],
    ["#/resources/css", "/resources/css", null, false],
    ["#/resources/fonts", "/projects", null, false],
    ["#/nowhere", "/projects", null, false],
    ["#/URLS", "/projects", null, false],
  ])("%j", (hash, routePath, routeProjectId, projectSettingsOpen) => {
    expect(parseRoute(hash)).toEqual({ routePath, routeProjectId, projectSettingsOpen });
  });

  it("lists every entry and sub-entry once", () => {
    expect(routePaths).toEqual([
      "/projects", "/dashboard", "/crawl", "/issues", "/structure", "/urls", "/resources",
      "/resources/images", "/resources/css", "/resources/javascript", "/resources/documents", "/resources/other",
      "/reports", "/settings",
    ]);
  });

  it("writes project hashes URI-encoded", () => {
    expect(projectHash("a b", false)).toBe("#/projects/a%20b");
    expect(projectHash("a/b", true)).toBe("#/projects/a%2Fb/settings");
    expect(parseRoute(projectHash("a/b", true)).routeProjectId).toBe("a/b");
  });
});

describe("choosing the page and the highlighted entry", () => {
  it.each<[string, string, string, string | undefined, string]>([
    ["#/projects/new", "", "CreateProjectPage", undefined, "/projects"],
    ["#/projects/p1/settings", "", "ProjectSettingsPage", "p1", "/crawl"],
    ["#/projects/p1", "", "ProjectDetailsPage", "p1", "/crawl"],
    ["#/projects/", "", "ProjectsPage", undefined, "/projects"],
    ["#/nowhere", "", "ProjectsPage", undefined, "/projects"],
    ["#/settings", "", "SettingsPage", undefined, "/settings"],
    ["#/issues", "", "IssuesPage", undefined, "/issues"],
    ["#/dashboard", "", "DashboardPage", undefined, "/dashboard"],
    ["#/reports", "", "ReportsPage", undefined, "/reports"],
    ["#/resources/images", "", "ResourcesPage", undefined, "/resources/images"],
    ["#/structure", "", "StructurePage", undefined, "/structure"],
    ["#/crawl", "p9", "ProjectDetailsPage", "p9", "/crawl"],
    ["#/crawl", "", "CrawlPage", undefined, "/crawl"],
    ["#/urls", "", "UrlExplorerPage", undefined, "/urls"],
  ])("%j with active %j shows %s", (hash, active, page, projectId, highlighted) => {
    const route = parseRoute(hash);
    expect(choosePage(route, active)).toEqual(projectId === undefined ? { page } : { page, projectId });
    expect(highlightedPath(route)).toBe(highlighted);
  });
});
