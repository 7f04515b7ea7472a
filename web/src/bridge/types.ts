// The records the interface exchanges with the core, as far as the shell and the shared
// components read them. Records that only later pages fill are kept open.

/** A nested query or input record, sent as the page built it. */
export type QueryRecord = Record<string, unknown>;

export interface ListProjectsQuery {
  search?: string;
  tag?: string;
  status?: string;
  healthRange?: string;
  sortBy?: string;
  sortDirection?: string;
}

export interface Project {
  id: string;
  name: string;
  startUrl: string;
  domain: string;
  createdAt?: string;
  updatedAt?: string;
  lastScanStatus?: string | null;
  lastScanPhase?: string | null;
  lastScannedAt?: string | null;
  lastScanTotalDiscovered?: number | null;
  lastScanTotalCrawled?: number | null;
  lastScanResourceTotal?: number | null;
  lastScanResourceChecked?: number | null;
  lastScanError?: string | null;
  /** The error of the newest recrawl of selected pages of the newest full scan, when it failed. */
  lastRecrawlError?: string | null;
  healthScore?: number | null;
  issuesCount?: number;
  archivedAt?: string | null;
  tags?: string[];
}

export interface ProjectList {
  items: Project[];
  total: number;
  tags: string[];
}

export type CrawlSettingsInput = QueryRecord;

export interface CreateProjectInput {
  name: string;
  startUrl: string;
  tags: string[];
  settings: CrawlSettingsInput;
}

export interface ProjectWithSettings {
  project: Project;
  settings: CrawlSettingsInput;
}

export interface ScanControlResult {
  scanId: string;
  status: string;
  [key: string]: unknown;
}

/** The fields of a scan summary that the phase bar reads. */
export interface ScanSummary {
  status?: string | null;
  phase?: string | null;
  totalDiscovered?: number | null;
  totalCrawled?: number | null;
  resourceProgress?: { total?: number | null; checked?: number | null } | null;
  [key: string]: unknown;
}

/** The link `get_page_source` locates in the fetched source. */
export interface SourceTarget {
  targetUrl: string;
  rawHref: string | null;
  linkIndex: number | null;
  missingAnchor: boolean;
}

export type ExportRequest = QueryRecord;
export type ReportPreferences = QueryRecord;

export interface ExportResult {
  fileName: string;
  filePath?: string;
  [key: string]: unknown;
}
