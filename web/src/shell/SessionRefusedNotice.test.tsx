import { act, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { invokeCommand, isSessionRefused } from "../bridge/invoke";
import { LANGUAGE_STORAGE_KEY } from "../i18n/I18nProvider";
import { InterfaceRoot } from "./InterfaceRoot";

// The test page is served from http://localhost:3000, as the loopback host serves it; the host
// refuses every call, as it does for a page without the running program's session cookie.
function refuseEveryCall() {
  const refused = () =>
    new Response(JSON.stringify({ error: "The loopback token is missing or wrong." }), {
      status: 401,
      statusText: "Unauthorized",
      headers: { "Content-Type": "application/json" },
    });
  vi.stubGlobal("fetch", vi.fn(async () => refused()));
}

// Each test starts with a session the host accepted, whatever the one before left.
beforeEach(async () => {
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ ok: null }), { status: 200 })));
  await invokeCommand("get_export_catalog");
  expect(isSessionRefused()).toBe(false);
});

async function shownNotice() {
  const notice = await screen.findByTestId("session-refused");
  expect(notice.getAttribute("role")).toBe("alertdialog");
  return notice;
}

describe("the notice of a refused session", () => {
  it.each([
    [
      "ru",
      undefined,
      "Программа не приняла сеанс этой страницы",
      "Откройте в этом браузере адрес, который программа вывела при запуске: строку «serving http://localhost:3000/?token=…».",
      "Программа не приняла сеанс этой страницы: откройте адрес, который она вывела при запуске.",
    ],
    [
      "en",
      "en",
      "The program did not accept this page's session",
      "In this browser, open the address the program printed when it started: the line “serving http://localhost:3000/?token=…”.",
      "The program did not accept this page's session: open the address it printed when it started.",
    ],
  ] as const)("says in %s what happened and which address to open", async (_language, stored, title, action, sidebarLine) => {
    if (stored) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    window.history.replaceState(null, "", "/#/projects");
    refuseEveryCall();
    render(<InterfaceRoot search="" />);

    const notice = await shownNotice();
    expect(within(notice).getByRole("heading", { name: title })).toBeTruthy();
    expect(within(notice).getByText(action)).toBeTruthy();
    expect(notice.textContent).not.toMatch(/HTTP|401|Unauthorized|token is missing/);
    // The sidebar's failed project list says it in the same words, not in the host's.
    await waitFor(() => expect(screen.getByTestId("active-project-description").textContent).toBe(sidebarLine));
  });

  it("stays through Escape and goes once a call is answered again", async () => {
    window.history.replaceState(null, "", "/#/projects");
    refuseEveryCall();
    render(<InterfaceRoot search="" />);
    const notice = await shownNotice();
    act(() => {
      notice.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(screen.getByTestId("session-refused")).toBe(notice);

    // The printed address was opened in another tab: the cookie is there for this one too.
    vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ ok: null }), { status: 200 })));
    await act(async () => {
      await invokeCommand("get_export_catalog");
    });
    expect(isSessionRefused()).toBe(false);
    await waitFor(() => expect(screen.queryByTestId("session-refused")).toBeNull());
  });
});
