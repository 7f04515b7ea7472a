import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { listProjects } from "../bridge/commands";
import { errorText, isDesktopShell } from "../bridge/invoke";
import type { Project } from "../bridge/types";
import { readStored, removeStored, writeStored } from "../lib/storage";

export const ACTIVE_PROJECT_STORAGE_KEY = "marrowfieldActiveProjectId:v1";

export interface ActiveProjectValue {
  projects: Project[];
  activeProjectId: string;
  activeProject: Project | null;
  isLoading: boolean;
  isRuntimeReady: boolean;
  error: string | null;
  refreshProjects: () => Promise<Project[]>;
  replaceProject: (project: Project) => void;
  setActiveProjectId: (id: string) => void;
}

const ActiveProjectContext = createContext<ActiveProjectValue | null>(null);

function storeActiveId(id: string): void {
  if (id) writeStored(ACTIVE_PROJECT_STORAGE_KEY, id);
  else removeStored(ACTIVE_PROJECT_STORAGE_KEY);
}

export function ActiveProjectProvider({ children }: { children: ReactNode }) {
  const [projects, setProjects] = useState<Project[]>([]);
  const [activeProjectId, setActiveId] = useState<string>(() => readStored(ACTIVE_PROJECT_STORAGE_KEY) ?? "");
  const [isLoading, setIsLoading] = useState(true);
  const [isRuntimeReady, setIsRuntimeReady] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const activeRef = useRef(activeProjectId);

  const setActiveProjectId = useCallback((id: string) => {
    activeRef.current = id;
    setActiveId(id);
    storeActiveId(id);
  }, []);

  const refreshProjects = useCallback(async (): Promise<Project[]> => {
    setIsLoading(true);
    setError(null);
    try {
      if (!(await isDesktopShell())) {
        setIsRuntimeReady(false);
        setProjects([]);
        setActiveProjectId("");
        return [];
      }
      setIsRuntimeReady(true);
      const reply = await listProjects({ sortBy: "name", sortDirection: "asc" });
      const items = Array.isArray(reply?.items) ? reply.items : [];
      setProjects(items);
      const wanted = activeRef.current || readStored(ACTIVE_PROJECT_STORAGE_KEY) || "";
      const chosen = items.some((project) => project.id === wanted) ? wanted : (items[0]?.id ?? "");
      setActiveProjectId(chosen);
      return items;
    } catch (reason) {
      // The last list stays on screen beside the failure.
      setError(errorText(reason));
      return [];
    } finally {
      setIsLoading(false);
    }
  }, [setActiveProjectId]);

  useEffect(() => {
    void refreshProjects();
  }, [refreshProjects]);

  // A page that has read a project again (its score or status changed with a crawl) hands the
  // record over, so every page shows it without reading the whole list again.
  const replaceProject = useCallback((project: Project) => {
    setProjects((current) => (current.some((item) => item.id === project.id) ? current.map((item) => (item.id === project.id ? { ...item, ...project } : item)) : current));
  }, []);

  const value = useMemo<ActiveProjectValue>(
    () => ({
      projects,
      activeProjectId,
      activeProject: projects.find((project) => project.id === activeProjectId) ?? null,
      isLoading,
      isRuntimeReady,
      error,
      refreshProjects,
      replaceProject,
      setActiveProjectId,
    }),
    [projects, activeProjectId, isLoading, isRuntimeReady, error, refreshProjects, replaceProject, setActiveProjectId],
  );
  return <ActiveProjectContext.Provider value={value}>{children}</ActiveProjectContext.Provider>;
}

export function useActiveProject(): ActiveProjectValue {
  const value = useContext(ActiveProjectContext);
  if (!value) throw new Error("useActiveProject must be used within ActiveProjectProvider");
  return value;
}
