// The one form for a project's name, start URL, tags (on creation) and complete crawl
// settings, in five sections with a section navigator. The form checks nothing itself beyond
// enabling Save: the core judges every value and its message is shown as it comes.

import { CircleHelp, Globe, Layers, Route, SlidersHorizontal, Network } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState, type ChangeEvent, type KeyboardEvent, type ReactNode } from "react";
import { createProject, updateProjectScanConfig } from "../bridge/commands";
import { errorText } from "../bridge/invoke";
import { NUMBER_FIELDS, fieldOfCoreError, nameError, numberInRange, startUrlError, tagsError } from "../lib/projectFormChecks";
import type { CrawlSettingsInput } from "../bridge/types";
import { Button, SettingsNavButton } from "../components/Button";
import { FileInput } from "../components/FileInput";
import { SelectField } from "../components/SelectField";
import { SwitchCard } from "../components/Switch";
import { TextField } from "../components/TextField";
import { Tooltip } from "../components/Tooltip";
import { cn } from "../components/cn";
import { useI18n } from "../i18n/I18nProvider";
import {
  LAYER_KEYS,
  headersText,
  linesText,
  parseHeaders,
  parseLines,
  parseTags,
  setSitemapSwitch,
  type AuthProfile,
} from "../lib/crawlSettings";
import { readableUrl } from "../lib/readableUrl";
import { useActiveProject } from "../shell/ActiveProjectProvider";

export interface ProjectConfigurationFormProps {
  /** None when creating. */
  projectId?: string;
  initialName: string;
  initialStartUrl: string;
  initialSettings: CrawlSettingsInput;
  onClose: () => void;
  onCreated?: (projectId: string) => void;
}

export const SECTIONS = [
  { id: "limits", labelKey: "projectSettings.limits", icon: SlidersHorizontal },
  { id: "http", labelKey: "projectSettings.http", icon: Globe },
  { id: "urls", labelKey: "projectSettings.urls", icon: Route },
  { id: "crawl", labelKey: "projectSettings.crawl", icon: Network },
  { id: "layers", labelKey: "projectSettings.layers", icon: Layers },
] as const;
type SectionId = (typeof SECTIONS)[number]["id"];


const LAYER_LABELS: Record<(typeof LAYER_KEYS)[number], string> = {
  collectSeo: "settings.layerSeo",
  collectTechnical: "settings.layerTechnical",
  collectLinks: "settings.layerLinks",
  collectContent: "settings.layerContent",
  collectResources: "settings.layerResources",
  collectStructuredData: "settings.layerStructuredData",
  collectImages: "settings.layerImages",
  collectAccessibility: "settings.layerAccessibility",
  collectSecurity: "settings.layerSecurity",
  collectInternational: "settings.layerInternational",
  collectSocial: "settings.layerSocial",
};

const PARAMETER_POLICIES: readonly [string, string][] = [
  ["keepAll", "settings.urlParameterKeepAll"],
  ["dropTracking", "settings.urlParameterDropTracking"],
  ["dropAll", "settings.urlParameterDropAll"],
  ["allowList", "settings.urlParameterAllowList"],
  ["blockList", "settings.urlParameterBlockList"],
];

const CANONICAL_POLICIES: readonly [string, string, string][] = [
  ["crawlAll", "settings.canonicalizedCrawlAll", "settings.canonicalizedCrawlAllDesc"],
  ["enqueueCanonical", "settings.canonicalizedEnqueueCanonical", "settings.canonicalizedEnqueueCanonicalDesc"],
  ["canonicalTargetOnly", "settings.canonicalizedTargetOnly", "settings.canonicalizedTargetOnlyDesc"],
];

const SCOPES: readonly [string, string][] = [
  ["hostWithWww", "settings.scopeHostWithWww"],
  ["exactHost", "settings.scopeExact"],
  ["includeSubdomains", "settings.scopeIncludeSubdomains"],
];

const RENDER_MODES: readonly [string, string][] = [
  ["detectOnly", "settings.renderModeDetectOnly"],
  ["htmlOnly", "settings.renderModeHtmlOnly"],
  ["renderedDom", "settings.renderModeRenderedDom"],
];

/** The panel scrolls so a chosen section's top lies this far below the panel's top. */
const SECTION_OFFSET = 12;
/** While scrolling, a section is current once its top is at most this far below the panel's top. */
const ACTIVE_LINE = 40;
const SCROLL_SETTLE_MS = 180;
const MANUAL_SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

function authOf(settings: CrawlSettingsInput): AuthProfile {
  const auth = (settings.authProfile ?? {}) as Partial<AuthProfile>;
  return {
    kind: auth.kind ?? "none",
    username: auth.username ?? "",
    password: auth.password ?? "",
    bearerToken: auth.bearerToken ?? "",
    hasPassword: auth.hasPassword === true,
    hasBearerToken: auth.hasBearerToken === true,
  };
}

export function ProjectConfigurationForm(props: ProjectConfigurationFormProps) {
  const { projectId, initialName, initialStartUrl, initialSettings, onClose, onCreated } = props;
  const creating = projectId === undefined;
  const { t, coreText } = useI18n();
  const tx = (key: string) => t(key) ?? "";
  const { setActiveProjectId, refreshProjects } = useActiveProject();
  const [settings, setSettings] = useState<CrawlSettingsInput>(initialSettings);
  const [name, setName] = useState(initialName);
  const [startUrl, setStartUrl] = useState(initialStartUrl);
  const [tagsText, setTagsText] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Errors beside their fields (core texts, shown through the core-text table), by field name.
  const [fieldErrors, setFieldErrors] = useState<Record<string, string>>({});
  // The number fields keep their text as typed; a text outside its range is refused, not stored.
  const [numberTexts, setNumberTexts] = useState<Record<string, string>>(() =>
    Object.fromEntries(NUMBER_FIELDS.map(([key]) => [key, String(initialSettings[key] ?? 0)])),
  );
  const [activeSection, setActiveSection] = useState<SectionId>("limits");
  // The multi-line fields keep their text as typed; the settings hold the lists derived from it.
  const [texts, setTexts] = useState(() => ({
    includePatterns: linesText(initialSettings.includePatterns),
    excludePatterns: linesText(initialSettings.excludePatterns),
    crawlUrlList: linesText(initialSettings.crawlUrlList),
    urlParameterNames: linesText(initialSettings.urlParameterNames),
    customHeaders: headersText(initialSettings.customHeaders),
  }));
  const panel = useRef<HTMLDivElement>(null);
  const chosenSection = useRef<SectionId | null>(null);
  const releaseTimer = useRef<number | undefined>(undefined);

  const initialSerialized = useMemo(() => JSON.stringify(initialSettings), [initialSettings]);
  const unsaved =
    tagsText !== "" || name !== initialName || startUrl !== initialStartUrl || JSON.stringify(settings) !== initialSerialized;
  // What a disabled Save waits for, in the same way for a new project and for settings.
  const missing = [name.trim() === "" && "workspace.missingName", startUrl.trim() === "" && "workspace.missingStartUrl"].filter(
    (key): key is string => typeof key === "string",
  );
  const invalid = Object.keys(fieldErrors).length > 0;
  const canSave = !saving && missing.length === 0 && !invalid && (creating || unsaved);
  const clearFieldError = (field: string) =>
    setFieldErrors((current) => {
      if (!(field in current)) return current;
      const { [field]: _cleared, ...rest } = current;
      return rest;
    });
  const changeNumber = (key: string, min: number, max: number, message: string, text: string) => {
    setNumberTexts((current) => ({ ...current, [key]: text }));
    const value = numberInRange(text, min, max);
    if (value === null) {
      setFieldErrors((current) => ({ ...current, [key]: message }));
      return;
    }
    clearFieldError(key);
    set({ [key]: value });
  };
  const auth = authOf(settings);

  const set = (changes: CrawlSettingsInput) => setSettings((current) => ({ ...current, ...changes }));
  const setAuth = (changes: Partial<AuthProfile>) => setSettings((current) => ({ ...current, authProfile: { ...authOf(current), ...changes } }));
  const setLinesField = (key: "includePatterns" | "excludePatterns" | "crawlUrlList" | "urlParameterNames", text: string) => {
    setTexts((current) => ({ ...current, [key]: text }));
    set({ [key]: parseLines(text) });
  };

  const save = async () => {
    // Every error the form can see at once, each beside its field.
    const found: Record<string, string> = {};
    const checks: [string, string | null][] = [
      ["name", nameError(name)],
      ["startUrl", startUrlError(startUrl)],
      ["tags", creating ? tagsError(parseTags(tagsText)) : null],
    ];
    for (const [field, message] of checks) if (message !== null) found[field] = message;
    if (Object.keys(found).length > 0) {
      setFieldErrors((current) => ({ ...current, ...found }));
      return;
    }
    setSaving(true);
    setError(null);
    try {
      if (creating) {
        const reply = await createProject({ name, startUrl, tags: parseTags(tagsText), settings });
        const id = reply.project.id;
        setActiveProjectId(id);
        await refreshProjects();
        onCreated?.(id);
      } else {
        await updateProjectScanConfig(projectId, startUrl, settings, name);
        await refreshProjects();
        onClose();
      }
    } catch (reason) {
      const text = errorText(reason);
      const field = fieldOfCoreError(text);
      if (field !== null) setFieldErrors((current) => ({ ...current, [field]: text }));
      else setError(text);
    } finally {
      setSaving(false);
    }
  };
  const fieldError = (field: string) => (fieldErrors[field] === undefined ? undefined : coreText(fieldErrors[field]));

  const importList = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) return;
    const text = await readText(file);
    setLinesField("crawlUrlList", parseLines(text).join("\n"));
  };

  // Section navigator: a chosen section stays current while its scroll runs; otherwise the
  // current section follows the panel's scroll position.
  const sectionElement = (id: SectionId) => panel.current?.querySelector<HTMLElement>(`#project-settings-${id}`) ?? null;

  const releaseChoice = () => {
    chosenSection.current = null;
    window.clearTimeout(releaseTimer.current);
  };

  const onPanelScroll = () => {
    const element = panel.current;
    if (!element) return;
    if (chosenSection.current !== null) {
      window.clearTimeout(releaseTimer.current);
      releaseTimer.current = window.setTimeout(releaseChoice, SCROLL_SETTLE_MS);
      return;
    }
    if (element.scrollTop + element.clientHeight >= element.scrollHeight - 2) {
      setActiveSection("layers");
      return;
    }
    const top = element.getBoundingClientRect().top;
    let current: SectionId = "limits";
    for (const section of SECTIONS) {
      const target = sectionElement(section.id);
      if (target && target.getBoundingClientRect().top - top <= ACTIVE_LINE) current = section.id;
    }
    setActiveSection(current);
  };

  const chooseSection = (id: SectionId) => {
    setActiveSection(id);
    chosenSection.current = id;
    const element = panel.current;
    const target = sectionElement(id);
    target?.querySelector<HTMLElement>("h2")?.focus({ preventScroll: true });
    if (!element || !target) return;
    const offset = target.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop - SECTION_OFFSET;
    const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
    element.scrollTo?.({ top: offset, behavior: reduced ? "auto" : "smooth" });
    window.clearTimeout(releaseTimer.current);
    releaseTimer.current = window.setTimeout(releaseChoice, SCROLL_SETTLE_MS);
  };

  useEffect(() => () => window.clearTimeout(releaseTimer.current), []);

  // A new project starts in its name field, and Enter in any one-line field saves (as a form's
  // submit would): name, Tab, start URL, Enter creates the project without tabbing past the
  // section list, the settings or the help buttons.
  const nameField = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (creating) nameField.current?.focus();
  }, [creating]);

  const onPanelKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (
      event.key === "Enter" &&
      !event.shiftKey &&
      !event.nativeEvent.isComposing &&
      target instanceof HTMLInputElement &&
      !["checkbox", "radio", "file", "button", "submit"].includes(target.type) &&
      target.getAttribute("role") !== "combobox"
    ) {
      event.preventDefault();
      if (canSave) void save();
      return;
    }
    if (target.closest("input, textarea, button, select, [role='switch'], [role='combobox']")) return;
    if (MANUAL_SCROLL_KEYS.has(event.key)) releaseChoice();
  };

  return (
    <div className="flex flex-col gap-6" data-testid="project-form">
      <header className="rounded-2xl bg-linear-to-r from-heroStart via-heroProject to-heroEnd p-6 text-white shadow-sm">
        <p className="text-xs font-semibold tracking-wide text-cyan-200 uppercase">{t("projects.title")}</p>
        <h1 className="mt-1 text-2xl font-semibold">{creating ? t("projects.createTitle") : t("projectDetails.settingsTitle")}</h1>
        <p className="mt-2 text-sm text-white/75">
          {creating ? t("projects.createDescription") : `${tx("projectSettings.description")} ${readableUrl(initialStartUrl)}`}
        </p>
      </header>

      <div className="grid gap-6 lg:grid-cols-[240px_1fr]">
        <div className="flex flex-col gap-1 self-start" role="group" aria-label={tx("projectDetails.settingsTitle")}>
          {SECTIONS.map((section) => (
            <SettingsNavButton
              key={section.id}
              active={activeSection === section.id}
              data-section={section.id}
              onClick={() => chooseSection(section.id)}
            >
              <span className="flex items-center gap-2">
                <section.icon aria-hidden="true" className="h-4 w-4 shrink-0" />
                {t(section.labelKey)}
              </span>
            </SettingsNavButton>
          ))}
        </div>

        <div className="flex min-w-0 flex-col rounded-2xl border border-slate-200 bg-panel shadow-sm">
          <div
            ref={panel}
            className="flex max-h-[calc(100vh-320px)] min-h-[360px] flex-col gap-8 overflow-y-auto p-6"
            onScroll={onPanelScroll}
            onWheel={releaseChoice}
            onTouchStart={releaseChoice}
            onPointerDown={(event) => {
              if (event.target === event.currentTarget) releaseChoice();
            }}
            onKeyDown={onPanelKeyDown}
          >
            <fieldset disabled={saving} className="contents">
              <Section id="limits" title={tx("projectSettings.limits")}>
                <div className="grid gap-4 md:grid-cols-2">
                  <TextField
                    ref={nameField}
                    label={tx("projects.projectName")}
                    value={name}
                    data-field="name"
                    error={fieldError("name")}
                    onChange={(event) => {
                      setName(event.target.value);
                      clearFieldError("name");
                    }}
                  />
                  <TextField
                    label={tx("settings.startUrl")}
                    placeholder={tx("projectSettings.urlPlaceholder")}
                    value={startUrl}
                    data-field="startUrl"
                    error={fieldError("startUrl")}
                    onChange={(event) => {
                      setStartUrl(event.target.value);
                      clearFieldError("startUrl");
                    }}
                  />
                  {creating && (
                    <TextField
                      className="md:col-span-2"
                      label={tx("projects.tags")}
                      description={tx("projectSettings.tagsHint")}
                      placeholder={tx("projects.tagsPlaceholder")}
                      value={tagsText}
                      data-field="tags"
                      error={fieldError("tags")}
                      onChange={(event) => {
                        setTagsText(event.target.value);
                        clearFieldError("tags");
                      }}
                    />
                  )}
                </div>
                <div className="grid gap-4 md:grid-cols-3">
                  {NUMBER_FIELDS.map(([key, labelKey, min, max, message]) => (
                    <TextField
                      key={key}
                      type="number"
                      label={tx(labelKey)}
                      min={min}
                      max={max}
                      data-setting={key}
                      error={fieldError(key)}
                      value={numberTexts[key]}
                      onChange={(event) => changeNumber(key, min, max, message, event.target.value)}
                    />
                  ))}
                </div>
              </Section>

              <Section id="http" title={tx("projectSettings.http")}>
                <TextField
                  label={tx("settings.userAgent")}
                  value={String(settings.userAgent ?? "")}
                  onChange={(event) => set({ userAgent: event.target.value })}
                />
                <TextArea
                  label={tx("settings.customHeaders")}
                  note={tx("settings.customHeadersDesc")}
                  placeholder={tx("settings.customHeadersPlaceholder")}
                  value={texts.customHeaders}
                  onChange={(text) => {
                    setTexts((current) => ({ ...current, customHeaders: text }));
                    set({ customHeaders: parseHeaders(text) });
                  }}
                />
                <TextField
                  label={tx("settings.cookieHeader")}
                  description={tx("settings.cookieHeaderDesc")}
                  placeholder={tx("settings.cookieHeaderPlaceholder")}
                  value={String(settings.cookieHeader ?? "")}
                  onChange={(event) => set({ cookieHeader: event.target.value })}
                />
                <div className="flex flex-col gap-3">
                  <SelectField
                    className="max-w-xs"
                    label={tx("settings.authProfile")}
                    value={auth.kind}
                    disabled={saving}
                    onValueChange={(kind) => setAuth({ kind })}
                    options={[
                      { value: "none", label: tx("settings.authNone") },
                      { value: "basic", label: tx("settings.authBasic") },
                      { value: "bearer", label: tx("settings.authBearer") },
                    ]}
                  />
                  {auth.kind === "basic" && (
                    <div className="grid gap-3 md:grid-cols-2">
                      <TextField
                        label={tx("settings.authUsername")}
                        hideLabel
                        placeholder={tx("settings.authUsername")}
                        autoComplete="off"
                        value={auth.username}
                        onChange={(event) => setAuth({ username: event.target.value })}
                      />
                      <TextField
                        label={tx("settings.authPassword")}
                        hideLabel
                        type="password"
                        autoComplete="new-password"
                        placeholder={auth.hasPassword ? tx("settings.authPasswordSaved") : tx("settings.authPassword")}
                        value={auth.password}
                        onChange={(event) => setAuth({ password: event.target.value })}
                      />
                    </div>
                  )}
                  {auth.kind === "bearer" && (
                    <TextField
                      label={tx("settings.authBearerToken")}
                      hideLabel
                      type="password"
                      autoComplete="off"
                      placeholder={auth.hasBearerToken ? tx("settings.authBearerTokenSaved") : tx("settings.authBearerToken")}
                      value={auth.bearerToken}
                      onChange={(event) => setAuth({ bearerToken: event.target.value })}
                    />
                  )}
                  <p className="text-xs text-slate-500">{t("settings.authProfileDesc")}</p>
                </div>
              </Section>

              <Section id="urls" title={tx("projectSettings.urls")}>
                <div className="grid gap-4 md:grid-cols-2">
                  <TextArea
                    label={tx("settings.includePatterns")}
                    note={tx("settings.includePatternsDesc")}
                    placeholder={tx("settings.patternsPlaceholder")}
                    value={texts.includePatterns}
                    onChange={(text) => setLinesField("includePatterns", text)}
                  />
                  <TextArea
                    label={tx("settings.excludePatterns")}
                    note={tx("settings.excludePatternsDesc")}
                    placeholder={tx("settings.patternsPlaceholder")}
                    value={texts.excludePatterns}
                    onChange={(text) => setLinesField("excludePatterns", text)}
                  />
                </div>
                <TextArea
                  label={tx("settings.crawlUrlList")}
                  help={
                    <Tooltip content={tx("settings.crawlUrlListTooltip")}>
                      <button type="button" aria-label={tx("settings.crawlUrlListHelp")} className="text-slate-400 hover:text-slate-600">
                        <CircleHelp aria-hidden="true" className="h-4 w-4" />
                      </button>
                    </Tooltip>
                  }
                  note={tx("settings.crawlUrlListDesc")}
                  placeholder={tx("settings.crawlUrlListPlaceholder")}
                  value={texts.crawlUrlList}
                  onChange={(text) => setLinesField("crawlUrlList", text)}
                />
                <FileInput
                  label={tx("projectSettings.importCsv")}
                  chooseLabel={tx("projectSettings.importCsv")}
                  emptyLabel={tx("projectSettings.csvHint")}
                  accept=".csv,text/csv,text/plain"
                  onChange={(event) => void importList(event)}
                />
                <SelectField
                  label={tx("settings.urlParameterPolicy")}
                  value={String(settings.urlParameterPolicy ?? "keepAll")}
                  disabled={saving}
                  onValueChange={(urlParameterPolicy) => set({ urlParameterPolicy })}
                  options={PARAMETER_POLICIES.map(([value, key]) => ({ value, label: tx(key), description: tx(`${key}Desc`) }))}
                />
                {(settings.urlParameterPolicy === "allowList" || settings.urlParameterPolicy === "blockList") && (
                  <TextArea
                    label={tx("settings.urlParameterNames")}
                    note={tx("settings.urlParameterNamesDesc")}
                    placeholder={tx("settings.urlParameterNamesPlaceholder")}
                    value={texts.urlParameterNames}
                    onChange={(text) => setLinesField("urlParameterNames", text)}
                  />
                )}
                <SelectField
                  label={tx("settings.canonicalizedUrlPolicy")}
                  value={String(settings.canonicalizedUrlPolicy ?? "crawlAll")}
                  disabled={saving}
                  onValueChange={(canonicalizedUrlPolicy) => set({ canonicalizedUrlPolicy })}
                  options={CANONICAL_POLICIES.map(([value, key, description]) => ({ value, label: tx(key), description: tx(description) }))}
                />
              </Section>

              <Section id="crawl" title={tx("projectSettings.crawl")}>
                <div className="grid gap-4 md:grid-cols-2">
                  <SelectField
                    label={tx("settings.crawlScope")}
                    tooltip={<HelpTip label={tx("settings.crawlScopeHelp")} text={tx("settings.crawlScopeTooltip")} />}
                    value={String(settings.crawlScope ?? "hostWithWww")}
                    disabled={saving}
                    onValueChange={(crawlScope) => set({ crawlScope })}
                    options={SCOPES.map(([value, key]) => ({ value, label: tx(key) }))}
                  />
                  <SelectField
                    label={tx("settings.renderMode")}
                    tooltip={<HelpTip label={tx("settings.renderModeHelp")} text={tx("settings.renderModeTooltip")} />}
                    value={String(settings.renderMode ?? "detectOnly")}
                    disabled={saving}
                    onValueChange={(renderMode) => set({ renderMode })}
                    options={RENDER_MODES.map(([value, key]) => ({ value, label: tx(key), description: tx(`${key}Desc`) }))}
                  />
                </div>
                <div className="grid gap-3 md:grid-cols-3">
                  <SwitchCard
                    label={tx("settings.respectRobots")}
                    description={tx("settings.respectRobotsDesc")}
                    checked={settings.respectRobotsTxt === true}
                    disabled={saving}
                    onCheckedChange={(on) => set({ respectRobotsTxt: on })}
                  />
                  <SwitchCard
                    label={tx("settings.useSitemap")}
                    description={tx("settings.useSitemapDesc")}
                    checked={settings.useSitemap === true}
                    disabled={saving}
                    onCheckedChange={(on) => setSettings((current) => setSitemapSwitch(current, "useSitemap", on))}
                  />
                  <SwitchCard
                    label={tx("settings.crawlFromSitemapOnly")}
                    description={tx("settings.crawlFromSitemapOnlyDesc")}
                    checked={settings.crawlFromSitemapOnly === true}
                    disabled={saving}
                    onCheckedChange={(on) => setSettings((current) => setSitemapSwitch(current, "crawlFromSitemapOnly", on))}
                  />
                </div>
              </Section>

              <Section id="layers" title={tx("projectSettings.layers")}>
                <div className="flex flex-wrap items-start justify-between gap-3">
                  <div>
                    <h3 className="text-sm font-semibold text-slate-800">{t("settings.dataLayers")}</h3>
                    <p className="text-xs text-slate-500">{t("settings.dataLayersDesc")}</p>
                  </div>
                  <div className="flex gap-2">
                    <Button variant="outline" onClick={() => set(Object.fromEntries(LAYER_KEYS.map((key) => [key, true])))}>
                      {t("settings.enableAllLayers")}
                    </Button>
                    <Button variant="outline" onClick={() => set(Object.fromEntries(LAYER_KEYS.map((key) => [key, false])))}>
                      {t("settings.disableAllLayers")}
                    </Button>
                  </div>
                </div>
                <div className="grid gap-3 md:grid-cols-2">
                  {LAYER_KEYS.map((key) => (
                    <SwitchCard
                      key={key}
                      label={tx(LAYER_LABELS[key])}
                      description={tx(`${LAYER_LABELS[key]}Desc`)}
                      checked={settings[key] === true}
                      disabled={saving}
                      onCheckedChange={(on) => set({ [key]: on })}
                    />
                  ))}
                </div>
              </Section>
            </fieldset>
          </div>

          <footer className="flex flex-wrap items-center gap-3 border-t border-slate-100 px-6 py-4">
            <Button disabled={!canSave} onClick={() => void save()} data-action="save">
              {saving ? t("projects.saving") : creating ? t("projects.createTitle") : t("common.save")}
            </Button>
            <Button variant="outline" disabled={saving} onClick={onClose}>
              {t("common.cancel")}
            </Button>
            {error !== null ? (
              <p role="alert" className="text-sm text-red-600" data-testid="form-error">
                {coreText(error)}
              </p>
            ) : !saving && missing.length > 0 ? (
              <p className="text-sm text-slate-500" data-testid="form-missing">
                {missing.map((key) => t(key)).join(" ")}
              </p>
            ) : (
              unsaved && <p className="text-sm text-slate-500">{t("settingsPage.unsaved")}</p>
            )}
          </footer>
        </div>
      </div>
    </div>
  );
}

function readText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

function Section({ id, title, children }: { id: SectionId; title: string; children: ReactNode }) {
  return (
    <section id={`project-settings-${id}`} className="flex flex-col gap-4">
      <h2 tabIndex={-1} className="text-lg font-semibold text-slate-900 outline-none">
        {title}
      </h2>
      {children}
    </section>
  );
}

function HelpTip({ label, text }: { label: string; text: string }) {
  return (
    <Tooltip content={text}>
      <button type="button" aria-label={label} className="text-slate-400 hover:text-slate-600">
        <CircleHelp aria-hidden="true" className="h-4 w-4" />
      </button>
    </Tooltip>
  );
}

function TextArea(props: {
  label: string;
  note?: string;
  placeholder?: string;
  value: string;
  help?: ReactNode;
  onChange: (text: string) => void;
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center gap-1.5">
        <label htmlFor={id} className="text-sm font-medium text-slate-700">
          {props.label}
        </label>
        {props.help}
      </div>
      <textarea
        id={id}
        rows={4}
        placeholder={props.placeholder}
        value={props.value}
        aria-describedby={props.note ? `${id}-note` : undefined}
        onChange={(event) => props.onChange(event.target.value)}
        className={cn(
          "w-full rounded-lg border border-slate-200 bg-panel px-3 py-2 font-mono text-sm text-slate-900 outline-none focus:ring-2 focus:ring-cyan-500",
        )}
      />
      {props.note && (
        <p id={`${id}-note`} className="text-xs text-slate-500">
          {props.note}
        </p>
      )}
    </div>
  );
}
