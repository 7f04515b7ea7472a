import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n/I18nProvider";
import { COLORS_STORAGE_KEY } from "../theme/colors";
import SettingsPage from "./SettingsPage";

function mount() {
  render(
    <I18nProvider>
      <SettingsPage />
    </I18nProvider>,
  );
}

const themeButton = (id: string) => document.querySelector(`[data-theme="${id}"]`) as HTMLButtonElement;
const saveButton = () => screen.getByRole("button", { name: "Сохранить настройки интерфейса" });
const rootProperties = () =>
  Array.from(document.documentElement.style).filter((name) => name.startsWith("--palette-") || name.startsWith("--ui-"));

describe("SettingsPage", () => {
  it("a fresh interface shows the original scheme and cannot save without changes", () => {
    mount();
    expect(screen.getByTestId("detected-theme").textContent).toBe("Исходная схема");
    expect(saveButton().hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("status").textContent).toBe("");
  });

  it("choosing ocean marks it pressed and named, applies nothing before Save, and stores it on Save", () => {
    mount();
    fireEvent.click(themeButton("ocean"));
    expect(themeButton("ocean").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("detected-theme").textContent).toBe("Океан");
    expect(screen.getByRole("status").textContent).toBe("Есть несохраненные изменения");
    expect(rootProperties()).toEqual([]);
    fireEvent.click(saveButton());
    expect(screen.getByRole("status").textContent).toBe("Настройки интерфейса сохранены");
    expect(document.documentElement.style.getPropertyValue("--palette-slate-900")).toBe("20 44 70");
    expect(JSON.parse(localStorage.getItem(COLORS_STORAGE_KEY)!).slate900).toBe("#142c46");
  });

  it("saving the default scheme sets no palette or surface property", () => {
    mount();
    fireEvent.click(themeButton("graphite"));
    fireEvent.click(saveButton());
    expect(rootProperties().length).toBeGreaterThan(0);
    fireEvent.click(screen.getByRole("button", { name: "Вернуть цвета по умолчанию" }));
    fireEvent.click(saveButton());
    expect(rootProperties()).toEqual([]);
  });

  it("a changed base colour makes the scheme custom", () => {
    mount();
    // The base palettes in order: slate, then cyan (the accent).
    const accent = document.querySelectorAll<HTMLInputElement>('input[type="color"]')[1];
    expect(accent.labels?.[0]?.textContent).toBe("Акцент · активные элементы");
    fireEvent.input(accent, { target: { value: "#ff0000" } });
    expect(screen.getByTestId("detected-theme").textContent).toBe("Своя схема");
    expect(accent.value).toBe("#ff0000");
    expect(accent.closest(".rounded-lg")?.querySelector("[data-color-value]")?.textContent).toBe("#FF0000");
  });
});
