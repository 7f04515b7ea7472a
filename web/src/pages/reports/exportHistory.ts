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

/** "CSV · URL": the file name's extension upper-cased (else the format), then the contents. */
export function historyContents(item: Pick<ExportHistoryItem, "fileName" | "format" | "resources">, t: (key: string) => string | undefined): string {
  const dot = item.fileName.lastIndexOf(".");
  const extension = dot >= 0 && dot < item.fileName.length - 1 ? item.fileName.slice(dot + 1) : item.format;
  const labels = (item.resources ?? []).map((entry) => OUTPUT_LABELS[entry] ?? datasetLabel(entry, t));
  return `${extension.toUpperCase()} · ${labels.join(", ")}`;
}

/** The number of history pages for `total` items. */
export function historyPageCount(total: number): number {
  return Math.ceil(total / HISTORY_PAGE_SIZE);
}
