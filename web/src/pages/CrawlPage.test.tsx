import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { deferred } from "../test/fakeBridge";
import { mountPage } from "../test/mountPage";
import CrawlPage from "./CrawlPage";

describe("CrawlPage", () => {
  it("shows placeholders while the projects load, then the empty surface with a disabled Start and no command of its own", async () => {
    const list = deferred<unknown>();
    const { names } = mountPage(<CrawlPage />, { list_projects: () => list.promise });
    expect(screen.getByTestId("crawl-page-loading")).toBeTruthy();
    list.resolve({ items: [], total: 0, tags: [] });
    await screen.findByTestId("crawl-page");
    const start = screen.getByRole("button", { name: "Start crawl" });
    expect(start.hasAttribute("disabled")).toBe(true);
    fireEvent.click(start);
    expect(screen.getByText("No URL is being processed right now.")).toBeTruthy();
    expect(screen.getByText("No completed scan yet.")).toBeTruthy();
    expect(document.querySelectorAll("[data-phase]")).toHaveLength(3);
    // The only command is the shell's own project list.
    expect(names()).toEqual(["list_projects"]);
  });
});
