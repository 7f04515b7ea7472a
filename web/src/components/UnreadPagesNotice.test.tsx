import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n/I18nProvider";
import { formatInteger } from "../lib/format";
import { readUrlsRouteIntent } from "../lib/routeIntent";
import { mountPage } from "../test/mountPage";
import { UnreadPagesNotice } from "./UnreadPagesNotice";

const summary = {
  unreadPages: [
    { reason: "parse_failed", count: 1200 },
    { reason: "parse_time_limit", count: 3 },
  ],
};

describe("UnreadPagesNotice", () => {
  it("counts the pages by reason and hands each reason, or all of them, to the URL explorer", async () => {
    const open = vi.fn();
    mountPage(<UnreadPagesNotice summary={summary} projectId="p1" onOpenUrls={open} />);
    const notice = await screen.findByTestId("unread-pages");
    expect(screen.getByTestId("unread-pages-title").textContent).toBe(`Pages that could not be read: ${formatInteger(1203)}`);
    const failed = notice.querySelector('[data-reason="parse_failed"]') as HTMLElement;
    expect(within(failed).getByText("Pages that could not be parsed")).toBeTruthy();
    expect(failed.querySelector("[data-count]")?.textContent).toBe(formatInteger(1200));
    expect(within(notice.querySelector('[data-reason="parse_time_limit"]') as HTMLElement).getByText("Page parses past the time limit")).toBeTruthy();
    expect(notice.querySelector('[data-reason="parse_memory_limit"]')).toBeNull();

    fireEvent.click(notice.querySelector('button[data-unread-reason="parse_time_limit"]')!);
    expect(readUrlsRouteIntent()).toEqual({ projectId: "p1", parseSkipReason: "parse_time_limit" });
    fireEvent.click(screen.getByRole("button", { name: "Show all in URL Explorer" }));
    expect(readUrlsRouteIntent()).toEqual({ projectId: "p1", parseSkipReason: "any" });
    expect(open).toHaveBeenCalledTimes(2);
  });

  it.each<[string, unknown, string | null]>([
    ["every page read", { unreadPages: [] }, "p1"],
    ["a summary without the member", { status: "completed" }, "p1"],
    ["no summary", null, "p1"],
    ["no project", summary, null],
  ])("shows nothing for %s", async (_case, value, projectId) => {
    mountPage(
      <div data-testid="host">
        <UnreadPagesNotice summary={value} projectId={projectId} onOpenUrls={() => undefined} />
      </div>,
    );
    expect((await screen.findByTestId("host")).childElementCount).toBe(0);
  });

  it("speaks Russian in the default language", async () => {
    render(
      <I18nProvider>
        <UnreadPagesNotice summary={summary} projectId="p1" onOpenUrls={() => undefined} />
      </I18nProvider>,
    );
    expect((await screen.findByTestId("unread-pages-title")).textContent).toBe(
      `Страницы, которые не удалось прочитать: ${formatInteger(1203)}`,
    );
    expect(screen.getByText("Страницы, которые не удалось разобрать")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Показать все в обзоре URL" })).toBeTruthy();
  });
});
