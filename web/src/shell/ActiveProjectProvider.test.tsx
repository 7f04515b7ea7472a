import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { ACTIVE_PROJECT_STORAGE_KEY, ActiveProjectProvider, useActiveProject } from "./ActiveProjectProvider";

const project = (id: string) => ({ id, name: `Project ${id}`, startUrl: `https://${id}.test/`, domain: `${id}.test` });

function mount() {
  return renderHook(() => useActiveProject(), { wrapper: ActiveProjectProvider });
}

describe("ActiveProjectProvider", () => {
  it("asks for the list with exactly {sortBy name, sortDirection asc} and keeps a listed stored id", async () => {
    localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "b");
    const bridge = installFakeBridge({ list_projects: () => ({ items: [project("a"), project("b")], total: 2, tags: [] }) });
    const { result } = mount();
    // Pages can use the stored project before the list arrives.
    expect(result.current.activeProjectId).toBe("b");
    expect(result.current.isLoading).toBe(true);
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(bridge.calls).toEqual([{ name: "list_projects", args: { query: { sortBy: "name", sortDirection: "asc" } } }]);
    expect(result.current.activeProject?.id).toBe("b");
    expect(result.current.projects.map((item) => item.id)).toEqual(["a", "b"]);
    expect(result.current.isRuntimeReady).toBe(true);
  });

  it("replaces a stored id that is no longer listed by the first listed id, and stores it", async () => {
    localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "gone");
    installFakeBridge({ list_projects: () => ({ items: [project("x"), project("y")], total: 2, tags: [] }) });
    const { result } = mount();
    await waitFor(() => expect(result.current.activeProjectId).toBe("x"));
    expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBe("x");
  });

  it("removes the stored key when no project is listed", async () => {
    localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "gone");
    installFakeBridge({ list_projects: () => ({ items: [], total: 0, tags: [] }) });
    const { result } = mount();
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.activeProjectId).toBe("");
    expect(result.current.activeProject).toBeNull();
    expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBeNull();
  });

  it("on a failure shows the text, empties the list and keeps the active project", async () => {
    localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "kept");
    installFakeBridge({
      list_projects: () => {
        throw "database is locked";
      },
    });
    const { result } = mount();
    await waitFor(() => expect(result.current.error).toBe("database is locked"));
    expect(result.current.projects).toEqual([]);
    expect(result.current.activeProjectId).toBe("kept");
    expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBe("kept");
  });

  it("setActiveProjectId stores the choice and removes the key for the empty text", async () => {
    installFakeBridge({ list_projects: () => ({ items: [project("a"), project("b")], total: 2, tags: [] }) });
    const { result } = mount();
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    act(() => result.current.setActiveProjectId("b"));
    expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBe("b");
    act(() => result.current.setActiveProjectId(""));
    expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBeNull();
  });

  it("treats storage that cannot be read as empty", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    installFakeBridge({ list_projects: () => ({ items: [project("a")], total: 1, tags: [] }) });
    const { result } = mount();
    expect(result.current.activeProjectId).toBe("");
    await waitFor(() => expect(result.current.activeProjectId).toBe("a"));
  });

  it("refuses to work outside the provider", () => {
    expect(() => renderHook(() => useActiveProject())).toThrow("useActiveProject must be used within ActiveProjectProvider");
  });
});
