import { useMemo, useState } from "react";
import { Button, SettingsNavButton } from "../components/Button";
import { ColorInput } from "../components/ColorInput";
import { SelectField } from "../components/SelectField";
import { cn } from "../components/cn";
import type { Language } from "../i18n/dictionaries";
import { useI18n } from "../i18n/I18nProvider";
import {
  COLOR_THEME_PRESETS,
  PALETTE_FAMILIES,
  SHADES,
  SURFACE_TOKENS,
  applyInterfaceColors,
  detectColorTheme,
  loadInterfaceColors,
  saveInterfaceColors,
  setPaletteBaseColor,
  DEFAULT_COLOR_SCHEME,
  type ColorScheme,
} from "../theme/colors";

const FAMILY_LABEL_KEYS: Record<string, string> = {
  slate: "settingsPage.colorNeutral",
  cyan: "settingsPage.colorAccent",
  teal: "settingsPage.colorBrand",
  emerald: "settingsPage.colorSuccess",
  amber: "settingsPage.colorWarning",
  red: "settingsPage.colorDanger",
  sky: "settingsPage.colorSky",
  indigo: "settingsPage.colorIndigo",
  violet: "settingsPage.colorViolet",
  rose: "settingsPage.colorRose",
  fuchsia: "settingsPage.colorFuchsia",
  green: "settingsPage.colorGreen",
};

// Written the same in both languages.
const LANGUAGE_OPTIONS = [
  { value: "ru", label: "Русский" },
  { value: "en", label: "English" },
];

type Status = "none" | "saved" | "error";

export default function SettingsPage() {
  const { language, setLanguage, t } = useI18n();
  const tx = (key: string) => t(key) ?? "";
  const [chosenLanguage, setChosenLanguage] = useState<Language>(language);
  const [edited, setEdited] = useState<ColorScheme>(loadInterfaceColors);
  const [saved, setSaved] = useState<ColorScheme>(() => edited);
  const [status, setStatus] = useState<Status>("none");
  // The 132 shade fields are drawn only while their disclosure is open.
  const [shadesOpen, setShadesOpen] = useState(false);

  const theme = useMemo(() => detectColorTheme(edited), [edited]);
  const themeName =
    theme === "default"
      ? tx("settingsPage.themeDefault")
      : theme === "custom"
        ? tx("settingsPage.themeCustom")
        : tx(COLOR_THEME_PRESETS.find((preset) => preset.id === theme)!.labelKey);
  const unsaved = chosenLanguage !== language || JSON.stringify(edited) !== JSON.stringify(saved);

  const edit = (next: ColorScheme) => {
    setEdited(next);
    setStatus("none");
  };
  const setColor = (name: string, color: string) => edit({ ...edited, [name]: color.toLowerCase() });

  const save = () => {
    try {
      saveInterfaceColors(edited);
    } catch {
      setStatus("error");
      return;
    }
    setLanguage(chosenLanguage);
    applyInterfaceColors(edited);
    setSaved(edited);
    setStatus("saved");
  };

  return (
    <div className="flex flex-col gap-6">
      <header className="rounded-2xl bg-linear-to-r from-heroStart via-heroProject to-heroEnd p-6 text-white shadow-sm">
        <p className="text-xs font-semibold tracking-wide text-cyan-200 uppercase">{t("settingsPage.eyebrow")}</p>
        <h1 className="mt-1 text-2xl font-semibold">{t("settingsPage.title")}</h1>
        <p className="mt-2 text-sm text-white/75">{t("settingsPage.description")}</p>
      </header>
      <div className="grid gap-6 lg:grid-cols-[220px_1fr]">
        <div role="tablist" aria-orientation="vertical" aria-label={tx("settingsPage.title")} className="flex flex-col gap-1">
          <SettingsNavButton role="tab" aria-selected="true" active>
            {t("settingsPage.interfaceTitle")}
          </SettingsNavButton>
        </div>
        <section role="tabpanel" className="flex flex-col gap-6 rounded-2xl border border-slate-200 bg-panel p-6 shadow-sm">
          <h2 className="text-lg font-semibold text-slate-900">{t("settingsPage.interfaceTitle")}</h2>
          <SelectField
            className="max-w-xs"
            label={tx("settingsPage.languageSelect")}
            options={LANGUAGE_OPTIONS}
            value={chosenLanguage}
            onValueChange={(value) => {
              setChosenLanguage(value === "en" ? "en" : "ru");
              setStatus("none");
            }}
          />
          <div>
            <h3 className="text-base font-semibold text-slate-900">{t("settingsPage.colorsTitle")}</h3>
            <p className="mt-1 text-sm text-slate-500">{t("settingsPage.colorsDescription")}</p>
          </div>
          <div className="flex flex-col gap-3">
            <div className="flex items-center justify-between">
              <h4 className="text-sm font-semibold text-slate-800">{t("settingsPage.themesTitle")}</h4>
              <span className="text-sm text-slate-500" data-testid="detected-theme">
                {themeName}
              </span>
            </div>
            <div className="grid grid-cols-2 gap-2 md:grid-cols-3">
              {COLOR_THEME_PRESETS.map((preset) => (
                <Button
                  key={preset.id}
                  variant="outline"
                  aria-pressed={theme === preset.id}
                  data-theme={preset.id}
                  className={cn("justify-start", theme === preset.id && "border-cyan-700 ring-1 ring-cyan-700")}
                  onClick={() => edit({ ...preset.scheme })}
                >
                  <span className="flex -space-x-1" aria-hidden="true">
                    {["slate900", "cyan700", "teal700"].map((name) => (
                      <span
                        key={name}
                        className="h-4 w-4 rounded-full border border-white"
                        style={{ backgroundColor: preset.scheme[name] }}
                      />
                    ))}
                  </span>
                  {t(preset.labelKey)}
                </Button>
              ))}
            </div>
          </div>
          <div className="flex flex-col gap-3">
            <h4 className="text-sm font-semibold text-slate-800">{t("settingsPage.baseColorsTitle")}</h4>
            <div className="grid gap-3 md:grid-cols-2 xl:grid-cols-3">
              {PALETTE_FAMILIES.map((family) => (
                <ColorInput
                  key={family.name}
                  label={tx(FAMILY_LABEL_KEYS[family.name])}
                  value={edited[family.name]}
                  onChange={(color) => edit(setPaletteBaseColor(edited, family.name, color))}
                />
              ))}
            </div>
          </div>
          <details open className="rounded-xl border border-slate-200 p-4">
            <summary className="cursor-pointer text-sm font-semibold text-slate-800">{t("settingsPage.surfacesTitle")}</summary>
            <div className="mt-3 grid gap-3 md:grid-cols-2 xl:grid-cols-3">
              {SURFACE_TOKENS.map((token) => (
                <ColorInput
                  key={token.name}
                  label={tx(token.labelKey)}
                  value={edited[token.name]}
                  onChange={(color) => setColor(token.name, color)}
                />
              ))}
            </div>
          </details>
          <details
            className="rounded-xl border border-slate-200 p-4"
            onToggle={(event) => setShadesOpen(event.currentTarget.open)}
          >
            <summary className="cursor-pointer text-sm font-semibold text-slate-800">{t("settingsPage.shadesTitle")}</summary>
            <p className="mt-2 text-sm text-slate-500">{t("settingsPage.shadesDescription")}</p>
            {shadesOpen && (
            <div className="mt-3 flex flex-col gap-2">
              {PALETTE_FAMILIES.map((family) => (
                <details key={family.name} className="rounded-lg border border-slate-100 p-3">
                  <summary className="cursor-pointer text-sm text-slate-700">{t(FAMILY_LABEL_KEYS[family.name])}</summary>
                  <div className="mt-3 grid gap-3 md:grid-cols-2 xl:grid-cols-3">
                    {SHADES.map((shade) => (
                      <ColorInput
                        key={shade}
                        label={`${family.name} ${shade}`}
                        value={edited[`${family.name}${shade}`]}
                        onChange={(color) => setColor(`${family.name}${shade}`, color)}
                      />
                    ))}
                  </div>
                </details>
              ))}
            </div>
            )}
          </details>
          <div>
            <Button variant="outline" onClick={() => edit({ ...DEFAULT_COLOR_SCHEME })}>
              {t("settingsPage.resetColors")}
            </Button>
          </div>
          <footer className="flex items-center gap-4 border-t border-slate-100 pt-4">
            <Button disabled={!unsaved} onClick={save}>
              {t("settingsPage.saveInterface")}
            </Button>
            <span
              role="status"
              className={cn("text-sm", status === "error" ? "text-red-600" : "text-slate-500")}
            >
              {status === "error"
                ? t("settingsPage.saveError")
                : status === "saved"
                  ? t("settingsPage.interfaceSaved")
                  : unsaved
                    ? t("settingsPage.unsaved")
                    : null}
            </span>
          </footer>
        </section>
      </div>
    </div>
  );
}
