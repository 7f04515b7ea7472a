// The rows of the export history panel: one item of `list_export_history` and its texts.

import { datasetLabel } from "./reportRequest";

export const HISTORY_PAGE_SIZE = 25;

export interface ExportHistoryItem {
  id: string;
  fileName: string;
  filePath: string;
  format: string;
  resources: string[];
  rowCount: number;
  createdAt: string;
  fileExists: boolean;
}

export interface ExportHistoryPage {
  items: ExportHistoryItem[];
  total: number;
}

const OUTPUT_LABELS: Readonly<Record<string, string>> = { html: "HTML", pdf: "PDF", csv: "CSV", xlsx: "XLSX" };

function fileExtension(item: { fileName: string; format?: string | null }): string {
  const dot = item.fileName.lastIndexOf(".");
  return (dot >= 0 && dot < item.fileName.length - 1 ? item.fileName.slice(dot + 1) : (item.format ?? "")).toLowerCase();
}

/**
 * The number of rows an export file holds, or null for a file without rows: an HTML or PDF report
 * is one document (the core counts it as 1), and a ZIP of reports holds rows only when evidence
 * tables went into it. Tables (CSV, XLSX, JSON) always show their count, 0 included.
 */
export function exportRowCount(item: { fileName: string; format?: string | null; rowCount?: unknown }): number | null {
  const count = typeof item.rowCount === "number" && Number.isFinite(item.rowCount) ? item.rowCount : 0;
  const extension = fileExtension(item);
  if (extension === "html" || extension === "pdf") return null;
  if (extension === "zip") return count > 0 ? count : null;
  return count;
}

/** "CSV · URL": the file name's extension upper-cased (else the format), then the contents. */
export function historyContents(item: Pick<ExportHistoryItem, "fileName" | "format" | "resources">, t: (key: string) => string | undefined): string {
  const extension = fileExtension(item);
  const labels = (item.resources ?? []).map((entry) => OUTPUT_LABELS[entry] ?? datasetLabel(entry, t));
  return `${extension.toUpperCase()} · ${labels.join(", ")}`;
}

/** The number of history pages for `total` items. */
export function historyPageCount(total: number): number {
  return Math.ceil(total / HISTORY_PAGE_SIZE);
}
