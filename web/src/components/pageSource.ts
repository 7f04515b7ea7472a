// The rules of the page source viewer that need no screen: which rows it shows, which row it
// opens at, how search moves between matches, how the go-to-line field reads, and how a row is
// cut into coloured tokens. Every token is text; nothing here ever becomes markup.

import type { SourceTarget } from "../bridge/types";

/** A located link, as the caller passed it to `get_page_source`. */
export type { SourceTarget };

export interface SourceDisplayRow {
  text: string;
  sourceLine: number;
}

/** The reply of `get_page_source`, as the viewer reads it. */
export interface PageSourceView {
  url: string;
  finalUrl: string;
  statusCode: number | null;
  contentType: string | null;
  source: string;
  byteLength: number;
  truncated: boolean;
  displayRows: SourceDisplayRow[];
  targetRow: number | null;
  targetSourceLine: number | null;
  /** The encoding the source was decoded from, as the crawl decodes the page. */
  encoding?: string;
  /** What decided it: "byteOrderMark", "header", "meta", "lateMeta", "detected" or "default". */
  encodingSource?: string;
}

const encodingReasonKeys: Record<string, string> = {
  byteOrderMark: "urlDetails.sourceEncodingByteOrderMark",
  header: "urlDetails.sourceEncodingHeader",
  meta: "urlDetails.sourceEncodingMeta",
  lateMeta: "urlDetails.sourceEncodingLateMeta",
  detected: "urlDetails.sourceEncodingDetected",
  default: "urlDetails.sourceEncodingDefault",
};

/** The dictionary key of what decided the source's encoding; null for a value it does not know. */
export function encodingReasonKey(source: string | null | undefined): string | null {
  return typeof source === "string" && Object.prototype.hasOwnProperty.call(encodingReasonKeys, source)
    ? encodingReasonKeys[source]
    : null;
}

/**
 * A byte count in English units in both languages: MB from 1,048,576, KB from 1,024, each with
 * one decimal written with a point; below that the grouped count and " B". A missing or
 * negative size counts as 0.
 */
export function sizeText(bytes: number | null | undefined, formatInteger: (value: number) => string): string {
  const value = typeof bytes === "number" && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (value >= 1_048_576) return `${(value / 1_048_576).toFixed(1)} MB`;
  if (value >= 1_024) return `${(value / 1_024).toFixed(1)} KB`;
  return `${formatInteger(value)} B`;
}

const LINE_BREAK = /\r\n|\n|\r/;

/**
 * The rows the viewer shows: the core's readable rows when "Readable HTML" is on and there are
 * any, else the source's lines (numbered from 1). Trailing CR and LF are not shown.
 */
export function buildSourceRows(response: PageSourceView | null, readable: boolean): SourceDisplayRow[] {
  if (!response) return [];
  const base =
    readable && response.displayRows.length > 0
      ? response.displayRows
      : response.source.split(LINE_BREAK).map((text, index) => ({ text, sourceLine: index + 1 }));
  return base.map((row) => ({ text: row.text.replace(/[\r\n]+$/, ""), sourceLine: row.sourceLine }));
}

/**
 * The row the viewer opens at, or null. Only with rows and an initial line. With a target, its
 * located row (readable) or the row of its source line (raw); without one, the first row at or
 * after the line, else the last row.
 */
export function locateInitialRow(
  rows: readonly SourceDisplayRow[],
  readable: boolean,
  initialLine: number | null | undefined,
  target: SourceTarget | null | undefined,
  response: PageSourceView | null,
): number | null {
  if (rows.length === 0 || initialLine == null) return null;
  if (target) {
    if (!response || response.targetRow == null) return null;
    const index = readable && response.displayRows.length > 0 ? response.targetRow : (response.targetSourceLine ?? 1) - 1;
    return index >= 0 && index < rows.length ? index : null;
  }
  const found = rows.findIndex((row) => row.sourceLine >= initialLine);
  return found >= 0 ? found : rows.length - 1;
}

/** The search query as matched: trimmed and in lower case. */
export function searchQuery(text: string): string {
  return text.trim().toLowerCase();
}

/** The indexes of the rows whose lower-cased text contains `query` (none for an empty one). */
export function findMatches(lowerRows: readonly string[], query: string): number[] {
  if (query === "") return [];
  const matches: number[] = [];
  for (let index = 0; index < lowerRows.length; index += 1) if (lowerRows[index].includes(query)) matches.push(index);
  return matches;
}

/** The match after (delta 1) or before (delta -1) `current`, cyclically. */
export function stepMatch(current: number, total: number, delta: 1 | -1): number {
  if (total <= 0) return 0;
  return (((current + delta) % total) + total) % total;
}

/** The go-to-line field keeps digits only. */
export function lineFieldText(typed: string): string {
  return typed.replace(/\D+/g, "");
}

/** The row index a go-to-line field names, clamped to the rows; null with no rows or no number. */
export function goToLineIndex(field: string, rowCount: number): number | null {
  if (rowCount === 0 || !/^\d+$/.test(field)) return null;
  const line = Math.min(Math.max(Number.parseInt(field, 10), 1), rowCount);
  return line - 1;
}

// ---- Colouring ----------------------------------------------------------------------------

export type TokenClass =
  | "plain"
  | "comment"
  | "value"
  | "punctuation"
  | "indent"
  | "tagName"
  | "selector"
  | "attribute"
  | "property"
  | "propertyValue"
  | "keyword";

export interface Token {
  kind: TokenClass;
  text: string;
}

const TAG = /<!--[\s\S]*?-->|<\/?[A-Za-z][^>]*>|<![^>]*>/g;
const TAG_PIECE = /\s+|<\/|\/>|<|>|=|"[^"]*"?|'[^']*'?|[A-Za-z_:][\w\-:.]*|[^\s"'=<>]+/g;
const SCRIPT_WORDS = /\b(const|let|var|function|return|if|else|for|class|import|export|async|await)\b/;
const KEYWORDS = /\b(const|let|var|function|return|if|else|for|class|import|export|async|await|while|from|new|true|false|null|undefined)\b/g;
const PROPERTY_LINE = /^(\s*)([A-Za-z_-][\w-]*)(\s*:)(.*)$/;

function tagTokens(tag: string, out: Token[]): void {
  if (tag.startsWith("<!--")) {
    out.push({ kind: "comment", text: tag });
    return;
  }
  let seenName = false;
  let afterEquals = false;
  for (const piece of tag.match(TAG_PIECE) ?? []) {
    if (/^\s+$/.test(piece) || piece === "<" || piece === "</" || piece === ">" || piece === "/>") {
      out.push({ kind: "punctuation", text: piece });
      continue;
    }
    if (piece === "=") {
      out.push({ kind: "punctuation", text: piece });
      afterEquals = true;
      continue;
    }
    if (piece.startsWith('"') || piece.startsWith("'")) out.push({ kind: "value", text: piece });
    else if (afterEquals) out.push({ kind: "value", text: piece });
    else if (!seenName && /^[A-Za-z_:]/.test(piece)) {
      out.push({ kind: "tagName", text: piece });
      seenName = true;
    } else out.push({ kind: "attribute", text: piece });
    afterEquals = false;
  }
}

function markupTokens(text: string): Token[] {
  const out: Token[] = [];
  let last = 0;
  for (const match of text.matchAll(TAG)) {
    if (match.index > last) out.push({ kind: "plain", text: text.slice(last, match.index) });
    tagTokens(match[0], out);
    last = match.index + match[0].length;
  }
  if (last < text.length) out.push({ kind: "plain", text: text.slice(last) });
  return out;
}

function styleTokens(text: string): Token[] | null {
  const trimmed = text.trim();
  const property = PROPERTY_LINE.exec(text);
  if (property && !trimmed.endsWith("{")) {
    return [
      { kind: "indent", text: property[1] },
      { kind: "property", text: property[2] },
      { kind: "punctuation", text: property[3] },
      { kind: "propertyValue", text: property[4] },
    ].filter((token) => token.text !== "") as Token[];
  }
  if (trimmed.endsWith("{") || trimmed === "}" || trimmed.endsWith("}")) {
    const indent = text.slice(0, text.length - text.trimStart().length);
    const body = text.slice(indent.length);
    const brace = body.search(/[{}]/);
    return [
      { kind: "indent", text: indent },
      { kind: "selector", text: body.slice(0, brace) },
      { kind: "punctuation", text: body.slice(brace) },
    ].filter((token) => token.text !== "") as Token[];
  }
  return null;
}

function scriptTokens(text: string): Token[] {
  const out: Token[] = [];
  let last = 0;
  for (const match of text.matchAll(KEYWORDS)) {
    if (match.index > last) out.push({ kind: "plain", text: text.slice(last, match.index) });
    out.push({ kind: "keyword", text: match[0] });
    last = match.index + match[0].length;
  }
  if (last < text.length) out.push({ kind: "plain", text: text.slice(last) });
  return out;
}

/** A row cut into coloured tokens; joined again they give the row unchanged (a blank for an empty one). */
export function colourRow(text: string): Token[] {
  const trimmed = text.trim();
  if (trimmed === "") return [{ kind: "plain", text: " " }];
  if (/^(<!--|\/\/|\/\*|\*)/.test(trimmed)) return [{ kind: "comment", text }];
  if (trimmed.startsWith("<")) return markupTokens(text);
  if (/^[A-Za-z_-][\w-]*\s*:/.test(trimmed) || trimmed.endsWith("{") || trimmed.endsWith("}")) {
    const style = styleTokens(text);
    if (style) return style;
  }
  if (SCRIPT_WORDS.test(text)) return scriptTokens(text);
  return [{ kind: "plain", text }];
}

/** A token's text cut around each case-blind occurrence of the trimmed search text. */
export function markMatches(text: string, search: string): { text: string; hit: boolean }[] {
  const needle = searchQuery(search);
  if (needle === "") return [{ text, hit: false }];
  const lower = text.toLowerCase();
  // Lower-casing can change a text's length (a dotted capital I); such a token stays unmarked.
  if (lower.length !== text.length) return [{ text, hit: lower.includes(needle) }];
  const parts: { text: string; hit: boolean }[] = [];
  let from = 0;
  for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
    if (at > from) parts.push({ text: text.slice(from, at), hit: false });
    parts.push({ text: text.slice(at, at + needle.length), hit: true });
    from = at + needle.length;
  }
  if (from < text.length) parts.push({ text: text.slice(from), hit: false });
  return parts;
}
