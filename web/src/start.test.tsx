import { act, screen, waitFor } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { startInterface } from "./start";

let root: Root | undefined;
let container: HTMLElement | undefined;

function start(search: string) {
  container = document.createElement("div");
  document.body.appendChild(container);
  const invoke = vi.fn(async () => ({ items: [], total: 0, tags: [] }));
  window.__VELDCRAWL__ = { invoke };
  act(() => {
    root = startInterface(container!, search);
  });
  return invoke;
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = undefined;
  container = undefined;
});

describe("startInterface", () => {
  it("marks the body for the splash window before the first drawing", () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    window.__VELDCRAWL__ = { invoke: vi.fn(async () => ({ items: [], total: 0, tags: [] })) };
    let early: Root | undefined;
    act(() => {
      early = startInterface(host, "?window=splashscreen");
      // Nothing is drawn until act() flushes, but the body already carries the class.
      expect(host.childElementCount).toBe(0);
      expect(document.body.classList.contains("splashscreen-body")).toBe(true);
    });
    expect(host.querySelector('[data-testid="splash-screen"]')).not.toBeNull();
    act(() => early?.unmount());
    host.remove();
  });

  it("shows the splash view and calls nothing for ?window=splashscreen", () => {
    const invoke = start("?window=splashscreen");
    expect(screen.getByTestId("splash-screen")).toBeTruthy();
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("applies the stored colours before drawing", () => {
    localStorage.setItem("veldcrawl-interface-colors:v1", JSON.stringify({ cyan: "#ff0000" }));
    start("?window=splashscreen");
    expect(document.documentElement.style.getPropertyValue("--palette-cyan-700")).toBe("255 0 0");
  });

  it.each(["", "?window=main", "?window=Splashscreen"])("shows the workspace for %j", async (search) => {
    const invoke = start(search);
    expect(document.body.classList.contains("splashscreen-body")).toBe(false);
    expect(screen.queryByTestId("splash-screen")).toBeNull();
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("list_projects", { query: { sortBy: "name", sortDirection: "asc" } }));
    expect(screen.getByRole("navigation")).toBeTruthy();
  });
});
