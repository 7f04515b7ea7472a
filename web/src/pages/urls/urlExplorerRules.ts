// Rules of the URL explorer page that need no screen: the page figures of a reply, the copied texts
// of selected rows, the filter chips of a query and the problem options of the issue groups.

import { humanizeKey } from "../../lib/auditFormat";
import { formatInteger } from "../../lib/format";
import { diagnosticLabel } from "../../lib/projectOverview";
import { readableUrl } from "../../lib/readableUrl";
import { ANY_PARSE_SKIP_REASON } from "../../lib/unreadPages";
import { displayUrl, indexabilityLabel, type Translate, type UrlRow } from "./urlCells";
import { smartView, type UrlQueryState } from "./urlExplorerState";

export interface PageFigures {
  firstRow: number;
  lastRow: number;
  currentPage: number;
  totalPages: number;
}

export function pageFigures(response: { total: number; limit: number; offset: number }): PageFigures {
  const { total, limit, offset } = response;
  if (total <= 0) return { firstRow: 0, lastRow: 0, currentPage: 0, totalPages: 0 };
  const size = Math.max(1, limit);
  return {
    firstRow: offset + 1,
    lastRow: Math.min(offset + size, total),
    currentPage: Math.floor(offset / size) + 1,
    totalPages: Math.ceil(total / size),
  };
}

/** "51-100 / 120", or the no-rows text. */
export function rangeLabel(response: { total: number; limit: number; offset: number }, t: Translate): string {
  if (response.total <= 0) return t("urlInventory.noUrlRows") ?? "";
  const figures = pageFigures(response);
  return `${figures.firstRow}-${figures.lastRow} / ${formatInteger(response.total)}`;
}

const status = (row: UrlRow) => (typeof row.statusCode === "number" ? String(row.statusCode) : "ERR");
const blankAsDash = (value: unknown) => (typeof value === "string" && value.trim() ? value : "-");

export function copyUrls(rows: readonly UrlRow[]): string {
  return rows.map(displayUrl).join("\n");
}

export function copyTsv(rows: readonly UrlRow[]): string {
  return [["Status", "URL", "Title"].join("\t"), ...rows.map((row) => [status(row), displayUrl(row), blankAsDash(row.title)].join("\t"))].join(
    "\n",
  );
}

/** A Markdown table cell: bars escaped, line breaks as spaces, trimmed, empty as "-". */
export function markdownCell(value: unknown): string {
  const text = typeof value === "string" ? value : "";
  const cell = text.replace(/\|/g, "\\|").replace(/\r?\n/g, " ").trim();
  return cell === "" ? "-" : cell;
}

export function copyMarkdown(rows: readonly UrlRow[]): string {
  const lines = ["| Status | URL | Title | Indexability | Inlinks |", "| --- | --- | --- | --- | ---: |"];
  for (const row of rows) {
    const indexability = typeof row.indexabilityStatus === "string" && row.indexabilityStatus ? row.indexabilityStatus : "unknown";
    const inlinks = typeof row.inlinksCount === "number" ? row.inlinksCount : 0;
    lines.push([status(row), markdownCell(displayUrl(row)), markdownCell(row.title), indexability, String(inlinks)].join(" | "));
  }
  return lines.join("\n");
}

export interface IssueGroup {
  issueType: string;
  affectedUrlCount?: number;
  severity?: string;
  title?: string;
}

export function issueTypeName(issueType: string, t: Translate): string {
  return t(`issueTypes.${issueType}`) ?? humanizeKey(issueType);
}

export interface ProblemOption {
  value: string;
  label: string;
  description?: string;
}

export function problemOptions(groups: readonly IssueGroup[], t: Translate, collator: Intl.Collator): ProblemOption[] {
  const sorted = groups
    .map((group) => ({ group, label: issueTypeName(group.issueType, t) }))
    .sort((a, b) => (b.group.affectedUrlCount ?? 0) - (a.group.affectedUrlCount ?? 0) || collator.compare(a.label, b.label));
  return [
    { value: "all", label: t("urlInventory.allProblems") ?? "" },
    ...sorted.map(({ group, label }) => ({
      value: group.issueType,
      label,
      description: (t("urlInventory.problemUrlCount") ?? "").replace("{count}", formatInteger(group.affectedUrlCount ?? 0)),
    })),
  ];
}

export type ChipMember = keyof UrlQueryState;

export interface FilterChip {
  member: ChipMember;
  label: string;
}

const BUCKET_WORDS: Record<string, Record<string, string>> = {
  depthBucket: { shallow: "urlInventory.depthChipShallow", medium: "urlInventory.depthChipMedium", deep: "urlInventory.depthChipDeep" },
  linkBucket: {
    low_inlinks: "urlInventory.inlinksChipLow",
    normal_inlinks: "urlInventory.inlinksChipNormal",
    high_inlinks: "urlInventory.inlinksChipHigh",
  },
  resourceBucket: { normal: "urlInventory.resourcesChipNormal", heavy: "urlInventory.resourcesChipHeavy", not_read: "urlInventory.bucketChipNotRead" },
  contentBucket: { thin: "urlInventory.contentChipThin", normal: "urlInventory.contentChipNormal", not_read: "urlInventory.bucketChipNotRead" },
};

const BUCKET_TITLES: [ChipMember, string][] = [
  ["depthBucket", "urlInventory.chipDepth"],
  ["linkBucket", "urlInventory.chipLinks"],
  ["resourceBucket", "urlInventory.chipResources"],
  ["contentBucket", "urlInventory.chipContent"],
];

export function filterChips(query: UrlQueryState, t: Translate): FilterChip[] {
  const chips: FilterChip[] = [];
  const tx = (key: string) => t(key) ?? "";
  if (query.activeViewId !== "all_urls") {
    chips.push({ member: "activeViewId", label: `${tx("urlInventory.slice")}: ${tx(smartView(query.activeViewId).nameKey)}` });
  }
  if (query.search.trim()) chips.push({ member: "search", label: `${tx("urlInventory.chipSearch")}: ${query.search.trim()}` });
  if (query.httpGroup !== "all") chips.push({ member: "httpGroup", label: `HTTP ${query.httpGroup}` });
  if (query.indexabilityStatus !== "all") {
    chips.push({
      member: "indexabilityStatus",
      label: `${tx("urlInventory.chipIndexability")}: ${indexabilityLabel(query.indexabilityStatus, t)}`,
    });
  }
  if (query.foundInSitemap !== "all") {
    chips.push({ member: "foundInSitemap", label: tx(query.foundInSitemap === "yes" ? "urlInventory.inSitemap" : "urlInventory.notInSitemap") });
  }
  for (const [member, titleKey] of BUCKET_TITLES) {
    const value = query[member] as string;
    const wordKey = BUCKET_WORDS[member][value];
    if (value !== "all" && wordKey) chips.push({ member, label: `${tx(titleKey)}: ${tx(wordKey)}` });
  }
  if (query.issueType !== "all") chips.push({ member: "issueType", label: `${tx("urlInventory.problem")}: ${issueTypeName(query.issueType, t)}` });
  if (query.parseSkipReason !== "all") {
    const reason = query.parseSkipReason === ANY_PARSE_SKIP_REASON ? tx("urlInventory.unreadAny") : diagnosticLabel(query.parseSkipReason, t);
    chips.push({ member: "parseSkipReason", label: `${tx("urlInventory.chipUnread")}: ${reason}` });
  }
  if (query.urlPrefix.trim()) chips.push({ member: "urlPrefix", label: `${tx("urlInventory.chipSegment")}: ${readableUrl(query.urlPrefix)}` });
  return chips;
}

/** The query member's value once its chip is removed. */
export function clearedChipValue(member: ChipMember): string {
  if (member === "activeViewId") return "all_urls";
  if (member === "search" || member === "urlPrefix") return "";
  return "all";
}
