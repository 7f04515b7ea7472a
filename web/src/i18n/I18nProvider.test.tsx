import { act, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { I18nProvider, LANGUAGE_STORAGE_KEY, useI18n } from "./I18nProvider";

function Probe() {
  const { language, setLanguage, t, coreText } = useI18n();
  return (
    <div>
      <span data-testid="language">{language}</span>
      <span data-testid="text">{t("nav.settings")}</span>
      <span data-testid="unknown">{t("nav.noSuchKey")}</span>
      <span data-testid="core">{coreText("Project not found")}</span>
      <button onClick={() => setLanguage("en")}>en</button>
    </div>
  );
}

describe("I18nProvider", () => {
  it("starts in Russian without a stored language and switches at once, storing the choice", () => {
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId("language").textContent).toBe("ru");
    expect(screen.getByTestId("text").textContent).toBe("Настройки");
    expect(document.documentElement.lang).toBe("ru");
    expect(screen.getByTestId("core").textContent).toBe("Проект не найден");
    act(() => screen.getByText("en").click());
    expect(screen.getByTestId("text").textContent).toBe("Settings");
    expect(document.documentElement.lang).toBe("en");
    expect(screen.getByTestId("core").textContent).toBe("Project not found");
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("en");
  });

  it.each([
    ["en", "en"],
    ["ru", "ru"],
    ["EN", "ru"],
    ["de", "ru"],
    [" en", "ru"],
  ])("a stored %j starts in %s and is left as stored", (stored, expected) => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId("language").textContent).toBe(expected);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(stored);
  });

  it("gives nothing for an unknown key: not the key, not the other language", () => {
    const { result } = renderHook(() => useI18n(), { wrapper: I18nProvider });
    expect(result.current.t("nav.noSuchKey")).toBeUndefined();
    expect(result.current.t("toString")).toBeUndefined();
    expect(screen.queryByText("nav.noSuchKey")).toBeNull();
  });

  it("refuses to work outside the provider", () => {
    expect(() => renderHook(() => useI18n())).toThrow("useI18n must be used within I18nProvider");
  });
});
