import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { readUrlsRouteIntent } from "../lib/routeIntent";
import { ACTIVE_PROJECT_STORAGE_KEY } from "../shell/ActiveProjectProvider";
import { mountPage } from "../test/mountPage";
import DashboardPage from "./DashboardPage";

const PROJECT = { id: "p1", name: "Site", startUrl: "https://site.test/", domain: "site.test", healthScore: 90 };

function mount(summary: Record<string, unknown>) {
  localStorage.setItem(ACTIVE_PROJECT_STORAGE_KEY, "p1");
  return mountPage(<DashboardPage />, {
    list_projects: () => ({ items: [PROJECT], total: 1, tags: [] }),
    get_scan_summary: () => ({ id: "s1", projectId: "p1", status: "completed", totalCrawled: 40, totalDiscovered: 40, ...summary }),
  });
}

describe("DashboardPage", () => {
  it("shows how many pages of the scan could not be read, by reason, and opens the URL explorer on them", async () => {
    mount({
      unreadPages: [
        { reason: "parse_failed", count: 2 },
        { reason: "parse_memory_limit", count: 1 },
      ],
    });
    expect((await screen.findByTestId("unread-pages-title")).textContent).toBe("Pages that could not be read: 3");
    const notice = screen.getByTestId("unread-pages");
    expect(notice.querySelector('[data-reason="parse_failed"]')?.textContent).toContain("Pages that could not be parsed");
    expect(notice.querySelector('[data-reason="parse_memory_limit"]')?.textContent).toContain("Page parses past the memory limit");
    fireEvent.click(screen.getByRole("button", { name: "Show all in URL Explorer" }));
    expect(readUrlsRouteIntent()).toEqual({ projectId: "p1", parseSkipReason: "any" });
    expect(window.location.hash).toBe("#/urls");
  });

  it("says nothing of unread pages when every page was read", async () => {
    mount({ unreadPages: [] });
    await screen.findByTestId("dashboard-page");
    expect(screen.queryByTestId("unread-pages")).toBeNull();
  });
});
