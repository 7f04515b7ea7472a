// The pages of one duplicate group (title, meta description, H1 or content), the issue's own
// page marked "Current". Loads `list_duplicate_content_pages` for each new issue; a reply for a
// closed or replaced dialog is dropped.

import * as DialogPrimitive from "@radix-ui/react-dialog";
import { ExternalLink, LoaderCircle, X } from "lucide-react";
import { useEffect, useState } from "react";
import { listDuplicateContentPages } from "../../bridge/commands";
import { errorText } from "../../bridge/invoke";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { openAddress } from "../../components/UrlDetailsOverlay";
import { cn } from "../../components/cn";
import { useLatestRequest } from "../../lib/latestRequest";
import { statusCodeText, statusCodeTone, type IssueLanguage, type IssueRecord } from "../../lib/issueDisplay";
import { readableUrl } from "../../lib/readableUrl";
import { ReadableUrl } from "../../components/ReadableUrl";

export interface DuplicatePage {
  urlId: string;
  url: string;
  normalizedUrl: string;
  title?: string | null;
  statusCode?: number | null;
  wordCount?: number | null;
  duplicateValue?: string | null;
  duplicateValueLength?: number | null;
  isCurrentIssueUrl?: boolean;
}

const HEADINGS: Record<string, { title: [string, string]; url: string; measure: [string, string] }> = {
  duplicate_content: { title: ["Duplicate content pages", "Страницы-дубли контента"], url: "URL", measure: ["Words", "Слов"] },
  duplicate_h1: { title: ["Duplicate H1 pages", "Страницы-дубли H1"], url: "URL / H1", measure: ["H1 length", "Длина H1"] },
  duplicate_title: { title: ["Duplicate Title pages", "Страницы-дубли Title"], url: "URL / Title", measure: ["Title length", "Длина Title"] },
  duplicate_meta_description: {
    title: ["Duplicate description pages", "Страницы-дубли description"],
    url: "URL / Description",
    measure: ["Description length", "Длина description"],
  },
};

export function DuplicatePagesDialog({ issue, language, onClose }: { issue: IssueRecord; language: IssueLanguage; onClose: () => void }) {
  const pick = (en: string, ru: string) => (language === "ru" ? ru : en);
  const request = useLatestRequest();
  const [items, setItems] = useState<DuplicatePage[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setItems([]);
    setError(null);
    setLoading(true);
    void request
      .run(
        () => listDuplicateContentPages(issue.id),
        (reply) => {
          setItems(Array.isArray(reply) ? (reply as DuplicatePage[]) : []);
          setLoading(false);
        },
        (reason) => {
          setError(errorText(reason));
          setLoading(false);
        },
      );
    return () => request.cancel();
  }, [issue.id, request]);

  const headings = HEADINGS[issue.issueType] ?? HEADINGS.duplicate_title;
  const duplicateText = (page: DuplicatePage) =>
    (issue.issueType === "duplicate_content" ? page.title?.trim() : page.duplicateValue?.trim() || page.title?.trim()) || "";

  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-slate-950/60" />
        <DialogPrimitive.Content
          data-testid="duplicate-pages-dialog"
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[min(760px,calc(100vh-32px))] w-[min(920px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 flex-col rounded-2xl bg-panel shadow-2xl"
        >
          <header className="flex items-start justify-between gap-3 border-b border-slate-200 p-4">
            <div className="min-w-0">
              <DialogPrimitive.Title className="text-base font-semibold text-slate-900">{pick(...headings.title)}</DialogPrimitive.Title>
              <p className="truncate text-xs text-slate-500" title={issue.normalizedUrl || issue.url || undefined}>
                {issue.normalizedUrl || issue.url ? <ReadableUrl url={issue.normalizedUrl || issue.url || ""} /> : pick("Current issue", "Текущая проблема")}
              </p>
            </div>
            <DialogPrimitive.Close asChild>
              <Button variant="outline" size="icon" aria-label={pick("Close", "Закрыть")} title={pick("Close", "Закрыть")}>
                <X aria-hidden="true" className="h-4 w-4" />
              </Button>
            </DialogPrimitive.Close>
          </header>
          <div className="min-h-0 flex-1 overflow-auto p-4">
            {error && (
              <p role="alert" className="mb-2 text-sm text-red-700">
                {error}
              </p>
            )}
            <table className="w-full table-fixed text-sm">
              <thead>
                <tr className="text-left text-xs text-slate-500">
                  <th className="w-20 py-2 font-medium">{pick("Status", "Статус")}</th>
                  <th className="py-2 font-medium">{headings.url}</th>
                  <th className="w-32 py-2 text-right font-medium">{pick(...headings.measure)}</th>
                  <th className="w-24 py-2 pl-3 font-medium">{pick("Role", "Роль")}</th>
                </tr>
              </thead>
              <tbody>
                {loading ? (
                  <tr>
                    <td colSpan={4} className="py-6 text-center text-slate-500">
                      <LoaderCircle aria-hidden="true" className="mr-2 inline h-4 w-4 animate-spin" />
                      {pick("Loading pages...", "Загрузка страниц...")}
                    </td>
                  </tr>
                ) : items.length === 0 ? (
                  <tr>
                    <td colSpan={4} className="py-6 text-center text-slate-500">
                      {pick("No pages were found for this duplicate group.", "Страницы для этой группы дублей не найдены.")}
                    </td>
                  </tr>
                ) : (
                  items.map((page) => {
                    const text = duplicateText(page);
                    return (
                      <tr key={page.urlId} data-duplicate-row data-current={page.isCurrentIssueUrl || undefined} className={cn("border-t border-slate-100 align-top", page.isCurrentIssueUrl && "bg-cyan-50")}>
                        <td className="py-2">
                          <Badge tone={statusCodeTone(page.statusCode)}>{statusCodeText(page.statusCode)}</Badge>
                        </td>
                        <td className="py-2">
                          <div className="flex items-start gap-1.5">
                            <button
                              type="button"
                              aria-label={`${pick("Open URL ", "Открыть URL ")}${readableUrl(page.normalizedUrl)}`}
                              onClick={() => void openAddress(page.normalizedUrl)}
                              className="mt-0.5 shrink-0 text-slate-400 hover:text-cyan-700"
                            >
                              <ExternalLink aria-hidden="true" className="h-3.5 w-3.5" />
                            </button>
                            <div className="min-w-0">
                              {text && <div className="truncate font-medium text-slate-900" title={text}>{text}</div>}
                              <div className={cn("truncate", text ? "text-xs text-slate-500" : "font-medium text-slate-900")} title={page.normalizedUrl}>
                                <ReadableUrl url={page.normalizedUrl} />
                              </div>
                            </div>
                          </div>
                        </td>
                        <td className="py-2 text-right tabular-nums">{page.duplicateValueLength ?? page.wordCount ?? ""}</td>
                        <td className="py-2 pl-3">
                          {page.isCurrentIssueUrl ? <Badge tone="notice">{pick("Current", "Текущая")}</Badge> : "—"}
                        </td>
                      </tr>
                    );
                  })
                )}
              </tbody>
            </table>
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
