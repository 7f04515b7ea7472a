// Every resource of one heavy page, sortable and paged by 100, over the whole window. The line
// buttons open the page-source view at that line; Escape closes the page-source view first.

import * as DialogPrimitive from "@radix-ui/react-dialog";
import { ArrowDown, ArrowUp, ArrowUpDown, ChevronLeft, ChevronRight, X } from "lucide-react";
import { useEffect, useState } from "react";
import { listPageResources } from "../../bridge/commands";
import { errorText } from "../../bridge/invoke";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { openAddress } from "../../components/UrlDetailsOverlay";
import { TableSkeleton } from "../../components/Skeleton";
import { formatBytes, formatInteger } from "../../lib/format";
import { byteLocale, evidenceSize, pageUrl, statusCodeTone, type IssueLanguage, type IssueRecord } from "../../lib/issueDisplay";
import { useLatestRequest } from "../../lib/latestRequest";
import { ReadableUrl } from "../../components/ReadableUrl";
import { PageButtons } from "./IssueTable";

export const RESOURCE_PAGE_SIZE = 100;

interface PageResource {
  id: string;
  resourceUrl: string;
  normalizedResourceUrl?: string | null;
  resourceType?: string | null;
  scope?: string | null;
  statusCode?: number | null;
  contentType?: string | null;
  contentLength?: number | null;
  error?: string | null;
  sourceLine?: number | null;
}

interface PageResourceList {
  items: PageResource[];
  total: number;
  limit: number;
  offset: number;
  pageUrl?: string | null;
  pageResourceTotalSize?: number | null;
}

const COLUMNS: readonly { key: string; label: [string, string] }[] = [
  { key: "url", label: ["Resource", "Ресурс"] },
  { key: "resourceType", label: ["Type", "Тип"] },
  { key: "scope", label: ["Scope", "Scope"] },
  { key: "statusCode", label: ["Status", "Status"] },
  { key: "contentLength", label: ["Size", "Размер"] },
  { key: "contentType", label: ["Content type", "Content type"] },
  { key: "sourceLine", label: ["Line", "Строка"] },
];

const TYPE_LABELS: Record<string, string> = { js: "JS", javascript: "JS", css: "CSS", image: "Image" };

export interface ResourceSort {
  sortBy: string;
  sortDirection: "asc" | "desc";
}

/** A click on a heading: the sort column toggles, another starts descending for sizes, else ascending. */
export function nextResourceSort(current: ResourceSort, key: string): ResourceSort {
  if (current.sortBy === key) return { sortBy: key, sortDirection: current.sortDirection === "asc" ? "desc" : "asc" };
  return { sortBy: key, sortDirection: key === "contentLength" ? "desc" : "asc" };
}

export interface PageResourcesDialogProps {
  issue: IssueRecord;
  scanId: string;
  language: IssueLanguage;
  /** The page-source view is open over the dialog: Escape belongs to it. */
  sourceOpen: boolean;
  onSource: (url: string, line: number) => void;
  onClose: () => void;
}

export function PageResourcesDialog({ issue, scanId, language, sourceOpen, onSource, onClose }: PageResourcesDialogProps) {
  const pick = (en: string, ru: string) => (language === "ru" ? ru : en);
  const request = useLatestRequest();
  const [sort, setSort] = useState<ResourceSort>({ sortBy: "contentLength", sortDirection: "desc" });
  const [offset, setOffset] = useState(0);
  const [reply, setReply] = useState<PageResourceList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    setLoading(true);
    void request.run(
      () => listPageResources({ scanId, urlId: issue.urlId, sortBy: sort.sortBy, sortDirection: sort.sortDirection, limit: RESOURCE_PAGE_SIZE, offset }),
      (value) => {
        setReply(value as unknown as PageResourceList);
        setError(null);
        setLoading(false);
      },
      (reason) => {
        setReply(null);
        setError(errorText(reason));
        setLoading(false);
      },
    );
  }, [issue.urlId, scanId, sort, offset, request]);
  useEffect(() => () => request.cancel(), [request]);

  const total = reply?.total ?? 0;
  const size = reply?.limit || RESOURCE_PAGE_SIZE;
  const current = Math.floor(offset / size) + 1;
  const pages = Math.max(1, Math.ceil(total / size));
  const weight =
    typeof reply?.pageResourceTotalSize === "number" && reply.pageResourceTotalSize > 0
      ? formatBytes(reply.pageResourceTotalSize, byteLocale(language))
      : evidenceSize(issue.evidence ?? {}, "resourceSize", language, "0 B");
  const items = reply?.items ?? [];

  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Content
          data-testid="page-resources-dialog"
          aria-describedby={undefined}
          onEscapeKeyDown={(event) => {
            if (sourceOpen) event.preventDefault();
          }}
          className="fixed inset-0 z-50 flex flex-col bg-panel"
        >
          <header className="flex flex-wrap items-start justify-between gap-3 border-b border-slate-200 p-4">
            <div className="min-w-0">
              <DialogPrimitive.Title className="text-base font-semibold text-slate-900">{pick("Page resources", "Ресурсы страницы")}</DialogPrimitive.Title>
              <p className="truncate text-xs text-slate-500" title={reply?.pageUrl || pageUrl(issue) || undefined}>
                {reply?.pageUrl || pageUrl(issue) ? <ReadableUrl url={reply?.pageUrl || pageUrl(issue)} /> : pick("Loading resources", "Загрузка ресурсов")}
              </p>
            </div>
            <div className="flex items-center gap-4">
              <div className="text-right">
                <div className="text-xs text-slate-500">{pick("Resource weight", "Вес ресурсов")}</div>
                <div className="text-sm font-semibold">{weight}</div>
              </div>
              <div className="text-right">
                <div className="text-xs text-slate-500">{pick("Resources", "Ресурсов")}</div>
                <div className="text-sm font-semibold tabular-nums">{formatInteger(total)}</div>
              </div>
              <DialogPrimitive.Close asChild>
                <Button variant="outline">
                  <X aria-hidden="true" className="h-4 w-4" />
                  {pick("Close", "Закрыть")}
                </Button>
              </DialogPrimitive.Close>
            </div>
          </header>
          <div className="min-h-0 flex-1 overflow-auto p-4">
            {error ? (
              <div role="alert" className="rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-700">
                {error}
              </div>
            ) : loading ? (
              <TableSkeleton columns={7} rows={10} />
            ) : items.length === 0 ? (
              <p className="p-6 text-center text-sm text-slate-500">{pick("No resources were found for this page.", "Для этой страницы ресурсы не найдены.")}</p>
            ) : (
              <table className="w-full table-fixed text-sm">
                <thead>
                  <tr className="text-left text-xs text-slate-500">
                    {COLUMNS.map((column) => {
                      const label = pick(...column.label);
                      const active = sort.sortBy === column.key;
                      const next = nextResourceSort(sort, column.key).sortDirection;
                      const Arrow = !active ? ArrowUpDown : sort.sortDirection === "asc" ? ArrowUp : ArrowDown;
                      return (
                        <th key={column.key} className={column.key === "url" ? "w-[40%] py-2" : "py-2"}>
                          <button
                            type="button"
                            data-sort={column.key}
                            aria-label={`${label}: ${next === "asc" ? pick("ascending", "по возрастанию") : pick("descending", "по убыванию")}`}
                            onClick={() => {
                              setOffset(0);
                              setSort(nextResourceSort(sort, column.key));
                            }}
                            className="flex items-center gap-1 font-medium hover:text-slate-900"
                          >
                            {label}
                            <Arrow aria-hidden="true" className="h-3.5 w-3.5" />
                          </button>
                        </th>
                      );
                    })}
                  </tr>
                </thead>
                <tbody>
                  {items.map((item) => {
                    const url = item.normalizedResourceUrl || item.resourceUrl;
                    const type = item.resourceType ?? "";
                    const line = typeof item.sourceLine === "number" && item.sourceLine > 0 && reply?.pageUrl ? item.sourceLine : null;
                    return (
                      <tr key={item.id} data-resource-row className="border-t border-slate-100">
                        <td className="py-2 pr-2">
                          <button type="button" title={`${pick("Open resource: ", "Открыть ресурс: ")}${url}`} onClick={() => void openAddress(url)} className="block w-full truncate text-left text-cyan-800 hover:underline">
                            <ReadableUrl url={url} />
                          </button>
                        </td>
                        <td className="py-2">
                          <Badge tone="notice">{TYPE_LABELS[type] ?? type}</Badge>
                        </td>
                        <td className="py-2">{item.scope ? <Badge tone={item.scope === "external" ? "warning" : "success"}>{item.scope}</Badge> : "-"}</td>
                        <td className="py-2">
                          <Badge tone={statusCodeTone(item.statusCode)}>{item.error ? "ERR" : (item.statusCode ?? "-")}</Badge>
                        </td>
                        <td className="py-2 tabular-nums" data-size>
                          {formatBytes(item.contentLength ?? 0, byteLocale(language))}
                        </td>
                        <td className="truncate py-2" title={item.contentType ?? undefined}>
                          {item.contentType || "-"}
                        </td>
                        <td className="py-2">
                          {line !== null && reply?.pageUrl ? (
                            <button
                              type="button"
                              title={`${pick("Open source at line ", "Открыть исходный код на строке ")}${line}`}
                              onClick={() => onSource(reply.pageUrl as string, line)}
                              className="rounded border border-cyan-200 bg-cyan-50 px-1.5 text-xs text-cyan-800"
                            >
                              {line}
                            </button>
                          ) : (
                            "-"
                          )}
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
          </div>
          <footer className="flex items-center justify-between gap-3 border-t border-slate-200 p-3">
            <span data-testid="resources-range" className="text-sm text-slate-600 tabular-nums">
              {total > 0
                ? `${Math.min(offset + 1, total)}-${Math.min(offset + size, total)}${pick(" of ", " из ")}${total}`
                : pick("No resources", "Нет ресурсов")}
            </span>
            <nav className="flex items-center gap-1" data-testid="resources-pages">
              <Button
                variant="outline"
                size="icon"
                title={pick("Previous page", "Предыдущая страница")}
                aria-label={pick("Previous page", "Предыдущая страница")}
                disabled={offset === 0 || loading}
                onClick={() => setOffset(Math.max(0, offset - size))}
              >
                <ChevronLeft aria-hidden="true" className="h-4 w-4" />
              </Button>
              <PageButtons current={current} pages={pages} disabled={loading} onPage={(item) => setOffset((item - 1) * size)} />
              <Button
                variant="outline"
                size="icon"
                title={pick("Next page", "Следующая страница")}
                aria-label={pick("Next page", "Следующая страница")}
                disabled={offset + size >= total || loading}
                onClick={() => setOffset(offset + size)}
              >
                <ChevronRight aria-hidden="true" className="h-4 w-4" />
              </Button>
            </nav>
          </footer>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
