import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { I18nProvider } from "../../i18n/I18nProvider";
import { formatInteger } from "../../lib/format";
import { mountPage } from "../../test/mountPage";
import { UnreadLinksNotice, unreadLinkingPages } from "./UnreadLinksNotice";

describe("UnreadLinksNotice", () => {
  it("counts the pages left out and says PageRank is computed without their links", async () => {
    mountPage(<UnreadLinksNotice summary={{ eligiblePages: 10, deadEndPages: 0, unreadPages: 1500 }} />);
    expect((await screen.findByTestId("linking-unread-pages")).textContent).toBe(
      `Pages that could not be read: ${formatInteger(1500)}. Their links are unknown, so these pages are left out of the linking figures.`,
    );
    expect(screen.getByTestId("linking-unread-pagerank").textContent).toBe(
      "PageRank is computed without the links on the pages that could not be read.",
    );
  });

  it("speaks Russian in the default language", async () => {
    render(
      <I18nProvider>
        <UnreadLinksNotice summary={{ unreadPages: 5 }} />
      </I18nProvider>,
    );
    expect((await screen.findByTestId("linking-unread-pages")).textContent).toBe(
      "Страницы, которые не удалось прочитать: 5. Их ссылки неизвестны, поэтому эти страницы не учтены в показателях перелинковки.",
    );
    expect(screen.getByTestId("linking-unread-pagerank").textContent).toBe("PageRank рассчитан без ссылок со страниц, которые не удалось прочитать.");
  });

  it.each<[string, unknown]>([
    ["every page read", { unreadPages: 0 }],
    ["a summary from before the count", { eligiblePages: 4 }],
    ["a count that is no whole number", { unreadPages: 2.5 }],
    ["a negative count", { unreadPages: -3 }],
    ["a count as text", { unreadPages: "5" }],
    ["no summary", null],
  ])("shows nothing for %s", async (_case, summary) => {
    expect(unreadLinkingPages(summary)).toBe(0);
    mountPage(
      <div data-testid="host">
        <UnreadLinksNotice summary={summary} />
      </div>,
    );
    expect((await screen.findByTestId("host")).childElementCount).toBe(0);
  });
});
