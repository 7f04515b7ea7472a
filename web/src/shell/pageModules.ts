// Every page is a module of its own, loaded the first time it is shown.

import { lazy } from "react";

export const pageModules = {
  ProjectsPage: () => import("../pages/ProjectsPage"),
  CreateProjectPage: () => import("../pages/CreateProjectPage"),
  ProjectDetailsPage: () => import("../pages/ProjectDetailsPage"),
  ProjectSettingsPage: () => import("../pages/ProjectSettingsPage"),
  DashboardPage: () => import("../pages/DashboardPage"),
  CrawlPage: () => import("../pages/CrawlPage"),
  IssuesPage: () => import("../pages/IssuesPage"),
  StructurePage: () => import("../pages/StructurePage"),
  UrlExplorerPage: () => import("../pages/UrlExplorerPage"),
  ResourcesPage: () => import("../pages/ResourcesPage"),
  ReportsPage: () => import("../pages/ReportsPage"),
  SettingsPage: () => import("../pages/SettingsPage"),
};

export const ProjectsPage = lazy(pageModules.ProjectsPage);
export const CreateProjectPage = lazy(pageModules.CreateProjectPage);
export const ProjectDetailsPage = lazy(pageModules.ProjectDetailsPage);
export const ProjectSettingsPage = lazy(pageModules.ProjectSettingsPage);
export const DashboardPage = lazy(pageModules.DashboardPage);
export const CrawlPage = lazy(pageModules.CrawlPage);
export const IssuesPage = lazy(pageModules.IssuesPage);
export const StructurePage = lazy(pageModules.StructurePage);
export const UrlExplorerPage = lazy(pageModules.UrlExplorerPage);
export const ResourcesPage = lazy(pageModules.ResourcesPage);
export const ReportsPage = lazy(pageModules.ReportsPage);
export const SettingsPage = lazy(pageModules.SettingsPage);

/** How long after the workspace mounts the URL explorer and resources modules are fetched. */
export const PREFETCH_DELAY_MS = 800;

export function prefetchLaterPages(): Promise<unknown> {
  return Promise.all([pageModules.UrlExplorerPage(), pageModules.ResourcesPage()]);
}
