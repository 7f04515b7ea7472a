// "Previous exports": the files earlier export runs of one project wrote, newest first, 25 to a
// page, with the ones whose file is gone marked; a row opens its file, shows it in its folder or
// saves a copy, and the header opens the folder of every export. Actions run one at a time; an
// open or a folder that fails says why in a toast.

import { Copy, FileClock, FolderOpen, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { listExportHistory, openExportFile, revealExportFile, saveExportCopy } from "../../bridge/commands";
import { errorText } from "../../bridge/invoke";
import { Button } from "../../components/Button";
import { Tooltip } from "../../components/Tooltip";
import { fillSlots } from "../../i18n/dictionaries";
import { useI18n } from "../../i18n/I18nProvider";
import { formatDateTime, formatInteger, localeOf } from "../../lib/format";
import { useLatestRequest } from "../../lib/latestRequest";
import { toast } from "../../shell/toast";
import { toastFileActionError } from "./fileActionError";
import { HISTORY_PAGE_SIZE, exportRowCount, historyContents, historyPageCount, type ExportHistoryItem, type ExportHistoryPage } from "./exportHistory";
import { translateReportDiagnostic } from "./reportRequest";

export interface ExportHistoryPanelProps {
  projectId: string;
  /** Grows after each successful export: the panel goes back to its first page and reloads. */
  refreshKey?: number;
}

const FOLDER_ACTION = "folder";

/** A file without rows shows a dash in the rows column. */
const rowCountText = (count: number | null) => (count === null ? "—" : formatInteger(count));

export function ExportHistoryPanel({ projectId, refreshKey }: ExportHistoryPanelProps) {
  const { t: lookUpText, language, coreText } = useI18n();
  const t = useCallback((key: string) => lookUpText(key) ?? "", [lookUpText]);
  const [pageIndex, setPageIndex] = useState(0);
  const [data, setData] = useState<ExportHistoryPage>({ items: [], total: 0 });
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [busy, setBusy] = useState<string | null>(null);
  const latest = useLatestRequest();

  // A new export or another project starts again from the first page.
  const [seen, setSeen] = useState({ projectId, refreshKey });
  if (seen.projectId !== projectId || seen.refreshKey !== refreshKey) {
    setSeen({ projectId, refreshKey });
    setPageIndex(0);
  }

  useEffect(() => {
    setLoading(true);
    setError(null);
    const finish = () => setLoading(false);
    void latest.run(
      () => listExportHistory(projectId, HISTORY_PAGE_SIZE, pageIndex * HISTORY_PAGE_SIZE),
      (reply) => {
        const page = reply as unknown as Partial<ExportHistoryPage>;
        setData({ items: Array.isArray(page.items) ? page.items : [], total: typeof page.total === "number" ? page.total : 0 });
        finish();
      },
      (reason) => {
        setError(errorText(reason));
        finish();
      },
    );
    return () => latest.cancel();
  }, [latest, projectId, pageIndex, reload, refreshKey]);

  async function act(key: string, action: () => Promise<unknown>, onDone?: (reply: unknown) => void, onFail = (reason: unknown) => setError(errorText(reason))) {
    setBusy(key);
    setError(null);
    try {
      const reply = await action();
      onDone?.(reply);
    } catch (reason) {
      onFail(reason);
    } finally {
      setBusy(null);
    }
  }
  /** Opening a file or a folder: a failure goes to a toast. */
  const show = (key: string, action: () => Promise<unknown>) => act(key, action, undefined, (reason) => toastFileActionError(reason, t, coreText));

  const pages = historyPageCount(data.total);
  const locale = localeOf(language);
  const rowDisabled = (item: ExportHistoryItem) => !item.fileExists || busy !== null || loading;

  return (
    <section data-testid="export-history" className="rounded-2xl border border-slate-200 bg-panel shadow-sm">
      <header className="flex items-center justify-between gap-3 border-b border-slate-200 px-5 py-4">
        <h2 className="flex items-center gap-2 text-base font-semibold text-slate-900">
          <FileClock aria-hidden="true" className="h-5 w-5 text-slate-500" />
          {t("reportBuilder.previousExports")}
        </h2>
        <div className="flex items-center gap-2">
          <Button variant="outline" disabled={busy !== null} onClick={() => show(FOLDER_ACTION, () => revealExportFile())}>
            <FolderOpen aria-hidden="true" className="h-4 w-4" />
            {t("reportBuilder.allFiles")}
          </Button>
          <Tooltip content={t("reportBuilder.refresh")}>
            <Button variant="ghost" size="icon" aria-label={t("reportBuilder.refresh")} disabled={loading} onClick={() => setReload((value) => value + 1)}>
              <RefreshCw aria-hidden="true" className="h-4 w-4" />
            </Button>
          </Tooltip>
        </div>
      </header>
      {error !== null && (
        <p role="alert" data-testid="export-history-error" className="mx-5 mt-4 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
          {translateReportDiagnostic(error, t)}
        </p>
      )}
      {data.items.length === 0 ? (
        <p className="px-5 py-10 text-center text-sm text-slate-500">
          {loading ? t("reportBuilder.loadingHistory") : error !== null ? t("reportBuilder.historyUnavailable") : t("reportBuilder.noExportsYet")}
        </p>
      ) : (
        <div data-testid="export-history-table" className="overflow-x-auto px-5 py-3">
          <table className="w-full table-fixed text-left text-sm">
            <thead className="text-xs font-semibold tracking-wide text-slate-500 uppercase">
              <tr>
                <th className="w-[32%] py-2 pr-3">{t("reportBuilder.file")}</th>
                <th className="w-[22%] py-2 pr-3">{t("reportBuilder.formatContents")}</th>
                <th className="w-[9%] py-2 pr-3">{t("reportBuilder.rows")}</th>
                <th className="w-[15%] py-2 pr-3">{t("reportBuilder.created")}</th>
                {/* Open and two icon buttons keep their room in a narrow window. */}
                <th className="w-44 py-2">{t("reportBuilder.actions")}</th>
              </tr>
            </thead>
            <tbody>
              {data.items.map((item) => (
                <tr key={item.id} data-history-row={item.fileName} className="border-t border-slate-100 align-top">
                  <td className="py-2.5 pr-3">
                    <span title={item.fileName} className="block truncate font-medium text-slate-800">
                      {item.fileName}
                    </span>
                    {!item.fileExists && <span className="text-xs font-medium text-amber-700">{t("reportBuilder.missingFile")}</span>}
                  </td>
                  <td className="py-2.5 pr-3 text-slate-600">{historyContents(item, t)}</td>
                  <td className="py-2.5 pr-3 text-slate-600 tabular-nums">{rowCountText(exportRowCount(item))}</td>
                  <td className="py-2.5 pr-3 text-slate-600">{formatDateTime(item.createdAt, locale)}</td>
                  <td className="py-2 whitespace-nowrap">
                    <Button variant="outline" className="h-8 px-2.5" disabled={rowDisabled(item)} onClick={() => show(item.id, () => openExportFile(item.filePath))}>
                      {t("reportBuilder.open")}
                    </Button>
                    <Tooltip content={t("reportBuilder.showInFolder")}>
                      <Button
                        variant="ghost"
                        size="icon"
                        aria-label={`${t("reportBuilder.showInFolder")}: ${item.fileName}`}
                        disabled={rowDisabled(item)}
                        onClick={() => show(item.id, () => revealExportFile(item.filePath))}
                      >
                        <FolderOpen aria-hidden="true" className="h-4 w-4" />
                      </Button>
                    </Tooltip>
                    <Tooltip content={t("reportBuilder.download")}>
                      <Button
                        variant="ghost"
                        size="icon"
                        aria-label={`${t("reportBuilder.download")}: ${item.fileName}`}
                        disabled={rowDisabled(item)}
                        onClick={() =>
                          act(
                            item.id,
                            () => saveExportCopy(item.filePath),
                            (path) => toast.success(fillSlots(t("reportBuilder.copySaved"), { path: String(path) })),
                          )
                        }
                      >
                        <Copy aria-hidden="true" className="h-4 w-4" />
                      </Button>
                    </Tooltip>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {data.total > HISTORY_PAGE_SIZE && (
        <footer className="flex items-center justify-between border-t border-slate-200 px-5 py-3 text-sm text-slate-600">
          <span data-testid="export-history-page">{fillSlots(t("reportBuilder.page"), { page: String(pageIndex + 1), total: String(pages) })}</span>
          <div className="flex gap-2">
            <Button variant="outline" disabled={loading || pageIndex === 0} onClick={() => setPageIndex((value) => value - 1)}>
              {t("reportBuilder.previous")}
            </Button>
            <Button variant="outline" disabled={loading || (pageIndex + 1) * HISTORY_PAGE_SIZE >= data.total} onClick={() => setPageIndex((value) => value + 1)}>
              {t("reportBuilder.next")}
            </Button>
          </div>
        </footer>
      )}
    </section>
  );
}
