// Hash routes of the workspace: the sidebar's entries, how a location hash reads as route
// state, and which page a route state shows.

import {
  Boxes,
  CirclePlay,
  CodeXml,
  FileArchive,
  FileCodeCorner,
  FileText,
  FolderKanban,
  FolderTree,
  Gauge,
  Image,
  Settings,
  Table2,
  TriangleAlert,
  type LucideIcon,
} from "lucide-react";

export interface NavigationItem {
  labelKey: string;
  path: string;
  icon: LucideIcon;
  children?: NavigationItem[];
}

export const navigationItems: readonly NavigationItem[] = [
  { labelKey: "nav.projects", path: "/projects", icon: FolderKanban },
  { labelKey: "nav.dashboard", path: "/dashboard", icon: Gauge },
  { labelKey: "nav.crawl", path: "/crawl", icon: CirclePlay },
  { labelKey: "nav.issues", path: "/issues", icon: TriangleAlert },
  { labelKey: "nav.structure", path: "/structure", icon: FolderTree },
  { labelKey: "nav.urlExplorer", path: "/urls", icon: Table2 },
  {
    labelKey: "nav.resources",
    path: "/resources",
    icon: Boxes,
    children: [
      { labelKey: "nav.resourcesOverview", path: "/resources", icon: Boxes },
      { labelKey: "nav.resourcesImages", path: "/resources/images", icon: Image },
      { labelKey: "nav.resourcesCss", path: "/resources/css", icon: FileCodeCorner },
      { labelKey: "nav.resourcesJavascript", path: "/resources/javascript", icon: CodeXml },
      { labelKey: "nav.resourcesDocuments", path: "/resources/documents", icon: FileText },
      { labelKey: "nav.resourcesOther", path: "/resources/other", icon: FileArchive },
    ],
  },
  { labelKey: "nav.reports", path: "/reports", icon: FileText },
  { labelKey: "nav.settings", path: "/settings", icon: Settings },
];

export const routePaths: readonly string[] = Array.from(
  new Set(navigationItems.flatMap((item) => [item.path, ...(item.children ?? []).map((child) => child.path)])),
);

export const NEW_PROJECT_PATH = "/projects/new";
const PROJECT_PREFIX = "#/projects/";

export interface RouteState {
  routePath: string;
  routeProjectId: string | null;
  projectSettingsOpen: boolean;
}

function projectIdOf(hash: string): string | null {
  if (hash === `#${NEW_PROJECT_PATH}` || !hash.startsWith(PROJECT_PREFIX)) return null;
  const piece = hash.slice(PROJECT_PREFIX.length).trim().split("/")[0];
  if (!piece) return null;
  try {
    return decodeURIComponent(piece);
  } catch {
    return piece;
  }
}

/** The route state that a location hash names; an unknown hash reads as the projects list. */
export function parseRoute(hash: string): RouteState {
  const routeProjectId = projectIdOf(hash);
  let routePath: string;
  if (hash === `#${NEW_PROJECT_PATH}`) routePath = NEW_PROJECT_PATH;
  else if (hash === "" || hash.startsWith(PROJECT_PREFIX)) routePath = "/projects";
  else if (routePaths.includes(hash.slice(1))) routePath = hash.slice(1);
  else routePath = "/projects";
  const projectSettingsOpen = hash.startsWith(PROJECT_PREFIX) && hash.endsWith("/settings") && routeProjectId !== null;
  return { routePath, routeProjectId, projectSettingsOpen };
}

/** The location hash of a project's overview or settings. */
export function projectHash(projectId: string, settings: boolean): string {
  return `${PROJECT_PREFIX}${encodeURIComponent(projectId)}${settings ? "/settings" : ""}`;
}

export type PageName =
  | "ProjectsPage"
  | "CreateProjectPage"
  | "ProjectDetailsPage"
  | "ProjectSettingsPage"
  | "DashboardPage"
  | "CrawlPage"
  | "IssuesPage"
  | "StructurePage"
  | "UrlExplorerPage"
  | "ResourcesPage"
  | "ReportsPage"
  | "SettingsPage";

export interface PageChoice {
  page: PageName;
  /** The project the page works on, for the project overview and settings. */
  projectId?: string;
}

/** The first rule that holds wins. */
export function choosePage(route: RouteState, activeProjectId: string): PageChoice {
  const { routePath, routeProjectId, projectSettingsOpen } = route;
  if (routePath === NEW_PROJECT_PATH) return { page: "CreateProjectPage" };
  if (routeProjectId !== null && projectSettingsOpen) return { page: "ProjectSettingsPage", projectId: routeProjectId };
  if (routeProjectId !== null) return { page: "ProjectDetailsPage", projectId: routeProjectId };
  if (routePath === "/projects") return { page: "ProjectsPage" };
  if (routePath === "/settings") return { page: "SettingsPage" };
  if (routePath === "/issues") return { page: "IssuesPage" };
  if (routePath === "/dashboard") return { page: "DashboardPage" };
  if (routePath === "/reports") return { page: "ReportsPage" };
  if (routePath.startsWith("/resources")) return { page: "ResourcesPage" };
  if (routePath === "/structure") return { page: "StructurePage" };
  if (routePath === "/crawl")
    return activeProjectId ? { page: "ProjectDetailsPage", projectId: activeProjectId } : { page: "CrawlPage" };
  if (routePath === "/urls") return { page: "UrlExplorerPage" };
  return { page: "ProjectsPage" };
}

/** The path the sidebar highlights. */
export function highlightedPath(route: RouteState): string {
  if (route.routeProjectId !== null) return "/crawl";
  if (route.routePath === NEW_PROJECT_PATH) return "/projects";
  return route.routePath;
}
