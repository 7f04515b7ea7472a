import { Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { PageSkeleton } from "../components/Skeleton";
import { useActiveProject } from "./ActiveProjectProvider";
import * as pages from "./pageModules";
import { PREFETCH_DELAY_MS, prefetchLaterPages } from "./pageModules";
import { choosePage, highlightedPath, parseRoute, projectHash, type RouteState } from "./routes";
import { WorkspaceLayout } from "./WorkspaceLayout";

function writeHash(hash: string): void {
  if (window.location.hash !== hash) window.location.hash = hash;
}

export function WorkspaceRouter() {
  const { activeProjectId, setActiveProjectId, projects, isLoading } = useActiveProject();
  // The address of a project makes it the active one only when it exists: visiting the address
  // of a deleted project keeps the active project the sidebar shows.
  const known = useRef({ projects, isLoading });
  known.current = { projects, isLoading };
  const adoptRouteProject = useCallback(
    (id: string | null) => {
      const { projects: list, isLoading: loading } = known.current;
      if (id === null || loading || !list.some((project) => project.id === id)) return;
      setActiveProjectId(id);
    },
    [setActiveProjectId],
  );
  const [route, setRoute] = useState<RouteState>(() => parseRoute(window.location.hash));

  useEffect(() => {
    if (window.location.hash === "") {
      // No new history entry and no change event.
      window.history.replaceState(window.history.state, "", "#/projects");
    }
    const onHashChange = () => {
      const next = parseRoute(window.location.hash);
      setRoute(next);
      adoptRouteProject(next.routeProjectId);
    };
    window.addEventListener("hashchange", onHashChange);
    return () => window.removeEventListener("hashchange", onHashChange);
  }, [adoptRouteProject]);

  useEffect(() => {
    adoptRouteProject(route.routeProjectId);
  }, [route.routeProjectId, projects, isLoading, adoptRouteProject]);

  useEffect(() => {
    const timer = window.setTimeout(() => void prefetchLaterPages().catch(() => undefined), PREFETCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, []);

  const go = useCallback((hash: string) => {
    setRoute(parseRoute(hash));
    writeHash(hash);
  }, []);
  const navigate = useCallback((path: string) => go(`#${path}`), [go]);
  const openProject = useCallback(
    (id: string, settings: boolean) => {
      setActiveProjectId(id);
      go(projectHash(id, settings));
    },
    [go, setActiveProjectId],
  );
  const openUrlOverview = useCallback(
    (id: string) => {
      setActiveProjectId(id);
      go("#/urls");
    },
    [go, setActiveProjectId],
  );
  const backToProjects = useCallback(() => go("#/projects"), [go]);

  const choice = choosePage(route, activeProjectId);
  let page: ReactNode;
  switch (choice.page) {
    case "CreateProjectPage":
      page = <pages.CreateProjectPage onBack={backToProjects} onCreated={(id) => openProject(id, false)} />;
      break;
    case "ProjectSettingsPage":
      page = <pages.ProjectSettingsPage key={choice.projectId} projectId={choice.projectId!} onBack={backToProjects} />;
      break;
    case "ProjectDetailsPage":
      page = (
        <pages.ProjectDetailsPage
          projectId={choice.projectId!}
          onBack={backToProjects}
          onOpenSettings={() => openProject(choice.projectId!, true)}
          onOpenReports={() => navigate("/reports")}
        />
      );
      break;
    case "ProjectsPage":
      page = (
        <pages.ProjectsPage
          onCreateProject={() => navigate("/projects/new")}
          onOpenProject={(id) => openProject(id, false)}
          onOpenSettings={(id) => openProject(id, true)}
          onOpenUrlOverview={openUrlOverview}
        />
      );
      break;
    case "ResourcesPage":
      page = <pages.ResourcesPage routePath={route.routePath} onNavigate={navigate} />;
      break;
    case "StructurePage":
      page = <pages.StructurePage onOpenUrl={() => undefined} />;
      break;
    default: {
      const Page = pages[choice.page];
      page = <Page />;
    }
  }

  return (
    <WorkspaceLayout highlightedPath={highlightedPath(route)} onNavigate={navigate} pageKey={`${choice.page}:${choice.projectId ?? ""}:${route.routePath}`}>
      <Suspense fallback={<PageSkeleton />}>
        <div data-page={choice.page} className="contents">
          {page}
        </div>
      </Suspense>
    </WorkspaceLayout>
  );
}
