// The reports page: one export request built in six numbered steps, as a client report (HTML,
// PDF or both) or a data export (one dataset as CSV or XLSX with chosen columns), previewed by
// the core 300 ms after each change, kept as the stored report preferences after every change,
// and saved as named presets. The written file is shown with open and show-in-folder buttons,
// and the project's earlier exports are listed below.

import { CircleCheck, FileText, Info, Table2, Trash2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent, type ReactNode } from "react";
import {
  createExport,
  deleteExportPreset,
  getExportCatalog,
  getReportPreferences,
  listExportPresets,
  listInternalLinkingScans,
  openExportFile,
  previewExport,
  revealExportFile,
  saveExportPreset,
  saveReportPreferences,
  validateReportLogo,
} from "../bridge/commands";
import { errorText } from "../bridge/invoke";
import type { ExportResult } from "../bridge/types";
import { Button } from "../components/Button";
import { LabeledCheckbox } from "../components/Checkbox";
import { ColorInput } from "../components/ColorInput";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { FileInput } from "../components/FileInput";
import { SelectField } from "../components/SelectField";
import { HeroSkeleton, PanelSkeleton } from "../components/Skeleton";
import { TextField } from "../components/TextField";
import { Tooltip } from "../components/Tooltip";
import { cn } from "../components/cn";
import { fillSlots } from "../i18n/dictionaries";
import { useI18n } from "../i18n/I18nProvider";
import { formatDateTime, formatInteger, localeOf } from "../lib/format";
import { consumeReportsRouteIntent } from "../lib/routeIntent";
import { readStored, removeStored } from "../lib/storage";
import { useActiveProject } from "../shell/ActiveProjectProvider";
import { toast } from "../shell/toast";
import { ExportHistoryPanel } from "./reports/ExportHistoryPanel";
import { exportRowCount } from "./reports/exportHistory";
import { toastFileActionError } from "./reports/fileActionError";
import {
  DEFAULT_ACCENT_COLOR,
  buildDefaultExportRequest,
  canExport,
  chooseDataset,
  columnGroups,
  datasetLabel,
  defaultFields,
  defaultSections,
  localizeCatalog,
  mergeReportPreferences,
  offeredDatasets,
  requestForCore,
  resolvePresetSelection,
  scanOptionLabel,
  switchMode,
  toggleGroup,
  toggled,
  translateReportDiagnostic,
  type BuilderRequest,
  type ExportCatalog,
  type ExportPreset,
  type ExportPreviewFigures,
  type ReportBranding,
  type ReportMode,
  type ScanItem,
} from "./reports/reportRequest";

/** An older store of the branding, read once when the first request is built. */
export const LEGACY_BRANDING_KEY = "veldcrawl-report-branding-v2";
const LOGO_LIMIT_BYTES = 2 * 1024 * 1024;
const PREVIEW_DELAY_MS = 300;

const FILTER_CHOICES: { key: "urlStatusGroup" | "indexability" | "issueSeverity"; label: string; options: [string, string][] }[] = [
  {
    key: "urlStatusGroup",
    label: "reportBuilder.httpStatus",
    options: [
      ["all", "reportBuilder.all"],
      ["success", "2xx"],
      ["redirects", "3xx"],
      ["errors", "reportBuilder.errors"],
      ["fetchErrors", "reportBuilder.fetchErrors"],
    ],
  },
  {
    key: "indexability",
    label: "reportBuilder.indexability",
    options: [
      ["all", "reportBuilder.all"],
      ["indexable", "reportBuilder.indexable"],
      ["nonIndexable", "reportBuilder.nonIndexable"],
      ["noindex", "reportBuilder.noindex"],
      ["canonicalized", "reportBuilder.canonicalized"],
    ],
  },
  {
    key: "issueSeverity",
    label: "reportBuilder.severity",
    options: [
      ["all", "reportBuilder.all"],
      ["criticalWarning", "reportBuilder.criticalWarning"],
      ["critical", "reportBuilder.critical"],
      ["warning", "reportBuilder.warning"],
      ["notice", "reportBuilder.notice"],
    ],
  },
];

function readLegacyBranding(): ReportBranding {
  const text = readStored(LEGACY_BRANDING_KEY);
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as ReportBranding) : {};
  } catch {
    return {};
  }
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable")));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(file);
  });
}

function Step({ badge, title, description, children }: { badge: string; title: string; description: string; children: ReactNode }) {
  return (
    <section data-step={badge} className="border-t border-slate-200 px-6 py-5">
      <div className="mb-4 flex items-start gap-3">
        <span className="flex h-7 w-9 shrink-0 items-center justify-center rounded-md bg-slate-900 text-xs font-semibold text-white">{badge}</span>
        <div>
          <h2 className="text-base font-semibold text-slate-900">{title}</h2>
          <p className="text-sm text-slate-500">{description}</p>
        </div>
      </div>
      {children}
    </section>
  );
}

export default function ReportsPage() {
  const { t: lookUpText, language, coreText } = useI18n();
  const t = useCallback((key: string) => lookUpText(key) ?? "", [lookUpText]);
  const { activeProjectId, isLoading: projectsLoading, setActiveProjectId } = useActiveProject();

  const [mode, setMode] = useState<ReportMode>("report");
  const [catalog, setCatalog] = useState<ExportCatalog | null>(null);
  const [catalogLoaded, setCatalogLoaded] = useState(false);
  const [scans, setScans] = useState<ScanItem[]>([]);
  const [scansLoading, setScansLoading] = useState(true);
  const [request, setRequestState] = useState<BuilderRequest | null>(null);
  const [preview, setPreview] = useState<ExportPreviewFigures | null>(null);
  const [presets, setPresets] = useState<ExportPreset[]>([]);
  const [selectedPresetId, setSelectedPresetId] = useState("");
  const [presetName, setPresetName] = useState("");
  const [columnSearch, setColumnSearch] = useState("");
  const [presetToDelete, setPresetToDelete] = useState<ExportPreset | null>(null);
  // The trash button that opened the delete dialog gets the focus back; the preset name field
  // when the button went with its preset.
  const deleteOpener = useRef<HTMLElement | null>(null);
  const presetNameField = useRef<HTMLInputElement>(null);
  const [exporting, setExporting] = useState(false);
  const [result, setResult] = useState<ExportResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [historyRefresh, setHistoryRefresh] = useState(0);

  // The request as last installed, for edits that arrive before React renders again, and the
  // remembered settings that a rebuilt request (another project) starts from.
  const requestRef = useRef<BuilderRequest | null>(null);
  const remembered = useRef<Record<string, unknown> | null>(null);
  const logoGeneration = useRef(0);
  const activeRef = useRef(activeProjectId);
  activeRef.current = activeProjectId;

  const showError = useCallback((reason: unknown) => setError(errorText(reason)), []);

  /** Installs the request; one that belongs to the active project is remembered and saved at once. */
  const installRequest = useCallback(
    (next: BuilderRequest | null) => {
      requestRef.current = next;
      setRequestState(next);
      if (next === null || next.projectId !== activeRef.current) return;
      remembered.current = next;
      saveReportPreferences(next).then(
        () => removeStored(LEGACY_BRANDING_KEY),
        (reason) => setError(`${t("reportBuilder.settingsSaveFailed")}: ${translateReportDiagnostic(errorText(reason), t)}`),
      );
    },
    [t],
  );

  /** One edit: the changed keys over the current request; the last result goes. */
  const update = useCallback(
    (change: (current: BuilderRequest) => BuilderRequest) => {
      const current = requestRef.current;
      if (!current) return;
      setResult(null);
      installRequest(change(current));
    },
    [installRequest],
  );
  const setKeys = (keys: Partial<BuilderRequest>) => update((current) => ({ ...current, ...keys }));
  const setBranding = (keys: Partial<ReportBranding>) => update((current) => ({ ...current, branding: { ...current.branding, ...keys } }));

  // A project handed over by the project overview, taken once.
  useEffect(() => {
    const intent = consumeReportsRouteIntent();
    if (intent) setActiveProjectId(intent.projectId);
  }, [setActiveProjectId]);

  // The catalogue, the presets and the stored preferences, together.
  useEffect(() => {
    let cancelled = false;
    Promise.all([getExportCatalog(), listExportPresets(), getReportPreferences()]).then(
      ([catalogReply, presetReply, preferences]) => {
        if (cancelled) return;
        const stored = preferences as { version?: unknown; settings?: unknown } | null;
        remembered.current =
          stored && stored.version === 1 && typeof stored.settings === "object" && stored.settings !== null
            ? (stored.settings as Record<string, unknown>)
            : null;
        setCatalog(catalogReply as unknown as ExportCatalog);
        setPresets(Array.isArray(presetReply) ? (presetReply as ExportPreset[]) : []);
        setCatalogLoaded(true);
      },
      (reason) => {
        if (!cancelled) showError(reason);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [showError]);

  // Another project: everything of the previous one goes, its scans are loaded.
  useEffect(() => {
    logoGeneration.current += 1;
    requestRef.current = null;
    setRequestState(null);
    setScans([]);
    setPreview(null);
    setResult(null);
    setError(null);
    setSelectedPresetId("");
    setPresetName("");
    if (!activeProjectId) return;
    let cancelled = false;
    setScansLoading(true);
    listInternalLinkingScans(activeProjectId)
      .then(
        (reply) => {
          if (!cancelled) setScans(Array.isArray(reply) ? (reply as ScanItem[]) : []);
        },
        (reason) => {
          if (!cancelled) showError(reason);
        },
      )
      .finally(() => {
        if (!cancelled) setScansLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [activeProjectId, showError]);

  // Without a project the page waits as long as the shell is still loading its project list.
  useEffect(() => {
    if (!activeProjectId) setScansLoading(projectsLoading);
  }, [activeProjectId, projectsLoading]);

  // The first request: the defaults with the remembered settings over them.
  useEffect(() => {
    if (!catalogLoaded || !catalog || !activeProjectId || scans.length === 0 || request !== null || requestRef.current !== null) return;
    const defaults = buildDefaultExportRequest({
      catalog,
      mode: "report",
      projectId: activeProjectId,
      scanId: scans[0].scanId,
      language,
      branding: { accentColor: DEFAULT_ACCENT_COLOR, ...readLegacyBranding() },
    });
    const first = mergeReportPreferences(catalog, defaults, remembered.current);
    setMode(first.mode);
    installRequest(first);
  }, [catalogLoaded, catalog, activeProjectId, scans, request, language, installRequest]);

  // The preview, 300 ms after the last change; a reply to an older request is dropped.
  useEffect(() => {
    if (!request) return;
    let cancelled = false;
    const timer = window.setTimeout(() => {
      previewExport(requestForCore(request, language)).then(
        (reply) => {
          if (!cancelled) setPreview(reply as ExportPreviewFigures);
        },
        (reason) => {
          if (!cancelled) showError(reason);
        },
      );
    }, PREVIEW_DELAY_MS);
    return () => {
      cancelled = true;
      window.clearTimeout(timer);
    };
  }, [request, language, showError]);

  const shownCatalog = useMemo(() => (catalog ? localizeCatalog(catalog, t) : null), [catalog, t]);

  function changeMode(next: ReportMode) {
    if (next === mode || !catalog || !requestRef.current) return;
    setMode(next);
    setSelectedPresetId("");
    update((current) => switchMode(current, next, catalog));
  }

  /** The defaults of the current mode for this project and scan, branding the accent colour alone. */
  function resetBuilder() {
    const current = requestRef.current;
    if (!catalog || !current) return;
    setSelectedPresetId("");
    setPresetName("");
    setColumnSearch("");
    setPreview(null);
    setError(null);
    setResult(null);
    logoGeneration.current += 1;
    installRequest(buildDefaultExportRequest({ catalog, mode, projectId: current.projectId, scanId: current.scanId, language }));
  }

  function choosePreset(id: string) {
    const current = requestRef.current;
    if (!current) return;
    if (!catalog) return;
    const choice = resolvePresetSelection(id, { catalog, presets, selectedId: selectedPresetId, projectId: current.projectId, scanId: current.scanId, language });
    if (choice.kind === "unchanged") return;
    if (choice.kind === "reset") {
      resetBuilder();
      return;
    }
    logoGeneration.current += 1;
    setSelectedPresetId(choice.preset.id);
    setPresetName(choice.preset.name);
    setMode(choice.mode);
    setColumnSearch("");
    setPreview(null);
    setError(null);
    setResult(null);
    installRequest(choice.request);
  }

  async function savePreset() {
    const current = requestRef.current;
    if (!current || presetName.trim() === "") return;
    try {
      const saved = (await saveExportPreset(presetName, current, selectedPresetId || undefined)) as unknown as ExportPreset;
      const list = await listExportPresets();
      setPresets(Array.isArray(list) ? (list as ExportPreset[]) : []);
      setSelectedPresetId(saved.id);
      setPresetName(saved.name);
      toast.success(t("reportBuilder.presetSaved"));
    } catch (reason) {
      showError(reason);
    }
  }

  async function deletePreset(preset: ExportPreset) {
    await deleteExportPreset(preset.id);
    setPresets((list) => list.filter((entry) => entry.id !== preset.id));
    if (preset.id === selectedPresetId) resetBuilder();
  }

  async function uploadLogo(event: ChangeEvent<HTMLInputElement>) {
    const file = event.target.files?.[0];
    if (!file) return;
    const generation = ++logoGeneration.current;
    if (file.size > LOGO_LIMIT_BYTES) {
      setError(t("reportBuilder.theLogoMustBeSmallerThan2Mb"));
      return;
    }
    let dataUrl: string;
    try {
      dataUrl = await readAsDataUrl(file);
    } catch {
      if (generation === logoGeneration.current) setError(t("reportBuilder.couldNotReadTheLogo"));
      return;
    }
    try {
      await validateReportLogo(dataUrl);
    } catch (reason) {
      if (generation === logoGeneration.current) showError(reason);
      return;
    }
    if (generation !== logoGeneration.current) return;
    setError(null);
    setBranding({ logoDataUrl: dataUrl });
  }

  function removeLogo() {
    logoGeneration.current += 1;
    update((current) => {
      const branding = { ...current.branding };
      delete branding.logoDataUrl;
      return { ...current, branding };
    });
  }

  async function runExport() {
    const current = requestRef.current;
    if (!current) return;
    setExporting(true);
    setError(null);
    try {
      const reply = await createExport(requestForCore(current, language));
      setResult(reply);
      setHistoryRefresh((value) => value + 1);
      toast.success(t(current.mode === "report" ? "reportBuilder.clientReportCreated" : "reportBuilder.dataExported"));
    } catch (reason) {
      showError(reason);
    } finally {
      setExporting(false);
    }
  }

  const errorBanner = error !== null && (
    <div role="alert" data-testid="report-error" className="rounded-xl border border-red-200 border-l-4 border-l-red-600 bg-red-50 px-4 py-3 text-sm text-red-700">
      {translateReportDiagnostic(error, t)}
    </div>
  );

  if (scansLoading) {
    return (
      <div className="flex flex-col gap-6" data-testid="reports-loading">
        <HeroSkeleton />
        <PanelSkeleton rows={8} />
      </div>
    );
  }

  if (!activeProjectId || scans.length === 0) {
    return (
      <div className="flex flex-col gap-6">
        {errorBanner}
        <section className="rounded-2xl border border-slate-200 bg-panel px-6 py-10 text-center shadow-sm">
          <h1 className="text-lg font-semibold text-slate-900">{t("reportBuilder.noDataToExport")}</h1>
          <p className="mt-1 text-sm text-slate-500">{t("reportBuilder.selectAProjectWithACompletedFullScan")}</p>
        </section>
        {activeProjectId && <ExportHistoryPanel projectId={activeProjectId} />}
      </div>
    );
  }

  const locale = localeOf(language);
  const scanOptions = scans.map((scan, index) => ({
    value: scan.scanId,
    label: scanOptionLabel(scan, index === 0, t, (value) => formatDateTime(value, locale), formatInteger),
  }));
  const sections = shownCatalog?.sections ?? [];
  const datasets = shownCatalog && request ? offeredDatasets(shownCatalog, request.format) : [];
  const datasetId = request?.resources[0] ?? "urls";
  const dataset = shownCatalog?.resources.find((entry) => entry.id === datasetId);
  const selectedColumns = request?.columns[datasetId] ?? [];
  const groups = dataset ? columnGroups(dataset.fields, columnSearch) : [];
  const branding = request?.branding ?? {};
  const exportEnabled = canExport(request, preview, exporting);
  const headline =
    mode === "report"
      ? request && request.outputs.length > 0
        ? request.outputs.map((output) => output.toUpperCase()).join(" + ")
        : t("reportBuilder.chooseHtmlOrPdf")
      : `${(request?.format ?? "csv").toUpperCase()} · ${datasetLabel(datasetId, t)}`;
  const subline =
    mode === "report"
      ? t("reportBuilder.clientReport")
      : fillSlots(t("reportBuilder.dimensions"), {
          rows: formatInteger(preview?.counts?.[datasetId] ?? 0),
          columns: formatInteger(selectedColumns.length),
        });

  const modeTab = (value: ReportMode, icon: ReactNode, title: string, description: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={mode === value}
      onClick={() => changeMode(value)}
      className={cn(
        "flex flex-1 items-start gap-3 border-b-2 px-6 py-4 text-left",
        mode === value ? "border-cyan-700 bg-cyan-50 text-slate-900" : "border-transparent text-slate-600 hover:bg-slate-50",
      )}
    >
      {icon}
      <span>
        <span className="block text-sm font-semibold">{title}</span>
        <span className="block text-xs text-slate-500">{description}</span>
      </span>
    </button>
  );

  const resultRows = result ? exportRowCount({ fileName: result.fileName, format: typeof result.format === "string" ? result.format : null, rowCount: result.rowCount }) : null;

  return (
    <div className="flex flex-col gap-6">
      {errorBanner}
      <section data-testid="report-builder" className="overflow-hidden rounded-2xl border border-slate-200 bg-panel shadow-sm">
        <header className="bg-linear-to-r from-heroStart via-heroProject to-heroEnd px-6 py-6 text-white">
          <p className="text-xs font-semibold tracking-wide text-white/70 uppercase">{t("reportBuilder.eyebrow")}</p>
          <h1 className="mt-1 text-2xl font-semibold">{t("reportBuilder.title")}</h1>
          <p className="mt-1 max-w-2xl text-sm text-white/75">{t("reportBuilder.description")}</p>
        </header>
        <div role="tablist" className="flex">
          {modeTab(
            "report",
            <FileText aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0" />,
            t("reportBuilder.clientReport"),
            t("reportBuilder.htmlAndPdfFindingsIssuesRecommendationsAndBranding"),
          )}
          {modeTab(
            "data",
            <Table2 aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0" />,
            t("reportBuilder.dataExport"),
            t("reportBuilder.csvOrXlsxChooseADatasetAndTheExactColumns"),
          )}
        </div>

        <Step badge="01" title={t("reportBuilder.scan")} description={t("reportBuilder.exportUsesTheSelectedFullScan")}>
          <SelectField
            label={t("reportBuilder.scan")}
            hideLabel
            options={scanOptions}
            value={request?.scanId ?? scans[0].scanId}
            disabled={!request}
            onValueChange={(scanId) => setKeys({ scanId })}
            className="max-w-md"
          />
        </Step>

        {mode === "report" ? (
          <>
            <Step badge="02" title={t("reportBuilder.clientReportFormat")} description={t("reportBuilder.createHtmlPdfOrBothReportsInOneZipArchive")}>
              <div className="grid gap-3 md:grid-cols-2">
                {(
                  [
                    ["html", "reportBuilder.htmlReport", "reportBuilder.aStandaloneFileForViewingInABrowser"],
                    ["pdf", "reportBuilder.pdfReport", "reportBuilder.aPrintableMultipageReportToShareWithTheClient"],
                  ] as const
                ).map(([output, label, description]) => (
                  <LabeledCheckbox
                    key={output}
                    label={t(label)}
                    description={t(description)}
                    checked={request?.outputs.includes(output) ?? false}
                    disabled={!request}
                    onCheckedChange={(on) => update((current) => ({ ...current, outputs: toggled(current.outputs, output, on) }))}
                  />
                ))}
              </div>
            </Step>
            <Step badge="03" title={t("reportBuilder.contents")} description={t("reportBuilder.sectionsFollowAFixedOrderDisableAnyYouDoNotNeed")}>
              <div className="mb-4 flex gap-3 rounded-xl border border-cyan-200 bg-cyan-50 p-4">
                <Info aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-cyan-700" />
                <div className="flex flex-col gap-1">
                  <LabeledCheckbox
                    variant="plain"
                    label={t("reportBuilder.includeEvidence")}
                    describedBy="evidence-description evidence-contents evidence-packaging evidence-optional"
                    checked={request?.includeEvidence ?? false}
                    disabled={!request}
                    onCheckedChange={(on) => setKeys({ includeEvidence: on })}
                  />
                  <p id="evidence-description" className="text-sm text-slate-700">{t("reportBuilder.evidenceDescription")}</p>
                  <p id="evidence-contents" className="text-sm text-slate-700">{t("reportBuilder.evidenceContents")}</p>
                  <p id="evidence-packaging" className="text-sm text-slate-700">{t("reportBuilder.evidencePackaging")}</p>
                  <p id="evidence-optional" className="text-xs text-slate-500">{t("reportBuilder.evidenceOptional")}</p>
                </div>
              </div>
              <div className="mb-3 flex gap-2">
                <Button variant="outline" disabled={!request} onClick={() => setKeys({ sections: sections.map((section) => section.id) })}>
                  {t("reportBuilder.selectAll")}
                </Button>
                <Button variant="outline" disabled={!request || !catalog} onClick={() => catalog && setKeys({ sections: defaultSections(catalog) })}>
                  {t("reportBuilder.defaults")}
                </Button>
              </div>
              <div className="grid gap-2 md:grid-cols-3">
                {sections.map((section) => (
                  <LabeledCheckbox
                    key={section.id}
                    compact
                    label={section.label}
                    checked={request?.sections.includes(section.id) ?? false}
                    disabled={!request}
                    onCheckedChange={(on) => update((current) => ({ ...current, sections: toggled(current.sections, section.id, on) }))}
                  />
                ))}
              </div>
            </Step>
            <Step badge="04" title={t("reportBuilder.languageAndBranding")} description={t("reportBuilder.reportLanguageIsIndependentOfTheInterfaceLanguage")}>
              <div className="grid gap-4 md:grid-cols-2">
                <SelectField
                  label={t("reportBuilder.reportLanguage")}
                  options={[
                    { value: "ru", label: t("reportBuilder.russian") },
                    { value: "en", label: t("reportBuilder.english") },
                  ]}
                  value={request?.locale ?? language}
                  disabled={!request}
                  onValueChange={(locale) => setKeys({ locale: locale === "en" ? "en" : "ru" })}
                />
                <TextField label={t("reportBuilder.agencyName")} value={branding.agencyName ?? ""} disabled={!request} onChange={(event) => setBranding({ agencyName: event.target.value })} />
                <TextField label={t("reportBuilder.client")} value={branding.clientName ?? ""} disabled={!request} onChange={(event) => setBranding({ clientName: event.target.value })} />
                <TextField label={t("reportBuilder.websiteOrEmail")} value={branding.contact ?? ""} disabled={!request} onChange={(event) => setBranding({ contact: event.target.value })} />
                <ColorInput label={t("reportBuilder.accentColor")} value={branding.accentColor || DEFAULT_ACCENT_COLOR} onChange={(accentColor) => setBranding({ accentColor })} />
                <FileInput
                  label={t("reportBuilder.pngJpegOrSvgLogo")}
                  chooseLabel={t("reportBuilder.chooseFile")}
                  emptyLabel={t("reportBuilder.noFile")}
                  accept="image/png,image/jpeg,image/svg+xml"
                  onChange={(event) => void uploadLogo(event)}
                  previewUrl={branding.logoDataUrl || undefined}
                  selectedLabel={t("reportBuilder.logoSelected")}
                  removeLabel={t("reportBuilder.removeLogo")}
                  onRemove={removeLogo}
                />
                <TextField
                  className="md:col-span-2"
                  label={t("reportBuilder.reportNote")}
                  value={branding.reportNote ?? ""}
                  disabled={!request}
                  onChange={(event) => setBranding({ reportNote: event.target.value })}
                />
              </div>
            </Step>
          </>
        ) : (
          <>
            <Step badge="02" title={t("reportBuilder.dataFormat")} description={t("reportBuilder.csvCreatesAFlatFileXlsxCreatesAWorkbookWithTheSelectedDataset")}>
              <div className="flex gap-2" role="group" aria-label={t("reportBuilder.dataFormat")}>
                {["csv", "xlsx"].map((format) => (
                  <Button
                    key={format}
                    variant={request?.format === format ? "secondary" : "outline"}
                    aria-pressed={request?.format === format}
                    disabled={!request}
                    onClick={() => setKeys({ format, outputs: [] })}
                  >
                    {format.toUpperCase()}
                  </Button>
                ))}
              </div>
            </Step>
            <Step badge="03" title={t("reportBuilder.dataset")} description={t("reportBuilder.chooseATableToExport")}>
              <div role="radiogroup" aria-label={t("reportBuilder.dataset")} className="grid gap-3 md:grid-cols-4">
                {datasets.map((entry) => (
                  <button
                    key={entry.id}
                    type="button"
                    role="radio"
                    aria-checked={datasetId === entry.id}
                    data-dataset={entry.id}
                    onClick={() => catalog && update((current) => chooseDataset(current, entry.id, catalog))}
                    className={cn(
                      "rounded-xl border p-3 text-left",
                      datasetId === entry.id ? "border-cyan-700 bg-cyan-50" : "border-slate-200 hover:bg-slate-50",
                    )}
                  >
                    <span className="block text-sm font-semibold text-slate-900">{datasetLabel(entry.id, t)}</span>
                    <span className="block text-xs text-slate-500">{fillSlots(t("reportBuilder.availableFields"), { count: formatInteger(entry.fields.length) })}</span>
                  </button>
                ))}
              </div>
            </Step>
            <Step badge="04" title={t("reportBuilder.columns")} description={t("reportBuilder.columnsDescription")}>
              <div className="mb-3 flex flex-wrap items-end gap-2">
                <TextField
                  className="min-w-64 flex-1"
                  label={t("reportBuilder.searchColumns")}
                  hideLabel
                  placeholder={t("reportBuilder.searchColumnsAndGroups")}
                  value={columnSearch}
                  onChange={(event) => setColumnSearch(event.target.value)}
                />
                <Button variant="outline" disabled={!request || !dataset} onClick={() => dataset && setKeys({ columns: { ...request!.columns, [datasetId]: dataset.fields.map((field) => field.id) } })}>
                  {t("reportBuilder.all")}
                </Button>
                <Button variant="outline" disabled={!request} onClick={() => setKeys({ columns: { ...request!.columns, [datasetId]: [] } })}>
                  {t("reportBuilder.clear")}
                </Button>
                <Button variant="outline" disabled={!request || !catalog} onClick={() => catalog && setKeys({ columns: { ...request!.columns, [datasetId]: defaultFields(catalog, datasetId) } })}>
                  {t("reportBuilder.defaults")}
                </Button>
              </div>
              <p data-testid="selected-columns" className="mb-3 text-sm text-slate-600">
                {fillSlots(t("reportBuilder.selectedColumns"), { count: formatInteger(selectedColumns.length) })}
              </p>
              <div className="flex max-h-[480px] flex-col gap-4 overflow-y-auto pr-1">
                {groups.map((block) => {
                  const chosen = block.fields.filter((field) => selectedColumns.includes(field.id)).length;
                  const setList = (list: string[]) => update((current) => ({ ...current, columns: { ...current.columns, [datasetId]: list } }));
                  return (
                    <div key={block.group} data-column-group={block.group} className="rounded-xl border border-slate-200 p-3">
                      <div className="mb-2 flex items-center justify-between">
                        <LabeledCheckbox
                          variant="plain"
                          label={block.group}
                          checked={chosen === block.fields.length}
                          disabled={!request}
                          onCheckedChange={(on) => setList(toggleGroup(requestRef.current?.columns[datasetId] ?? [], block.fields, on))}
                        />
                        <span className="text-xs text-slate-500 tabular-nums">
                          {chosen}/{block.fields.length}
                        </span>
                      </div>
                      <div className="grid gap-2 md:grid-cols-3">
                        {block.fields.map((field) => (
                          <LabeledCheckbox
                            key={field.id}
                            compact
                            label={field.label}
                            checked={selectedColumns.includes(field.id)}
                            disabled={!request}
                            onCheckedChange={(on) => setList(toggled(requestRef.current?.columns[datasetId] ?? [], field.id, on))}
                          />
                        ))}
                      </div>
                    </div>
                  );
                })}
              </div>
            </Step>
          </>
        )}

        <Step badge="05" title={t("reportBuilder.filters")} description={t("reportBuilder.limitTheExportToThePagesAndIssuesYouNeed")}>
          <div className="grid gap-4 md:grid-cols-3">
            {FILTER_CHOICES.map((choice) => (
              <SelectField
                key={choice.key}
                label={t(choice.label)}
                options={choice.options.map(([value, label]) => ({ value, label: label.includes(".") ? t(label) : label }))}
                value={request?.filters[choice.key] ?? "all"}
                disabled={!request}
                onValueChange={(value) => update((current) => ({ ...current, filters: { ...current.filters, [choice.key]: value } }))}
              />
            ))}
          </div>
        </Step>

        <Step badge="06" title={t("reportBuilder.nameAndPreset")} description={t("reportBuilder.aPresetSavesTheCurrentExportModeAndSettings")}>
          <div className="grid gap-4 md:grid-cols-3">
            <TextField
              label={t(mode === "report" ? "reportBuilder.reportName" : "reportBuilder.fileName")}
              value={request?.fileName ?? ""}
              disabled={!request}
              onChange={(event) => setKeys({ fileName: event.target.value })}
            />
            <SelectField
              label={t("reportBuilder.savedPreset")}
              options={[{ value: "none", label: t("reportBuilder.noPreset") }, ...presets.map((preset) => ({ value: preset.id, label: preset.name }))]}
              value={selectedPresetId || "none"}
              disabled={!request}
              onValueChange={choosePreset}
            />
            <div className="flex items-end gap-2">
              <TextField ref={presetNameField} className="flex-1" label={t("reportBuilder.presetName")} value={presetName} onChange={(event) => setPresetName(event.target.value)} />
              <Button variant="outline" disabled={!request || presetName.trim() === ""} onClick={() => void savePreset()}>
                {t("reportBuilder.save")}
              </Button>
            </div>
          </div>
          {presets.length > 0 && (
            <div className="mt-4 flex flex-wrap gap-2" data-testid="preset-chips">
              {presets.map((preset) => {
                const selected = preset.id === selectedPresetId;
                return (
                  <span key={preset.id} className={cn("inline-flex items-center rounded-full border", selected ? "border-cyan-700 bg-cyan-50" : "border-slate-200")}>
                    <Tooltip content={selected ? t("reportBuilder.togglePresetOff") : preset.name}>
                      <button type="button" aria-pressed={selected} disabled={!request} onClick={() => choosePreset(preset.id)} className="px-3 py-1 text-sm text-slate-800">
                        {preset.name}
                      </button>
                    </Tooltip>
                    <Button
                      variant="ghost"
                      size="icon"
                      className="h-7 w-7 rounded-full"
                      aria-label={`${t("reportBuilder.deletePreset")} ${preset.name}`}
                      onClick={(event) => {
                        deleteOpener.current = event.currentTarget;
                        setPresetToDelete(preset);
                      }}
                    >
                      <Trash2 aria-hidden="true" className="h-3.5 w-3.5" />
                    </Button>
                  </span>
                );
              })}
            </div>
          )}
          {selectedPresetId !== "" && (
            <Button variant="ghost" className="mt-3" onClick={resetBuilder}>
              {t("reportBuilder.resetSettings")}
            </Button>
          )}
        </Step>

        <footer data-testid="report-footer" className="flex flex-col gap-3 border-t border-slate-200 bg-slate-50 px-6 py-5">
          <div className="flex flex-wrap items-center justify-between gap-4">
            <div>
              <p className="text-xs font-semibold tracking-wide text-slate-500 uppercase">{t("reportBuilder.readyToExport")}</p>
              <p data-testid="report-headline" className="text-lg font-semibold text-slate-900">{headline}</p>
              <p data-testid="report-subline" className="text-sm text-slate-600">{subline}</p>
            </div>
            <Button variant="primary" data-testid="export-button" disabled={!exportEnabled} onClick={() => void runExport()}>
              {exporting ? t("reportBuilder.exporting") : t(mode === "report" ? "reportBuilder.createReport" : "reportBuilder.exportData")}
            </Button>
          </div>
          {(preview?.warnings ?? []).map((warning) => (
            <p key={`w:${warning}`} data-preview-warning className="text-sm text-amber-700">
              {translateReportDiagnostic(warning, t)}
            </p>
          ))}
          {(preview?.errors ?? []).map((message) => (
            <p key={`e:${message}`} data-preview-error className="text-sm text-red-700">
              {translateReportDiagnostic(message, t)}
            </p>
          ))}
        </footer>
      </section>

      {result && (
        <section data-testid="export-result" className="flex flex-wrap items-center justify-between gap-3 rounded-xl border border-slate-200 border-l-4 border-l-emerald-600 bg-panel px-5 py-4 shadow-sm">
          <div className="flex items-center gap-3">
            <CircleCheck aria-hidden="true" className="h-5 w-5 text-emerald-600" />
            <div>
              <p data-testid="export-result-file" className="font-semibold text-slate-900">{result.fileName}</p>
              {resultRows !== null && (
                <p data-testid="export-result-rows" className="text-sm text-slate-600">
                  {fillSlots(t("reportBuilder.createdRows"), { count: formatInteger(resultRows) })}
                </p>
              )}
            </div>
          </div>
          <div className="flex gap-2">
            <Button variant="outline" onClick={() => openExportFile(result.filePath ?? "").catch((reason) => toastFileActionError(reason, t, coreText))}>
              {t("reportBuilder.open")}
            </Button>
            <Button variant="outline" onClick={() => revealExportFile(result.filePath ?? "").catch((reason) => toastFileActionError(reason, t, coreText))}>
              {t("reportBuilder.showInFolder")}
            </Button>
          </div>
        </section>
      )}

      <ExportHistoryPanel projectId={activeProjectId} refreshKey={historyRefresh} />

      <ConfirmDialog
        open={presetToDelete !== null}
        onOpenChange={(open) => {
          if (open) return;
          setPresetToDelete(null);
          window.setTimeout(() => (deleteOpener.current?.isConnected ? deleteOpener.current : presetNameField.current)?.focus());
        }}
        title={t("reportBuilder.deletePresetTitle")}
        description={fillSlots(t("reportBuilder.deletePresetDescription"), { name: presetToDelete?.name ?? "" })}
        confirmLabel={t("reportBuilder.delete")}
        cancelLabel={t("reportBuilder.cancel")}
        isDestructive
        onConfirm={() => (presetToDelete ? deletePreset(presetToDelete) : undefined)}
      />
    </div>
  );
}
