import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";

function renderWithShell(invoke: (name: string, args: object) => Promise<unknown>) {
  const spy = vi.fn(invoke);
  window.__VELDCRAWL__ = { invoke: spy };
  render(<App />);
  return spy;
}

describe("App placeholder workspace", () => {
  it("asks the core for the project list once and shows how many there are", async () => {
    const invoke = renderWithShell(async () => ({ items: [{ id: "a" }, { id: "b" }, { id: "c" }], total: 3, tags: [] }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Veldcrawl");
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Projects: 3"));
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("list_projects", { query: {} });
  });

  it("shows the core's error text as it stands", async () => {
    renderWithShell(() => Promise.reject("unknown command: list_projects"));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("unknown command: list_projects"));
    expect(screen.getByRole("status").dataset.state).toBe("error");
  });

  it("shows the message of an error object", async () => {
    renderWithShell(() => Promise.reject(new Error("Veldcrawl bridge is not available")));
    await waitFor(() =>
      expect(screen.getByRole("status").textContent).toBe("Veldcrawl bridge is not available"),
    );
  });

  it("does not count a reply that is not a project list", async () => {
    renderWithShell(async () => [{ id: "a" }]);
    await waitFor(() => expect(screen.getByRole("status").dataset.state).toBe("unexpected"));
    expect(screen.getByRole("status").textContent).not.toMatch(/Projects:/);
  });

  it("drops a reply that arrives after the workspace has gone", async () => {
    let answer: (value: unknown) => void = () => {};
    const invoke = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    window.__VELDCRAWL__ = { invoke };
    const errors = vi.spyOn(console, "error");
    const { unmount } = render(<App />);
    expect(screen.getByRole("status").dataset.state).toBe("checking");
    unmount();
    answer([]);
    await Promise.resolve();
    expect(errors).not.toHaveBeenCalled();
  });
});
