import { renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ACTIVE_PROJECT_STORAGE_KEY, ActiveProjectProvider, useActiveProject } from "./ActiveProjectProvider";

vi.mock("../window", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../window")>()),
  pageProtocol: () => "file:",
}));

describe("ActiveProjectProvider in a plain browser", () => {
  it("requests no list, marks the runtime missing and removes the stored project", async () => {
    localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "p1");
    const fetchSpy = vi.fn();
    vi.stubGlobal("fetch", fetchSpy);
    const { result } = renderHook(() => useActiveProject(), { wrapper: ActiveProjectProvider });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.isRuntimeReady).toBe(false);
    expect(result.current.projects).toEqual([]);
    expect(localStorage.getItem(ACTIVE_PROJECT_STORAGE_KEY)).toBeNull();
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});
