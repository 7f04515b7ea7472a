// One thin wrapper per command that the interface calls. Each passes its caller's values
// under the argument keys the core decodes; a value left undefined is dropped from the JSON
// object (JSON.stringify and the shell's serialiser both leave such keys out) and null is
// sent as null. Records are handed on as the pages built them.

import { errorText, hasCommandBridge, hasShellBridge, invokeCommand } from "./invoke";
import type {
  CreateProjectInput,
  CrawlSettingsInput,
  ExportRequest,
  ExportResult,
  ListProjectsQuery,
  ProjectList,
  ProjectWithSettings,
  QueryRecord,
  ReportPreferences,
  ScanControlResult,
  ScanSummary,
  SourceTarget,
} from "./types";

export type * from "./types";

// ---- Openers and the crawl log ----------------------------------------------------------

/** Writes one line into the core's crawl log; every failure is swallowed. */
export async function writeCrawlLog(message: string): Promise<void> {
  if (!hasCommandBridge()) return;
  try {
    await invokeCommand("write_crawl_log", { message });
  } catch {
    // A failing log write never changes what the caller does.
  }
}

function openInNewContext(url: string): void {
  window.open(url, "_blank", "noopener,noreferrer");
}

/** Opens an external link with the system's handler, or in a new tab outside the shell. */
export async function openExternalUrl(url: string): Promise<void> {
  if (hasShellBridge()) {
    await invokeCommand("plugin:opener|open_url", { url });
    return;
  }
  openInNewContext(url);
}

/** Where the loopback host lets the browser fetch an export file (its session cookie admits it). */
export function exportFileUrl(filePath: string): string {
  return `/export-file?path=${encodeURIComponent(filePath)}`;
}

/** The host's text for a refused export file, or its status when it sent none. */
async function refusalText(url: string, status: number): Promise<string> {
  try {
    const response = await fetch(url, { credentials: "same-origin" });
    const text = (await response.text()).trim();
    if (!response.ok && text) return text;
  } catch {
    // The status below says enough.
  }
  return `HTTP ${status}`;
}

/** Said when the browser refuses the tab for an export file (a popup blocker). */
export const EXPORT_TAB_BLOCKED = "The browser did not open a tab for the file. Allow pop-ups for this page and press Open again";

/**
 * Opens an exported file: inside the desktop shell with its default application; served by the
 * loopback host, in a new browser tab, which is where the user is (the host's machine may have no
 * desktop at all). A page may open a tab only while the click that asked for it still counts as a
 * user activation, and the host's check of the file answers later: so the tab is opened at once,
 * cut off from this page, and pointed at the file when the host has accepted it. A file the host
 * refuses closes the tab and fails with the host's text; a tab the browser refuses fails at once.
 * Must be called from the click itself, before anything is awaited.
 */
export async function openExportFile(filePath: string): Promise<void> {
  if (hasShellBridge()) {
    await invokeCommand("open_export_file", { filePath });
    return;
  }
  if (hasCommandBridge()) {
    const url = new URL(exportFileUrl(filePath), window.location.href).href;
    const tab = window.open("", "_blank");
    if (!tab) throw EXPORT_TAB_BLOCKED;
    // The file's page gets no way back to the interface's window.
    tab.opener = null;
    let checked: Response;
    try {
      checked = await fetch(url, { method: "HEAD", credentials: "same-origin" });
    } catch (reason) {
      tab.close();
      throw errorText(reason);
    }
    if (!checked.ok) {
      tab.close();
      throw await refusalText(url, checked.status);
    }
    tab.location.replace(url);
    return;
  }
  openInNewContext(`file://${filePath}`);
}

// ---- Projects ---------------------------------------------------------------------------

export const listProjects = (query: ListProjectsQuery = {}) => invokeCommand<ProjectList>("list_projects", { query });
export const createProject = (input: CreateProjectInput) =>
  invokeCommand<ProjectWithSettings>("create_project", { input });
export const getProject = (projectId: string) => invokeCommand<ProjectWithSettings>("get_project", { projectId });
export const updateProjectScanConfig = (
  projectId: string,
  startUrl: string,
  settings: CrawlSettingsInput,
  name: string,
) => invokeCommand<ProjectWithSettings>("update_project_scan_config", { projectId, startUrl, settings, name });
export const deleteProject = (projectId: string) => invokeCommand<boolean>("delete_project", { projectId });
export const archiveProject = (projectId: string) => invokeCommand<boolean>("archive_project", { projectId });
export const exportProjectBackup = (projectId: string) =>
  invokeCommand<ExportResult>("export_project_backup", { projectId });
export const runDatabaseCleanup = (retentionDays: number = 30) =>
  invokeCommand<{ affectedProjects: number; archivedScansDeleted: number; vacuumed: boolean }>(
    "run_database_cleanup",
    { retentionDays },
  );

// ---- Page source ------------------------------------------------------------------------

export const getPageSource = (url: string, target?: SourceTarget | null) =>
  invokeCommand<QueryRecord>("get_page_source", { url, target: target ?? null });

// ---- Crawl control ----------------------------------------------------------------------

type CrawlWrapper = "startCrawl" | "pauseCrawl" | "resumeCrawl" | "cancelCrawl" | "recrawlSelectedUrls";

// Each line is written and awaited before the wrapper goes on, so the invoked line precedes
// the core's own lines for the command and the resolved or rejected line follows them.
async function loggedCrawlControl(
  wrapper: CrawlWrapper,
  projectId: string,
  invokedSuffix: string,
  send: () => Promise<ScanControlResult>,
): Promise<ScanControlResult> {
  await writeCrawlLog(`${wrapper} wrapper invoked projectId=${projectId}${invokedSuffix}`);
  let reply: ScanControlResult;
  try {
    reply = await send();
  } catch (reason) {
    await writeCrawlLog(`${wrapper} wrapper rejected projectId=${projectId} error=${errorText(reason)}`);
    throw reason;
  }
  await writeCrawlLog(
    `${wrapper} wrapper resolved projectId=${projectId} scanId=${reply?.scanId} status=${reply?.status}`,
  );
  return reply;
}

export const startCrawl = (projectId: string) =>
  loggedCrawlControl("startCrawl", projectId, "", () => invokeCommand("start_crawl", { projectId }));
export const pauseCrawl = (projectId: string) =>
  loggedCrawlControl("pauseCrawl", projectId, "", () => invokeCommand("pause_crawl", { projectId }));
export const resumeCrawl = (projectId: string) =>
  loggedCrawlControl("resumeCrawl", projectId, "", () => invokeCommand("resume_crawl", { projectId }));
export const cancelCrawl = (projectId: string) =>
  loggedCrawlControl("cancelCrawl", projectId, "", () => invokeCommand("cancel_crawl", { projectId }));
export const recrawlSelectedUrls = (projectId: string, scanId: string, urlIds: string[]) =>
  loggedCrawlControl("recrawlSelectedUrls", projectId, ` scanId=${scanId} urlCount=${urlIds.length}`, () =>
    invokeCommand("recrawl_selected_urls", { projectId, scanId, urlIds }),
  );
export const getCrawlDiagnostics = (scanId: string) => invokeCommand<QueryRecord>("get_crawl_diagnostics", { scanId });

// ---- Scan results -----------------------------------------------------------------------

export const getScanSummary = (projectId: string) => invokeCommand<ScanSummary | null>("get_scan_summary", { projectId });
export const listScanUrls = (query: QueryRecord) => invokeCommand<QueryRecord>("list_scan_urls", { query });
export const getScanUrlDetails = (scanId: string, urlId: string) =>
  invokeCommand<QueryRecord>("get_scan_url_details", { scanId, urlId });
export const getUrlOverviewInsights = (projectId: string) =>
  invokeCommand<QueryRecord>("get_url_overview_insights", { projectId });
export const getUrlQualityMatrix = (projectId: string) => invokeCommand<QueryRecord>("get_url_quality_matrix", { projectId });
export const listUrlSegments = (projectId: string) => invokeCommand<unknown[]>("list_url_segments", { projectId });
export const exportUrlOverviewWithOptions = (query: QueryRecord, options: QueryRecord) =>
  invokeCommand<ExportResult>("export_url_overview_with_options", { query, options });

// ---- Issues -----------------------------------------------------------------------------

export const listIssues = (query: QueryRecord) => invokeCommand<QueryRecord>("list_issues", { query });
export const listIssueGroups = (scanId: string) => invokeCommand<unknown[]>("list_issue_groups", { scanId });
export const getIssueDetails = (issueId: string) => invokeCommand<QueryRecord>("get_issue_details", { issueId });
export const listDuplicateContentPages = (issueId: string) =>
  invokeCommand<unknown[]>("list_duplicate_content_pages", { issueId });
export const updateIssueStatus = (issueId: string, issueStatus: string) =>
  invokeCommand<QueryRecord>("update_issue_status", { input: { issueId, issueStatus } });
export const updateIssueNote = (issueId: string, issueNote: string) =>
  invokeCommand<QueryRecord>("update_issue_note", { input: { issueId, issueNote } });
export const bulkUpdateIssueStatus = (issueIds: string[], issueStatus: string) =>
  invokeCommand<QueryRecord>("bulk_update_issue_status", { input: { issueIds, issueStatus } });

// ---- Resources and site structure -------------------------------------------------------

export const getResourceOverview = (projectId: string) => invokeCommand<QueryRecord>("get_resource_overview", { projectId });
export const listScanResources = (query: QueryRecord) => invokeCommand<QueryRecord>("list_scan_resources", { query });
export const listPageResources = (query: QueryRecord) => invokeCommand<QueryRecord>("list_page_resources", { query });
export const listResourceSourcePages = (scanId: string, normalizedResourceUrl: string) =>
  invokeCommand<unknown[]>("list_resource_source_pages", { scanId, normalizedResourceUrl });
export const getSiteStructureSummary = (projectId: string) =>
  invokeCommand<QueryRecord>("get_site_structure_summary", { projectId });
export const listSiteStructureNodes = (query: QueryRecord) =>
  invokeCommand<QueryRecord>("list_site_structure_nodes", { query });
export const searchSiteStructureNodes = (query: QueryRecord) =>
  invokeCommand<QueryRecord>("search_site_structure_nodes", { query });

// ---- Internal linking -------------------------------------------------------------------

export const getInternalLinkingSummary = (projectId: string) =>
  invokeCommand<QueryRecord>("get_internal_linking_summary", { projectId });
export const updateInternalLinkingSettings = (projectId: string, settings: QueryRecord) =>
  invokeCommand<QueryRecord>("update_internal_linking_settings", { input: { projectId, ...settings } });
export const listInternalLinkingScans = (projectId: string) =>
  invokeCommand<unknown[]>("list_internal_linking_scans", { projectId });
export const listInternalLinkingPages = (query: QueryRecord) =>
  invokeCommand<QueryRecord>("list_internal_linking_pages", { query });
export const listInternalLinkingSections = (
  projectId: string,
  scanId: string,
  nodeKeys: string[],
  baselineScanId?: string | null,
) => invokeCommand<unknown[]>("list_internal_linking_sections", { query: { projectId, scanId, nodeKeys, baselineScanId } });
export const getInternalLinkingPage = (projectId: string, scanId: string, urlId: string, baselineScanId?: string | null) =>
  invokeCommand<QueryRecord>("get_internal_linking_page", { query: { projectId, scanId, urlId, baselineScanId } });
export const listInternalLinkingRelations = (
  scanId: string,
  urlId: string,
  direction: string,
  limit: number = 50,
  offset: number = 0,
) => invokeCommand<QueryRecord>("list_internal_linking_relations", { query: { scanId, urlId, direction, limit, offset } });
export const listLinkDonorRecommendations = (
  projectId: string,
  scanId: string,
  urlId: string,
  baselineScanId?: string | null,
) =>
  invokeCommand<unknown[]>("list_link_donor_recommendations", { query: { projectId, scanId, urlId, baselineScanId } });
export const updateInternalLinkingPriority = (projectId: string, normalizedUrl: string, priority: string) =>
  invokeCommand<QueryRecord>("update_internal_linking_priority", { input: { projectId, normalizedUrl, priority } });
export const exportInternalLinkingPagesWithOptions = (query: QueryRecord, options: QueryRecord) =>
  invokeCommand<ExportResult>("export_internal_linking_pages_with_options", { query, options });

// ---- Exports and reports ----------------------------------------------------------------

export const getExportCatalog = () => invokeCommand<QueryRecord>("get_export_catalog", {});
export const listExportHistory = (projectId: string, limit: number = 25, offset: number = 0) =>
  invokeCommand<QueryRecord>("list_export_history", { projectId, limit, offset });
export const listExportPresets = () => invokeCommand<unknown[]>("list_export_presets", {});
export const deleteExportPreset = (id: string) => invokeCommand<boolean>("delete_export_preset", { id });
export const validateReportLogo = (logoDataUrl: string) =>
  invokeCommand<QueryRecord>("validate_report_logo", { logoDataUrl });
/** Shows the file in its folder; without a path, opens the folder of every export. */
export const revealExportFile = (filePath?: string) =>
  invokeCommand<null>("reveal_export_file", filePath === undefined ? {} : { filePath });
/** Copies an export into the copies folder; answers the copy's path. */
export const saveExportCopy = (filePath: string) => invokeCommand<string>("save_export_copy", { filePath });
export const createExport = (request: ExportRequest) => invokeCommand<ExportResult>("create_export", { request });
export const previewExport = (request: ExportRequest) => invokeCommand<QueryRecord>("preview_export", { request });
/** Saves a preset; a new preset (no id) is sent without an `id` key. */
export const saveExportPreset = (name: string, request: ExportRequest, id?: string) =>
  invokeCommand<QueryRecord>("save_export_preset", id === undefined ? { name, request } : { id, name, request });

// The save queue of report preferences: saves reach the core one after another in the
// order they were asked for, and a read waits for every save asked for before it. The
// previous save's failure is ignored while waiting; its own caller still receives it.
let pendingPreferencesSave: Promise<unknown> = Promise.resolve();

function afterPendingSave(): Promise<void> {
  return pendingPreferencesSave.then(
    () => undefined,
    () => undefined,
  );
}

export function saveReportPreferences(settings: ReportPreferences): Promise<ReportPreferences> {
  const copy = structuredClone(settings);
  const save = afterPendingSave().then(() =>
    invokeCommand<ReportPreferences>("save_report_preferences", { settings: copy }),
  );
  pendingPreferencesSave = save;
  return save;
}

export function getReportPreferences(): Promise<ReportPreferences> {
  return afterPendingSave().then(() => invokeCommand<ReportPreferences>("get_report_preferences", {}));
}
