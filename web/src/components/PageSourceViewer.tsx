// The full-window viewer of a page's live source. Its caller makes the `get_page_source` call
// and hands over the state of that call; the viewer only shows it: raw lines or readable rows
// with their numbers and source lines, colouring, search, go-to-line, wrapping and copy. Only
// the rows in view (and a few around them) are in the document, so a 5 MiB source stays light.

import * as DialogPrimitive from "@radix-ui/react-dialog";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronDown, ChevronUp, Copy, ExternalLink, LoaderCircle, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { getPageSource } from "../bridge/commands";
import { errorText } from "../bridge/invoke";
import { useI18n } from "../i18n/I18nProvider";
import { fillSlots } from "../i18n/dictionaries";
import { formatInteger } from "../lib/format";
import { useLatestRequest } from "../lib/latestRequest";
import { ReadableUrl } from "./ReadableUrl";
import { Badge } from "./Badge";
import { Button } from "./Button";
import { LabeledCheckbox } from "./Checkbox";
import { TextField } from "./TextField";
import { cn } from "./cn";
import {
  buildSourceRows,
  colourRow,
  encodingReasonKey,
  findMatches,
  goToLineIndex,
  lineFieldText,
  locateInitialRow,
  markMatches,
  searchQuery,
  sizeText,
  stepMatch,
  type PageSourceView,
  type SourceTarget,
  type TokenClass,
} from "./pageSource";
import { statusTone } from "./statusTone";

export type { PageSourceView, SourceDisplayRow, SourceTarget } from "./pageSource";

/** The copy and link icons that the pages showing URLs share. */
export { Copy as CopyIcon, ExternalLink as LinkIcon };

export interface PageSourceViewerProps {
  /** The reply of `get_page_source`, once it arrived. */
  response: PageSourceView | null;
  isLoading: boolean;
  /** The failure text of `get_page_source`. */
  error: string | null;
  /** The 1-based line to open at. */
  initialLineNumber?: number | null;
  /** The link the caller asked `get_page_source` to locate. */
  initialTarget?: SourceTarget | null;
  onClose: () => void;
}

export interface PageSourceRequest {
  /** The viewer's inputs for the call under way or ended: spread them into `PageSourceViewer`. */
  viewer: PageSourceViewerProps;
  /**
   * Fetches `url` live, to be shown from `line` (none: from the top) or at the located link
   * `target`; an earlier call's reply is dropped.
   */
  open: (url: string, line: number | null, target?: SourceTarget | null) => void;
}

/**
 * The state of one caller's `get_page_source` calls: loading, then the reply or the failure
 * text; closing the viewer clears them and drops a reply still on its way.
 */
export function usePageSourceRequest(): PageSourceRequest {
  const request = useLatestRequest();
  const [state, setState] = useState<{
    response: PageSourceView | null;
    error: string | null;
    line: number | null;
    target: SourceTarget | null;
    loading: boolean;
  }>({ response: null, error: null, line: null, target: null, loading: false });
  const open = useCallback(
    (url: string, line: number | null, target: SourceTarget | null = null) => {
      setState({ response: null, error: null, line, target, loading: true });
      void request.run(
        () => getPageSource(url, target),
        (reply) => setState((current) => ({ ...current, response: reply as unknown as PageSourceView, loading: false })),
        (reason) => setState((current) => ({ ...current, error: errorText(reason), loading: false })),
      );
    },
    [request],
  );
  const onClose = useCallback(() => {
    request.cancel();
    setState({ response: null, error: null, line: null, target: null, loading: false });
  }, [request]);
  return {
    viewer: {
      response: state.response,
      isLoading: state.loading,
      error: state.error,
      initialLineNumber: state.line,
      initialTarget: state.target,
      onClose,
    },
    open,
  };
}

const TOKEN_CLASSES: Record<TokenClass, string> = {
  plain: "text-slate-800",
  comment: "text-emerald-700",
  value: "text-emerald-700",
  punctuation: "text-slate-400",
  indent: "text-slate-400",
  tagName: "font-bold text-fuchsia-700",
  selector: "font-bold text-fuchsia-700",
  attribute: "text-cyan-700",
  property: "text-cyan-700",
  propertyValue: "text-violet-700",
  keyword: "font-bold text-fuchsia-700",
};

const COPIED_MS = 1600;
const ROW_ESTIMATE_PX = 24;
const OVERSCAN_ROWS = 12;

/** Shown while its caller passes a response, an error or a loading flag; its state starts afresh each time. */
export function PageSourceViewer(props: PageSourceViewerProps) {
  if (!props.response && !props.error && !props.isLoading) return null;
  return <SourceDialog {...props} />;
}

function SourceDialog({ response, isLoading, error, initialLineNumber, initialTarget, onClose }: PageSourceViewerProps) {
  const { t } = useI18n();
  const [search, setSearch] = useState("");
  const [matchIndex, setMatchIndex] = useState(0);
  const [highlighted, setHighlighted] = useState<number | null>(null);
  const [lineField, setLineField] = useState("");
  const [readable, setReadable] = useState(true);
  const [wrap, setWrap] = useState(true);
  const [copied, setCopied] = useState(false);
  const bodyRef = useRef<HTMLDivElement | null>(null);

  const rows = useMemo(() => buildSourceRows(response, readable), [response, readable]);
  const lowerRows = useMemo(() => rows.map((row) => row.text.toLowerCase()), [rows]);
  const query = searchQuery(search);
  const matches = useMemo(() => findMatches(lowerRows, query), [lowerRows, query]);
  const matchSet = useMemo(() => new Set(matches), [matches]);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => bodyRef.current,
    estimateSize: () => ROW_ESTIMATE_PX,
    overscan: OVERSCAN_ROWS,
  });

  // The row to open at.
  useEffect(() => {
    if (rows.length === 0 || initialLineNumber == null) return;
    const located = locateInitialRow(rows, readable, initialLineNumber, initialTarget, response);
    setHighlighted(located);
    setLineField(located === null ? "" : String(located + 1));
  }, [response, rows, readable, initialLineNumber, initialTarget]);

  // A new search or new rows start again at the first match.
  useEffect(() => {
    setMatchIndex(0);
    if (query !== "") setHighlighted(matches.length > 0 ? matches[0] : null);
  }, [query, matches]);

  // The highlighted row stands in the middle of the body.
  useEffect(() => {
    if (highlighted === null || highlighted >= rows.length) return;
    virtualizer.scrollToIndex(highlighted, { align: "center", behavior: "smooth" });
  }, [highlighted, rows, virtualizer]);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const step = useCallback(
    (delta: 1 | -1) => {
      if (matches.length === 0) return;
      const next = stepMatch(matchIndex, matches.length, delta);
      setMatchIndex(next);
      setHighlighted(matches[next]);
    },
    [matches, matchIndex],
  );

  const goToLine = (event: FormEvent) => {
    event.preventDefault();
    const index = goToLineIndex(lineField, rows.length);
    if (index === null) return;
    setHighlighted(index);
    setLineField(String(index + 1));
  };

  const copySource = async () => {
    if (!response) return;
    try {
      await navigator.clipboard.writeText(response.source);
      setCopied(true);
    } catch {
      // A clipboard failure is not reported.
    }
  };

  const statusText =
    query === ""
      ? t("urlDetails.sourceSearchIdle")
      : matches.length === 0
        ? t("urlDetails.sourceNoMatches")
        : fillSlots(t("urlDetails.sourceMatches"), {
            current: formatInteger(matchIndex + 1),
            total: formatInteger(matches.length),
          });
  const heading = response?.finalUrl || response?.url || t("urlDetails.sourceLoading");
  const encodingReason = encodingReasonKey(response?.encodingSource);

  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Content
          data-testid="page-source-viewer"
          className="fixed inset-0 z-[70] flex flex-col bg-panel text-slate-900"
          onEscapeKeyDown={(event) => event.stopPropagation()}
        >
          <header className="flex flex-wrap items-start justify-between gap-3 border-b border-slate-200 px-5 py-3">
            <div className="min-w-0">
              <DialogPrimitive.Title className="text-base font-semibold">{t("urlDetails.sourceTitle")}</DialogPrimitive.Title>
              <DialogPrimitive.Description className="truncate text-xs text-slate-500" title={heading}>
                <ReadableUrl url={heading ?? ""} />
              </DialogPrimitive.Description>
            </div>
            <div className="flex flex-wrap items-center gap-3">
              <LabeledCheckbox
                variant="plain"
                compact
                label={t("urlDetails.sourceReadable") ?? ""}
                checked={readable}
                onCheckedChange={setReadable}
              />
              <LabeledCheckbox
                variant="plain"
                compact
                label={t("urlDetails.sourceWrapLines") ?? ""}
                checked={wrap}
                onCheckedChange={setWrap}
              />
              <Button variant="outline" disabled={!response} onClick={copySource}>
                <Copy aria-hidden="true" className="h-4 w-4" />
                {copied ? t("urlDetails.sourceCopied") : t("urlDetails.copySource")}
              </Button>
              <DialogPrimitive.Close asChild>
                <Button variant="primary">
                  <X aria-hidden="true" className="h-4 w-4" />
                  {t("urlDetails.close")}
                </Button>
              </DialogPrimitive.Close>
            </div>
          </header>

          {response && !isLoading && !error && (
            <>
              <div className="flex flex-wrap items-center gap-2 border-b border-slate-200 bg-slate-50 px-5 py-2 text-xs text-slate-600">
                <Badge tone={statusTone(response.statusCode)}>{response.statusCode ?? "ERR"}</Badge>
                <span>{response.contentType || t("table.missing")}</span>
                <span data-testid="source-byte-length">{sizeText(response.byteLength, formatInteger)}</span>
                {response.encoding && encodingReason && (
                  <span data-testid="source-encoding">
                    {fillSlots(t("urlDetails.sourceEncoding"), {
                      encoding: response.encoding,
                      reason: t(encodingReason) ?? "",
                    })}
                  </span>
                )}
                <span className="text-slate-500">{t("urlDetails.sourceLineExplanation")}</span>
                {initialTarget && response.targetRow == null && <Badge tone="warning">{t("urlDetails.sourceTargetNotFound")}</Badge>}
                {response.truncated && <Badge tone="warning">{t("urlDetails.sourceTruncated")}</Badge>}
              </div>
              <div className="flex flex-wrap items-end gap-2 border-b border-slate-200 px-5 py-2">
                <TextField
                  className="w-72"
                  label={t("urlDetails.sourceSearchPlaceholder") ?? ""}
                  hideLabel
                  placeholder={t("urlDetails.sourceSearchPlaceholder")}
                  value={search}
                  onChange={(event) => setSearch(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") {
                      event.preventDefault();
                      step(event.shiftKey ? -1 : 1);
                    }
                  }}
                />
                <Button variant="outline" disabled={matches.length === 0} onClick={() => step(-1)}>
                  <ChevronUp aria-hidden="true" className="h-4 w-4" />
                  {t("common.previous")}
                </Button>
                <Button variant="outline" disabled={matches.length === 0} onClick={() => step(1)}>
                  <ChevronDown aria-hidden="true" className="h-4 w-4" />
                  {t("common.next")}
                </Button>
                <span data-testid="source-search-status" role="status" className="self-center text-xs text-slate-600">
                  {statusText}
                </span>
                <form className="ml-auto flex items-end gap-2" onSubmit={goToLine}>
                  <TextField
                    className="w-24"
                    label={t("urlDetails.sourceLinePlaceholder") ?? ""}
                    hideLabel
                    inputMode="numeric"
                    placeholder={t("urlDetails.sourceLinePlaceholder")}
                    value={lineField}
                    onChange={(event) => setLineField(lineFieldText(event.target.value))}
                  />
                  <Button type="submit" variant="outline" disabled={rows.length === 0 || lineField === ""}>
                    {t("urlDetails.sourceGoToLine")}
                  </Button>
                </form>
              </div>
            </>
          )}

          <div ref={bodyRef} data-testid="source-body" className="min-h-0 flex-1 overflow-auto">
            {isLoading ? (
              <div className="flex items-center gap-2 p-6 text-sm text-slate-600">
                <LoaderCircle aria-hidden="true" className="h-4 w-4 animate-spin" />
                {t("urlDetails.sourceLoading")}
              </div>
            ) : error ? (
              <p role="alert" className="p-6 text-sm text-red-600">
                {error}
              </p>
            ) : (
              <div
                className="relative font-mono text-[12px] leading-5"
                style={{ height: virtualizer.getTotalSize() }}
              >
                {virtualizer.getVirtualItems().map((item) => {
                  const row = rows[item.index];
                  const isHighlighted = item.index === highlighted;
                  const isMatch = !isHighlighted && matchSet.has(item.index);
                  return (
                    <div
                      key={item.key}
                      ref={virtualizer.measureElement}
                      data-index={item.index}
                      data-source-row={item.index}
                      data-source-line={row.sourceLine}
                      data-highlighted={isHighlighted ? "true" : undefined}
                      data-match={isMatch ? "true" : undefined}
                      className={cn(
                        "absolute top-0 left-0 flex border-l-4",
                        // Unwrapped rows keep their full width, so a highlight spans what scrolls into view.
                        wrap ? "w-full" : "w-max min-w-full",
                        isHighlighted ? "border-cyan-500 bg-cyan-50" : isMatch ? "border-amber-400 bg-amber-50" : "border-transparent",
                      )}
                      style={{ transform: `translateY(${item.start}px)` }}
                    >
                      {/* The row's number and its source line side by side, so a row is as tall as its text. */}
                      <div
                        className="flex w-[112px] shrink-0 justify-end gap-2 border-r border-slate-200 px-2 py-0.5 text-[11px] leading-5 text-slate-400 tabular-nums select-none"
                        title={`${t("urlDetails.sourceLineShort")}: ${row.sourceLine}`}
                      >
                        <span>{item.index + 1}</span>
                        <span>↳ {row.sourceLine}</span>
                      </div>
                      <div className={cn("min-w-0 flex-1 px-3 py-0.5", wrap ? "break-all whitespace-pre-wrap" : "whitespace-pre")}>
                        {colourRow(row.text).map((token, index) => (
                          <span key={index} className={TOKEN_CLASSES[token.kind]}>
                            {markMatches(token.text, search).map((part, partIndex) =>
                              part.hit ? (
                                <mark key={partIndex} className="rounded-sm bg-amber-200 text-inherit">
                                  {part.text}
                                </mark>
                              ) : (
                                part.text
                              ),
                            )}
                          </span>
                        ))}
                      </div>
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
