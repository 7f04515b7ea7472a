// The layer over a page that shows everything the core knows about one URL of one scan: the
// headline band, the URL data in twelve groups, and from there the page's live source.
//
// Crawled images: the window's policy admits images from the interface itself and data:
// addresses only, so a data: image is shown and any other address is a placeholder with the
// address and an open button; the interface never requests a crawled image.

import * as DialogPrimitive from "@radix-ui/react-dialog";
import { ArrowUp, ArrowDown, ArrowUpDown, ExternalLink, FileCode2, ImageOff, LoaderCircle, X, ZoomIn } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge/invoke";
import { getScanUrlDetails, openExternalUrl } from "../bridge/commands";
import { useI18n } from "../i18n/I18nProvider";
import { fillSlots } from "../i18n/dictionaries";
import { formatInteger } from "../lib/format";
import { useLatestRequest } from "../lib/latestRequest";
import { ReadableUrl } from "./ReadableUrl";
import { notReadText, rowSkipReason } from "../lib/unreadPages";
import { urlFactText } from "../lib/urlFacts";
import { Badge } from "./Badge";
import { Button } from "./Button";
import { PageSourceViewer, usePageSourceRequest } from "./PageSourceViewer";
import { PanelSkeleton, Skeleton, StatCardsSkeleton } from "./Skeleton";
import { Tooltip } from "./Tooltip";
import { UrlBothForms } from "./UrlBothForms";
import { cn } from "./cn";
import { sizeText } from "./pageSource";
import { statusTone } from "./statusTone";
import {
  chooseGroup,
  domValueText,
  groupAddress,
  groupUrlData,
  imageFileName,
  isDataImage,
  jsonLdReport,
  jsonLdReportText,
  jsonLdTypesText,
  sortFacts,
  type DomItem,
  type GroupedData,
  type NonDomItem,
  type UrlDetails,
  type UrlRow,
} from "./urlDetailsGroups";

export { CopyIcon, LinkIcon } from "./PageSourceViewer";
export type { UrlDetails } from "./urlDetailsGroups";

export interface UrlDetailsOverlayProps {
  scanId: string;
  urlId: string;
  onClose: () => void;
}

type Translate = (key: string) => string | undefined;

const text = (value: unknown) => (typeof value === "string" ? value : "");
const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

/** The address a row is shown under: its normalized form, else as fetched. */
export function displayUrl(row: UrlRow | null | undefined): string {
  return text(row?.normalizedUrl) || text(row?.url);
}

/** Opens an address with the system's handler, else in a new browser window; nothing is shown on failure. */
export async function openAddress(url: string): Promise<void> {
  try {
    await openExternalUrl(url);
  } catch {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

export function UrlDetailsOverlay({ scanId, urlId, onClose }: UrlDetailsOverlayProps) {
  const { t } = useI18n();
  const details = useLatestRequest();
  const source = usePageSourceRequest();
  const [state, setState] = useState<{ details: UrlDetails | null; loading: boolean; error: string | null }>({
    details: null,
    loading: true,
    error: null,
  });

  useEffect(() => {
    setState({ details: null, loading: true, error: null });
    void details.run(
      () => getScanUrlDetails(scanId, urlId),
      (reply) => setState({ details: (reply as unknown as UrlDetails | null) ?? null, loading: false, error: null }),
      (reason) => setState({ details: null, loading: false, error: errorText(reason) }),
    );
    return () => details.cancel();
  }, [details, scanId, urlId]);

  const row = state.details?.url ?? null;
  const address = displayUrl(row);
  const title = text(row?.title).trim();
  const skipReason = rowSkipReason(row);

  const openSource = (line: number | null) => {
    if (address) source.open(address, line);
  };

  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-slate-950/50" />
        <DialogPrimitive.Content
          data-testid="url-details-overlay"
          className="fixed inset-3 z-50 flex flex-col overflow-hidden rounded-2xl bg-canvas shadow-2xl lg:inset-6"
        >
          <header className="sticky top-0 z-10 flex items-start justify-between gap-4 border-b border-slate-200 bg-panel px-5 py-3">
            <div className="min-w-0">
              {state.loading ? (
                <div className="flex flex-col gap-2">
                  <Skeleton className="h-5 w-72" />
                  <Skeleton className="h-3 w-96 max-w-full" />
                </div>
              ) : (
                <>
                  <DialogPrimitive.Title className="truncate text-base font-semibold text-slate-900">
                    {title || (skipReason === null ? t("urlDetails.unavailable") : notReadText(skipReason, t))}
                  </DialogPrimitive.Title>
                  <DialogPrimitive.Description className="truncate text-xs text-slate-500" title={address}>
                    <ReadableUrl url={address} />
                  </DialogPrimitive.Description>
                </>
              )}
              {state.loading && (
                <>
                  <DialogPrimitive.Title className="sr-only">{t("urlDetails.loading")}</DialogPrimitive.Title>
                  <DialogPrimitive.Description className="sr-only">{t("urlDetails.loading")}</DialogPrimitive.Description>
                </>
              )}
            </div>
            <DialogPrimitive.Close asChild>
              <Button variant="outline">
                <X aria-hidden="true" className="h-4 w-4" />
                {t("urlDetails.close")}
              </Button>
            </DialogPrimitive.Close>
          </header>
          <div className="min-h-0 flex-1 overflow-auto p-5">
            {state.loading ? (
              <div className="flex flex-col gap-4">
                <div className="flex flex-col gap-3 rounded-2xl bg-linear-to-r from-heroStart to-heroEnd p-5">
                  <Skeleton className="h-4 w-40 bg-white/15" />
                  <Skeleton className="h-6 w-80 bg-white/20" />
                  <Skeleton className="h-3 w-96 max-w-full bg-white/10" />
                </div>
                <StatCardsSkeleton count={4} />
                <PanelSkeleton rows={5} />
                <PanelSkeleton rows={6} />
              </div>
            ) : !state.details ? (
              <section role="alert" className="rounded-xl border border-red-200 bg-red-50 p-4 text-sm text-red-700">
                <h2 className="font-semibold">{t("urlDetails.unavailable")}</h2>
                <p className="mt-1">{state.error ?? t("urlDetails.notFound")}</p>
              </section>
            ) : (
              <LoadedDetails
                details={state.details}
                address={address}
                sourceLoading={source.viewer.isLoading}
                onOpenSource={openSource}
              />
            )}
          </div>
          <PageSourceViewer {...source.viewer} />
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

interface LoadedProps {
  details: UrlDetails;
  address: string;
  sourceLoading: boolean;
  onOpenSource: (line: number | null) => void;
}

function LoadedDetails({ details, address, sourceLoading, onOpenSource }: LoadedProps) {
  const { t, language } = useI18n();
  const row = details.url ?? {};
  const groups = useMemo(() => groupUrlData(details), [details]);
  const [kept, setKept] = useState<string | null>(null);
  const [sortKey, setSortKey] = useState<"label" | "value">("label");
  const [sortDirection, setSortDirection] = useState<"asc" | "desc">("asc");
  const [preview, setPreview] = useState<string | null>(null);
  const selected = chooseGroup(groups, kept);
  const current = groups.find((entry) => groupAddress(entry.group) === selected) ?? groups[0];
  const total = details.domItems.length + details.nonDomItems.length;
  const statusCode = number(row.statusCode);
  const title = text(row.title).trim();
  const responseTime = number(row.responseTimeMs);
  // A page whose HTML could not be parsed: what the parser finds is unknown, and says so.
  const skipReason = rowSkipReason(row);
  const notRead = skipReason === null ? null : notReadText(skipReason, t);

  const sortBy = (key: "label" | "value") => {
    if (key === sortKey) setSortDirection(sortDirection === "asc" ? "desc" : "asc");
    else {
      setSortKey(key);
      setSortDirection("asc");
    }
  };
  const figures: [string, string][] = [
    ["table.time", responseTime === null ? "-" : `${formatInteger(responseTime)} ${language === "ru" ? "мс" : "ms"}`],
    ["table.crawlDepth", formatInteger(number(row.crawlDepth) ?? 0)],
    ["table.urlDepth", formatInteger(number(row.urlDepth) ?? 0)],
    ["table.words", notRead ?? formatInteger(number(row.wordCount) ?? 0)],
  ];

  return (
    <div className="flex flex-col gap-4">
      <section className="rounded-2xl bg-linear-to-r from-heroStart via-heroProject to-heroEnd p-5 text-white">
        <div className="flex flex-wrap items-center gap-2">
          <Badge tone={statusTone(statusCode)}>{statusCode ?? "ERR"}</Badge>
          {row.indexabilityStatus === "unknown" ? (
            <Badge tone="warning">{t("urlInventory.indexabilityUnknown")}</Badge>
          ) : row.indexable === true ? (
            <Badge tone="success">{t("common.indexable")}</Badge>
          ) : (
            <Badge tone="muted">{t("common.noindex")}</Badge>
          )}
          {row.renderRequired === true && (
            <Badge tone="warning">{text(row.renderReason) || t("urlDetails.renderRequired")}</Badge>
          )}
        </div>
        <h2 className="mt-3 text-xl font-semibold break-words">{notRead ?? (title || t("table.missing"))}</h2>
        <p className="mt-1" data-testid="details-address">
          <UrlBothForms url={address} className="text-sm text-white/75" storedClassName="text-white/60" />
        </p>
        <div className="mt-4 flex flex-wrap gap-2">
          <Button variant="secondary" data-testid="open-source" disabled={sourceLoading} onClick={() => onOpenSource(null)}>
            {sourceLoading ? (
              <LoaderCircle aria-hidden="true" className="h-4 w-4 animate-spin" />
            ) : (
              <FileCode2 aria-hidden="true" className="h-4 w-4" />
            )}
            {t("urlDetails.openSource")}
          </Button>
          <Button variant="outline" onClick={() => void openAddress(address)}>
            <ExternalLink aria-hidden="true" className="h-4 w-4" />
            {t("urlDetails.openExternal")}
          </Button>
        </div>
        <dl className="mt-4 grid grid-cols-2 gap-3 lg:grid-cols-4">
          {figures.map(([key, value]) => (
            <div key={key} className="rounded-xl bg-white/10 p-3">
              <dt className="text-xs text-white/70">{t(key)}</dt>
              <dd className="mt-1 text-lg font-semibold">{value}</dd>
            </div>
          ))}
        </dl>
      </section>

      <section className="rounded-xl border border-slate-200 bg-panel p-4" data-testid="url-data">
        <div className="flex items-center gap-2">
          <h3 className="text-base font-semibold text-slate-900">{t("urlDetails.urlData")}</h3>
          <Badge tone={total > 0 ? "notice" : "muted"}>{formatInteger(total)}</Badge>
        </div>
        {notRead !== null && (
          <p data-testid="url-not-read" className="mt-3 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-900">
            {notRead}
          </p>
        )}
        {total === 0 ? (
          notRead === null && <p className="mt-3 text-sm text-slate-500">{t("urlDetails.domEmpty")}</p>
        ) : (
          <>
            <div role="tablist" className="mt-3 flex flex-wrap gap-2">
              {groups
                .filter((entry) => entry.size > 0)
                .map((entry) => {
                  const address = groupAddress(entry.group);
                  const active = address === selected;
                  return (
                    <button
                      key={address}
                      type="button"
                      role="tab"
                      aria-selected={active}
                      data-group={address}
                      onClick={() => setKept(address)}
                      className={cn(
                        "inline-flex items-center gap-2 rounded-lg border px-3 py-1.5 text-sm focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none",
                        active ? "border-cyan-700 bg-cyan-700 text-white" : "border-slate-200 text-slate-700 hover:bg-slate-50",
                      )}
                    >
                      {t(entry.group.labelKey)}
                      <span className={cn("text-xs", active ? "text-white/80" : "text-slate-500")}>{formatInteger(entry.size)}</span>
                    </button>
                  );
                })}
            </div>
            <div role="tabpanel" className="mt-4" data-group-panel={selected}>
              <div className="flex items-center gap-2">
                <h4 className="font-semibold text-slate-900">{t(current.group.labelKey)}</h4>
                <Badge tone="notice">{formatInteger(current.size)}</Badge>
              </div>
              <p className="mt-1 text-sm text-slate-500">{t(current.group.descriptionKey)}</p>
              <div className="mt-3">
                <GroupContent
                  entry={current}
                  row={row}
                  sortKey={sortKey}
                  sortDirection={sortDirection}
                  onSort={sortBy}
                  sourceLoading={sourceLoading}
                  onOpenSource={onOpenSource}
                  onPreview={setPreview}
                />
              </div>
            </div>
          </>
        )}
      </section>
      {preview !== null && <ImagePreviewDialog url={preview} openLabel={t("urlDetails.openExternal")} onClose={() => setPreview(null)} />}
    </div>
  );
}

interface GroupContentProps {
  entry: GroupedData;
  row: UrlRow;
  sortKey: "label" | "value";
  sortDirection: "asc" | "desc";
  onSort: (key: "label" | "value") => void;
  sourceLoading: boolean;
  onOpenSource: (line: number | null) => void;
  onPreview: (url: string) => void;
}

function GroupContent(props: GroupContentProps) {
  const { t } = useI18n();
  const { entry, row } = props;
  const empty = <p className="text-sm text-slate-500">{t("urlDetails.domGroupEmpty")}</p>;
  const items = (
    <ItemTable items={entry.domItems} groupId={entry.group.id} sourceLoading={props.sourceLoading} onOpenSource={props.onOpenSource} />
  );
  const facts = (
    <FactTable facts={entry.facts} sortKey={props.sortKey} sortDirection={props.sortDirection} onSort={props.onSort} />
  );
  if (entry.group.kind === "nonDom")
    return entry.facts.length > 0 ? facts : <p className="text-sm text-slate-500">{t("urlDetails.nonDomGroupEmpty")}</p>;
  if (entry.group.kind === "other")
    return entry.domItems.length + entry.facts.length === 0 ? (
      empty
    ) : (
      <div className="flex flex-col gap-4">
        {entry.domItems.length > 0 && items}
        {entry.facts.length > 0 && facts}
      </div>
    );
  if (entry.group.id === "structured") {
    const hasSummary = [row.jsonldCount, row.microdataCount, row.rdfaCount].some((value) => (number(value) ?? 0) > 0) ||
      [row.jsonldTypes, row.microdataTypes, row.rdfaTypes].some((value) => text(value) !== "");
    return (
      <div className="flex flex-col gap-4">
        <StructuredSummary row={row} t={t} />
        {entry.domItems.length > 0 ? items : !hasSummary && empty}
      </div>
    );
  }
  if (entry.group.id === "images") {
    const imageBytes = number(row.imageTotalSize) ?? 0;
    const figures: [string, string][] = [
      ["urlDetails.imageCount", formatInteger(entry.size)],
      ["urlDetails.imageTotalSize", imageBytes > 0 ? sizeText(imageBytes, formatInteger) : (t("urlDetails.notMeasured") ?? "")],
      ["urlDetails.previewAvailable", formatInteger(entry.domItems.length)],
    ];
    return (
      <div className="flex flex-col gap-4">
        <dl className="grid grid-cols-3 gap-3">
          {figures.map(([key, value]) => (
            <div key={key} className="rounded-xl border border-slate-200 p-3">
              <dt className="text-xs text-slate-500">{t(key)}</dt>
              <dd className="mt-1 text-lg font-semibold text-slate-900">{value}</dd>
            </div>
          ))}
        </dl>
        {entry.domItems.length > 0 && (
          <ImageTable items={entry.domItems} sourceLoading={props.sourceLoading} onOpenSource={props.onOpenSource} onPreview={props.onPreview} />
        )}
      </div>
    );
  }
  return entry.domItems.length > 0 ? items : empty;
}

function StructuredSummary({ row, t }: { row: UrlRow; t: Translate }) {
  const types = (value: unknown) => text(value) || (t("table.missing") ?? "");
  const rows: [string, unknown, string, string | null][] = [
    [
      "JSON-LD",
      row.jsonldCount,
      jsonLdTypesText(row, t, formatInteger),
      `${t("urlDetails.parseErrors")}: ${formatInteger(number(row.jsonldParseErrors) ?? 0)} · ${t("urlDetails.emptyBlocks")}: ${formatInteger(number(row.jsonldEmptyBlocks) ?? 0)}`,
    ],
    ["Microdata", row.microdataCount, types(row.microdataTypes), null],
    ["RDFa", row.rdfaCount, types(row.rdfaTypes), null],
  ];
  return (
    <table className="w-full text-left text-sm">
      <thead className="text-xs text-slate-500">
        <tr>
          <th className="py-2 pr-3 font-medium">{t("urlDetails.tableType")}</th>
          <th className="py-2 pr-3 font-medium">{t("urlDetails.tableValue")}</th>
          <th className="py-2 font-medium">{t("urlDetails.tableDetails")}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map(([label, count, typeText, second]) => (
          <tr key={label} className="border-t border-slate-100">
            <td className="py-2 pr-3 font-medium text-slate-800">{label}</td>
            <td className="py-2 pr-3">{formatInteger(number(count) ?? 0)}</td>
            <td className="py-2 text-slate-600">
              <div>{typeText}</div>
              {second && <div className="text-xs text-slate-500">{second}</div>}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function SourceLineCell({ line, disabled, onOpen }: { line: number | null; disabled: boolean; onOpen: (line: number) => void }) {
  const { t } = useI18n();
  if (!line || line <= 0) return <span className="text-slate-400">{t("table.missing")}</span>;
  const tip = fillSlots(t("urlDetails.sourceLineTooltip"), { value: formatInteger(line) });
  return (
    <Tooltip content={tip}>
      <Button variant="outline" className="h-7 px-2 text-xs" aria-label={tip} disabled={disabled} onClick={() => onOpen(line)}>
        {formatInteger(line)}
      </Button>
    </Tooltip>
  );
}

function ItemTable({
  items,
  groupId,
  sourceLoading,
  onOpenSource,
}: {
  items: DomItem[];
  groupId: string;
  sourceLoading: boolean;
  onOpenSource: (line: number | null) => void;
}) {
  const { t } = useI18n();
  const links = groupId === "links";
  const countsCharacters = groupId === "metadata" || groupId === "headings";
  return (
    <div className="overflow-x-auto">
      <table className="w-full text-left text-sm">
        <thead className="text-xs text-slate-500">
          <tr>
            <th className="py-2 pr-3 font-medium">{t("urlDetails.tableType")}</th>
            <th className="py-2 pr-3 font-medium">{t(links ? "urlDetails.tableUrl" : "urlDetails.tableValue")}</th>
            <th className="py-2 pr-3 font-medium">{t(links ? "urlDetails.tableAnchor" : "urlDetails.tableDetails")}</th>
            <th className="py-2 font-medium">{t("urlDetails.tableSourceLine")}</th>
          </tr>
        </thead>
        <tbody>
          {items.map((item) => {
            const chips: string[] = [];
            if (!links) {
              if (countsCharacters) chips.push(`${formatInteger(item.primary.trim().length)} ${t("urlDetails.characters")}`);
              const report = jsonLdReport(item);
              if (report) {
                const words = jsonLdReportText(report, t, formatInteger);
                if (words) chips.push(words);
              } else if (item.meta) chips.push(item.meta);
              if (item.domOrder > 0) chips.push(`#${formatInteger(item.domOrder)}`);
            }
            return (
              <tr key={item.id} className="border-t border-slate-100 align-top" data-dom-item={item.itemType}>
                <td className="py-2 pr-3 font-medium whitespace-nowrap text-slate-800">{item.label}</td>
                <td className="max-w-[520px] py-2 pr-3 wrap-anywhere text-slate-700">
                  {links ? (
                    <>
                      <div title={item.secondary || item.primary}><ReadableUrl url={item.secondary || item.primary} /></div>
                      {item.secondary && item.primary !== item.secondary && (
                        <div className="text-xs text-slate-500" title={item.primary}>
                          <ReadableUrl url={item.primary} />
                        </div>
                      )}
                    </>
                  ) : (
                    domValueText(item.primary)
                  )}
                </td>
                <td className="py-2 pr-3 text-slate-600">
                  {links ? (
                    item.meta || <span className="text-slate-400">{t("table.missing")}</span>
                  ) : (
                    <>
                      {item.secondary && <div className="wrap-anywhere">{item.secondary}</div>}
                      {chips.length > 0 && (
                        <div className="mt-1 flex flex-wrap gap-1">
                          {chips.map((chip, index) => (
                            <span key={index} className="rounded bg-slate-100 px-1.5 py-0.5 text-xs text-slate-600">
                              {chip}
                            </span>
                          ))}
                        </div>
                      )}
                      {!item.secondary && chips.length === 0 && <span className="text-slate-400">{t("table.missing")}</span>}
                    </>
                  )}
                </td>
                <td className="py-2">
                  <SourceLineCell line={item.sourceLine} disabled={sourceLoading} onOpen={onOpenSource} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function ImageTable({
  items,
  sourceLoading,
  onOpenSource,
  onPreview,
}: {
  items: DomItem[];
  sourceLoading: boolean;
  onOpenSource: (line: number | null) => void;
  onPreview: (url: string) => void;
}) {
  const { t } = useI18n();
  return (
    <div className="overflow-x-auto">
      <table className="w-full text-left text-sm">
        <thead className="text-xs text-slate-500">
          <tr>
            <th className="py-2 pr-3 font-medium">{t("urlDetails.tablePreview")}</th>
            <th className="py-2 pr-3 font-medium">{t("urlDetails.tableImage")}</th>
            <th className="py-2 pr-3 font-medium">{t("urlDetails.tableAlt")}</th>
            <th className="py-2 font-medium">{t("urlDetails.tableSourceLine")}</th>
          </tr>
        </thead>
        <tbody>
          {items.map((item, index) => {
            const alt = (item.secondary ?? "").trim();
            return (
              <tr key={item.id} className="border-t border-slate-100 align-top" data-image-row={index}>
                <td className="py-2 pr-3">
                  <ImageThumbnail src={item.primary} alt={item.secondary || item.label} onPreview={onPreview} />
                </td>
                <td className="max-w-[520px] py-2 pr-3">
                  <div className="font-medium text-slate-800">
                    #{formatInteger(index + 1)} {imageFileName(item.primary, item.label)}
                  </div>
                  <div className="text-xs break-all text-slate-500" title={item.primary}>
                    <ReadableUrl url={item.primary} />
                  </div>
                </td>
                <td className="py-2 pr-3">
                  <Badge tone={alt ? "success" : "warning"}>{t(alt ? "urlDetails.altPresent" : "urlDetails.altMissing")}</Badge>
                  <div className="mt-1 text-xs text-slate-600">{item.secondary || t("urlDetails.altMissingValue")}</div>
                </td>
                <td className="py-2">
                  <SourceLineCell line={item.sourceLine} disabled={sourceLoading} onOpen={onOpenSource} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

const CHECKERBOARD =
  "bg-[length:12px_12px] bg-[linear-gradient(45deg,var(--color-checker)_25%,transparent_25%,transparent_75%,var(--color-checker)_75%),linear-gradient(45deg,var(--color-checker)_25%,transparent_25%,transparent_75%,var(--color-checker)_75%)] bg-[position:0_0,6px_6px]";

/**
 * A 56 px thumbnail of a data: image that opens the preview; any other address is never
 * requested: a placeholder with the address and a button that opens it outside the interface.
 */
export function ImageThumbnail({ src, alt, onPreview }: { src: string; alt: string; onPreview: (url: string) => void }) {
  const { t } = useI18n();
  if (!isDataImage(src))
    return (
      <div className="flex w-40 items-center gap-2" data-image-placeholder>
        <div className={cn("flex h-14 w-14 shrink-0 items-center justify-center rounded-lg border border-slate-200 text-slate-400", CHECKERBOARD)}>
          <ImageOff aria-hidden="true" className="h-5 w-5" />
        </div>
        <div className="min-w-0">
          <div className="truncate text-[11px] text-slate-500" title={src}>
            <ReadableUrl url={src} />
          </div>
          <Button variant="outline" className="mt-1 h-7 px-2 text-xs" onClick={() => void openAddress(src)}>
            <ExternalLink aria-hidden="true" className="h-3.5 w-3.5" />
            {t("urlDetails.openExternal")}
          </Button>
        </div>
      </div>
    );
  return (
    <Tooltip content={t("urlDetails.openImagePreview") ?? ""}>
      <button
        type="button"
        aria-label={t("urlDetails.openImagePreview")}
        onClick={() => onPreview(src.trim())}
        className={cn(
          "group relative flex h-14 w-14 items-center justify-center overflow-hidden rounded-lg border border-slate-200 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none",
          CHECKERBOARD,
        )}
      >
        <img src={src.trim()} alt={alt} loading="lazy" className="max-h-full max-w-full object-contain" />
        <span className="absolute top-0.5 left-0.5 rounded bg-slate-900/70 px-1 text-[9px] text-white">data</span>
        <ZoomIn aria-hidden="true" className="absolute hidden h-5 w-5 text-slate-900 group-hover:block" />
      </button>
    </Tooltip>
  );
}

/**
 * The full-window image preview: the address as title, a line below it (a size, say) and the
 * image fitted to the window, a data: image only; any other address shows the placeholder with
 * an open button and is never requested.
 */
export function ImagePreviewDialog({
  url,
  detail,
  openLabel,
  onClose,
}: {
  url: string;
  detail?: string;
  openLabel: string | undefined;
  onClose: () => void;
}) {
  const { t } = useI18n();
  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-[60] bg-slate-950/80" />
        <DialogPrimitive.Content
          data-testid="image-preview"
          className="fixed top-1/2 left-1/2 z-[60] w-[min(920px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 rounded-2xl bg-panel p-4 shadow-2xl"
        >
          <div className="flex items-start justify-between gap-3">
            <div className="min-w-0">
              <DialogPrimitive.Title className="truncate text-sm font-semibold text-slate-900" title={url}>
                <ReadableUrl url={url} />
              </DialogPrimitive.Title>
              <DialogPrimitive.Description className={detail ? "text-xs text-slate-500" : "sr-only"}>
                {detail ?? t("urlDetails.imagePreview")}
              </DialogPrimitive.Description>
            </div>
            <Tooltip content={t("urlDetails.close")}>
              <DialogPrimitive.Close asChild>
                <Button variant="outline">
                  <X aria-hidden="true" className="h-4 w-4" />
                  {t("urlDetails.close")}
                </Button>
              </DialogPrimitive.Close>
            </Tooltip>
          </div>
          <div className={cn("mt-3 flex min-h-40 items-center justify-center rounded-lg", CHECKERBOARD)}>
            {isDataImage(url) ? (
              <img src={url.trim()} alt={t("urlDetails.imagePreview")} className="max-h-[68vh] max-w-full object-contain" />
            ) : (
              <div className="flex flex-col items-center gap-2 p-6 text-center" data-image-placeholder>
                <ImageOff aria-hidden="true" className="h-8 w-8 text-slate-400" />
                <span className="text-xs break-all text-slate-500" title={url}>
                  <ReadableUrl url={url} />
                </span>
                <Button variant="outline" onClick={() => void openAddress(url)}>
                  <ExternalLink aria-hidden="true" className="h-4 w-4" />
                  {openLabel}
                </Button>
              </div>
            )}
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

function SortIcon({ active, direction }: { active: boolean; direction: "asc" | "desc" }) {
  if (!active) return <ArrowUpDown aria-hidden="true" className="h-3.5 w-3.5" />;
  return (
    <span className="inline-flex items-center gap-0.5 text-[10px] font-semibold">
      {direction === "asc" ? <ArrowUp aria-hidden="true" className="h-3 w-3" /> : <ArrowDown aria-hidden="true" className="h-3 w-3" />}
      {direction === "asc" ? "ASC" : "DESC"}
    </span>
  );
}

function FactTable({
  facts,
  sortKey,
  sortDirection,
  onSort,
}: {
  facts: NonDomItem[];
  sortKey: "label" | "value";
  sortDirection: "asc" | "desc";
  onSort: (key: "label" | "value") => void;
}) {
  const { t, language } = useI18n();
  // Sorted as shown: the facts in the interface language.
  const sorted = useMemo(
    () => sortFacts(facts.map((fact) => urlFactText(fact, language, t)), sortKey, sortDirection),
    [facts, sortKey, sortDirection, language, t],
  );
  const header = (key: "label" | "value", labelKey: string) => (
    <th className="py-2 pr-3 font-medium" aria-sort={sortKey === key ? (sortDirection === "asc" ? "ascending" : "descending") : undefined}>
      <button type="button" className="inline-flex items-center gap-1 rounded hover:text-slate-900 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none" onClick={() => onSort(key)}>
        {t(labelKey)}
        <SortIcon active={sortKey === key} direction={sortDirection} />
      </button>
    </th>
  );
  return (
    <table className="w-full text-left text-sm" data-fact-table>
      <thead className="text-xs text-slate-500">
        <tr>
          {header("label", "urlDetails.tableField")}
          {header("value", "urlDetails.tableValue")}
        </tr>
      </thead>
      <tbody>
        {sorted.map((fact, index) => (
          <tr key={`${fact.label}-${index}`} className="border-t border-slate-100 align-top">
            <td className="py-2 pr-3 font-medium whitespace-nowrap text-slate-800">{fact.label}</td>
            <td className="py-2 wrap-anywhere text-slate-700">{fact.value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
