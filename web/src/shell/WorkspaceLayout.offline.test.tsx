import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { InterfaceRoot } from "./InterfaceRoot";

vi.mock("../window", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../window")>()),
  pageProtocol: () => "file:",
}));

describe("the sidebar in a plain browser", () => {
  it("shows the desktop-shell notice and disables adding a project", async () => {
    window.history.replaceState(null, "", "/#/projects");
    render(<InterfaceRoot search="" />);
    await waitFor(() =>
      expect(screen.getByTestId("active-project-description").textContent).toBe(
        "Проекты можно создавать и хранить только в настольном приложении.",
      ),
    );
    expect(screen.getByRole("button", { name: "Добавить проект" }).hasAttribute("disabled")).toBe(true);
    // Pages still render.
    await waitFor(() => expect(document.querySelector('[data-page="ProjectsPage"] h1')?.textContent).toBe("Проекты"));
  });
});
