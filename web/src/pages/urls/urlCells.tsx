// How each URL table column is headed and how its cell is drawn from a `UrlTableRow`. Crawled
// values only ever become text nodes.

import { Check, Minus } from "lucide-react";
import type { ReactNode } from "react";
import { Badge } from "../../components/Badge";
import { statusTone } from "../../components/statusTone";
import type { BadgeTone } from "../../lib/auditFormat";
import { formatDecimal, formatInteger } from "../../lib/format";
import { ReadableUrl } from "../../components/ReadableUrl";
import { urlColumn } from "./urlExplorerState";

export type UrlRow = Record<string, unknown> & { id: string; url: string };
export type CellLanguage = "en" | "ru";

type WordTable = Record<string, [string, string]>;

const WORDS: WordTable = {
  buttons: ["Buttons", "Кнопки"],
  check: ["check", "проверить"],
  descriptions: ["descriptions", "описаний"],
  domChanged: ["DOM changed", "DOM изменен"],
  domStable: ["DOM stable", "DOM стабилен"],
  encoding: ["Encoding", "Кодировка"],
  forms: ["Forms", "Формы"],
  image: ["image", "изображение"],
  inSitemap: ["in sitemap", "в sitemap"],
  jsErrors: ["JS errors", "JS-ошибок"],
  length: ["Length", "Длина"],
  milliseconds: ["ms", "мс"],
  modified: ["Modified", "Изменено"],
  notInSitemap: ["not in sitemap", "нет в sitemap"],
  parseErrors: ["parse errors", "ошибок парсинга"],
  server: ["Server", "Сервер"],
  textCode: ["text/code", "текст/код"],
  total: ["Total", "Всего"],
  unknown: ["unknown", "неизвестно"],
  valid: ["valid", "валиден"],
  titles: ["titles", "Title"],
  words: ["words", "слов"],
  in: ["In", "Вход."],
  out: ["Out", "Исх."],
  internal: ["Int", "Внутр."],
  external: ["Ext", "Внешн."],
  links: ["Links", "Ссылки"],
  self: ["Self", "Свой"],
  missing: ["Missing", "Нет"],
  different: ["Different", "Отличается"],
  b: ["B", "Б"],
  kb: ["KB", "КБ"],
  mb: ["MB", "МБ"],
  chars: ["chars", "симв."],
};

const RENDER_WORDS_RU: Record<string, string> = {
  completed: "готово",
  failed: "ошибка",
  no: "нет",
  queued: "в очереди",
  required: "нужен",
  running: "в работе",
  skipped: "пропущен",
};

const STATUS_LABEL_KEYS: Record<string, string> = {
  indexable: "urlInventory.indexable",
  noindex: "urlInventory.noindex",
  canonicalized: "urlInventory.canonicalized",
  redirected: "urlInventory.redirected",
  redirect_loop: "urlInventory.redirectLoop",
  unknown: "urlInventory.indexabilityUnknown",
  other: "common.other",
};

export type Translate = (key: string) => string | undefined;

/** The label of an indexability status; any other value as it is. */
export function indexabilityLabel(status: string, t: Translate): string {
  const key = STATUS_LABEL_KEYS[status];
  return key ? (t(key) ?? status) : status;
}

/** The header text of a column; a key outside the catalogue is spelt out from its parts. */
export function columnHeader(key: string, language: CellLanguage): string {
  const column = urlColumn(key);
  if (column) return language === "en" ? column.en : column.ru;
  return key
    .split("_")
    .filter(Boolean)
    .map((part) => (part.length <= 3 ? part.toUpperCase() : part[0].toUpperCase() + part.slice(1)))
    .join(" ");
}

/** The URL shown for a row: its normalized form, else as fetched. */
export function displayUrl(row: UrlRow): string {
  const normalized = row.normalizedUrl;
  return typeof normalized === "string" && normalized ? normalized : row.url;
}

const present = (value: unknown): value is string | number =>
  value !== null && value !== undefined && !(typeof value === "string" && value.trim() === "");
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export interface CellContext {
  language: CellLanguage;
  t: Translate;
}

function word(name: string, language: CellLanguage): string {
  const entry = WORDS[name];
  return entry ? entry[language === "en" ? 0 : 1] : name;
}

export function formatSize(bytes: unknown, language: CellLanguage): string {
  const value = num(bytes);
  if (value >= 1048576) return `${(value / 1048576).toFixed(1)} ${word("mb", language)}`;
  if (value >= 1024) return `${(value / 1024).toFixed(1)} ${word("kb", language)}`;
  return `${formatInteger(value)} ${word("b", language)}`;
}

const percent = (value: unknown, language: CellLanguage) => `${formatDecimal((typeof value === "number" ? value : 0) * 100, language, 1, true)}%`;
const mark = (value: unknown) => (value === true || value === 1 ? "✓" : "–");
const textOf = (value: unknown) => (present(value) ? String(value) : "-");
const characters = (value: unknown, language: CellLanguage) => `${formatInteger(num(value))} ${word("chars", language)}`;
const milliseconds = (value: unknown, language: CellLanguage) =>
  typeof value === "number" ? `${value} ${word("milliseconds", language)}` : "-";

function Flag({ value }: { value: unknown }) {
  const on = value === true || value === 1;
  return (
    <span
      data-flag={on ? "on" : "off"}
      className={
        on
          ? "inline-flex h-5 w-5 items-center justify-center rounded bg-emerald-100 text-emerald-700"
          : "inline-flex h-5 w-5 items-center justify-center rounded bg-slate-100 text-slate-400"
      }
    >
      {on ? <Check aria-hidden="true" className="h-3.5 w-3.5" /> : <Minus aria-hidden="true" className="h-3.5 w-3.5" />}
    </span>
  );
}

function Lines({ first, second }: { first: ReactNode; second?: ReactNode }) {
  const top = first === null || first === undefined || first === "" ? "-" : first;
  return (
    <span className="flex min-w-0 flex-col">
      <span className="truncate">{top}</span>
      {second !== null && second !== undefined && (typeof second !== "string" || second.trim()) ? <span className="truncate text-xs text-slate-500">{second}</span> : null}
    </span>
  );
}

const joinDot = (...parts: (string | null | false | undefined)[]) => parts.filter(Boolean).join(" · ");

type Composite = (row: UrlRow, context: CellContext) => ReactNode;

const COMPOSITE: Record<string, Composite> = {
  status: (row) => (
    <Badge tone={statusTone(typeof row.statusCode === "number" ? row.statusCode : null)}>{typeof row.statusCode === "number" ? String(row.statusCode) : "ERR"}</Badge>
  ),
  response: (row, { language }) => (
    <Lines first={milliseconds(row.responseTimeMs, language)} second={present(row.contentType) ? String(row.contentType) : null} />
  ),
  response_time: (row, { language }) => milliseconds(row.responseTimeMs, language),
  render_time: (row, { language }) => milliseconds(row.renderTimeMs, language),
  title_metrics: (row, { language }) => (
    <Lines first={`${formatInteger(num(row.titleCount))} ${word("titles", language)}`} second={characters(row.titleLength, language)} />
  ),
  description_metrics: (row, { language }) => (
    <Lines
      first={`${formatInteger(num(row.metaDescriptionCount))} ${word("descriptions", language)}`}
      second={characters(row.metaDescriptionLength, language)}
    />
  ),
  headings: (row) => (
    <Lines
      first={`H1 ${formatInteger(num(row.h1Count))} · H2 ${formatInteger(num(row.h2Count))} · H3 ${formatInteger(num(row.h3Count))}`}
      second={
        present(row.h2First)
          ? String(row.h2First)
          : `H4 ${formatInteger(num(row.h4Count))} · H5 ${formatInteger(num(row.h5Count))} · H6 ${formatInteger(num(row.h6Count))}`
      }
    />
  ),
  h2_counts: (row) => (
    <Lines
      first={`H2 ${formatInteger(num(row.h2Count))} · H3 ${formatInteger(num(row.h3Count))}`}
      second={`H4 ${formatInteger(num(row.h4Count))} · H5 ${formatInteger(num(row.h5Count))} · H6 ${formatInteger(num(row.h6Count))}`}
    />
  ),
  canonical_flags: (row, { language }) => (
    <Lines
      first={`${word("self", language)} ${mark(row.canonicalIsSelf)} · ${word("missing", language)} ${mark(row.canonicalIsMissing)}`}
      second={`${word("different", language)} ${mark(row.canonicalIsDifferent)}`}
    />
  ),
  robots_flags: (row) => `Noindex ${mark(row.robotsNoindex)} · Nofollow ${mark(row.robotsNofollow)}`,
  indexability: (row, { language, t }) => (
    <Badge tone={row.indexable === true || row.indexable === 1 ? "success" : "notice"}>
      {present(row.indexabilityStatus) ? indexabilityLabel(String(row.indexabilityStatus), t) : word("unknown", language)}
    </Badge>
  ),
  indexability_status: (row, { t }) =>
    present(row.indexabilityStatus) ? indexabilityLabel(String(row.indexabilityStatus), t) : "-",
  sitemap: (row, { language }) => (
    <Lines
      first={word(row.foundInSitemap === true || row.foundInSitemap === 1 ? "inSitemap" : "notInSitemap", language)}
      second={present(row.sitemapSource) ? <ReadableUrl url={String(row.sitemapSource)} /> : null}
    />
  ),
  links: (row, { language }) => (
    <Lines
      first={`${word("in", language)} ${formatInteger(num(row.inlinksCount))} · ${word("out", language)} ${formatInteger(num(row.outlinksCount))}`}
      second={`${word("internal", language)} ${formatInteger(num(row.internalOutlinksCount))} · ${word("external", language)} ${formatInteger(num(row.externalOutlinksCount))}`}
    />
  ),
  depth: (row, { t }) => (
    <Lines first={`${t("urlInventory.crawlDepthShort") ?? ""} ${num(row.crawlDepth)}`} second={`URL ${num(row.urlDepth)}`} />
  ),
  content: (row, { language }) => (
    <Lines
      first={`${formatInteger(num(row.wordCount))} ${word("words", language)}`}
      second={`${percent(row.textToCodeRatio, language)} ${word("textCode", language)}`}
    />
  ),
  text_to_code_ratio: (row, { language }) => percent(row.textToCodeRatio, language),
  content_hashes: (row) => (
    <Lines
      first={present(row.contentHash) ? `HTML ${row.contentHash}` : "-"}
      second={present(row.textHash) ? `Text ${row.textHash}` : null}
    />
  ),
  social: (row, { language }) => (
    <Lines
      first={present(row.ogTitle) ? String(row.ogTitle) : present(row.twitterTitle) ? String(row.twitterTitle) : "-"}
      second={joinDot(
        present(row.ogType) && `OG ${row.ogType}`,
        present(row.twitterCard) && `Twitter ${row.twitterCard}`,
        (present(row.ogImage) || present(row.twitterImage)) && word("image", language),
      )}
    />
  ),
  structured_data: (row, { language }) => {
    const types = [row.jsonldTypes, row.microdataTypes, row.rdfaTypes].find(present);
    const second = types
      ? String(types)
      : num(row.jsonldParseErrors) > 0
        ? `${formatInteger(num(row.jsonldParseErrors))} ${word("parseErrors", language)}`
        : null;
    return (
      <Lines
        first={`JSON-LD ${formatInteger(num(row.jsonldCount))} · Microdata ${formatInteger(num(row.microdataCount))} · RDFa ${formatInteger(num(row.rdfaCount))}`}
        second={second}
      />
    );
  },
  resources: (row, { language }) => (
    <Lines
      first={formatSize(row.resourceTotalSize, language)}
      second={`JS ${formatInteger(num(row.jsResourceCount))} · CSS ${formatInteger(num(row.cssResourceCount))} · IMG ${formatInteger(num(row.imageResourceCount))}`}
    />
  ),
  resource_sizes: (row, { language }) => (
    <Lines
      first={`JS ${formatSize(row.jsTotalSize, language)} · CSS ${formatSize(row.cssTotalSize, language)}`}
      second={`IMG ${formatSize(row.imageTotalSize, language)} · ${word("total", language)} ${formatSize(row.resourceTotalSize, language)}`}
    />
  ),
  http_headers: (row, { language }) => (
    <Lines
      first={
        present(row.server)
          ? `${word("server", language)}: ${row.server}`
          : present(row.lastModified)
            ? `${word("modified", language)}: ${row.lastModified}`
            : "-"
      }
      second={joinDot(
        present(row.contentLength) && `${word("length", language)} ${row.contentLength}`,
        present(row.contentEncoding) && `${word("encoding", language)} ${row.contentEncoding}`,
        present(row.cacheControl) && "Cache-Control",
      )}
    />
  ),
  security_headers: (row) => (
    <Lines
      first={`HSTS ${mark(present(row.strictTransportSecurity))} · CSP ${mark(present(row.contentSecurityPolicy))}`}
      second={`XCTO ${mark(present(row.xContentTypeOptions))} · Referrer ${mark(present(row.referrerPolicy))}`}
    />
  ),
  render: (row, { language }) => {
    const required = row.renderRequired === true || row.renderRequired === 1;
    const status = present(row.renderStatus) ? String(row.renderStatus) : required ? "required" : "no";
    const shown = language === "en" ? status : (RENDER_WORDS_RU[status] ?? status);
    const errors = num(row.jsErrorCount);
    const tone: BadgeTone = errors > 0 ? "critical" : required || row.renderStatus === "queued" ? "warning" : "muted";
    const second =
      errors > 0
        ? `${errors} ${word("jsErrors", language)}`
        : present(row.renderError)
          ? String(row.renderError)
          : present(row.renderReason)
            ? String(row.renderReason)
            : "-";
    return <Lines first={<Badge tone={tone}>{shown}</Badge>} second={second} />;
  },
  rendered_seo: (row, { language }) => (
    <Lines
      first={
        row.renderedDomChanged === true || row.renderedDomChanged === 1
          ? word("domChanged", language)
          : present(row.renderedAt)
            ? word("domStable", language)
            : "-"
      }
      second={`Title ${textOf(row.renderedTitle)} · H1 ${textOf(row.renderedH1)} · ${word("links", language)} ${formatInteger(num(row.renderedLinkCount))}`}
    />
  ),
  accessibility: (row, { language }) => (
    <Lines
      first={`${word("forms", language)} ${formatInteger(num(row.formMissingLabelCount))} · ${word("buttons", language)} ${formatInteger(num(row.emptyButtonCount))} · ${word("links", language)} ${formatInteger(num(row.emptyLinkCount))}`}
      second={`Lang ${textOf(row.htmlLang)} · Viewport ${word(row.viewportValid === true || row.viewportValid === 1 ? "valid" : "check", language)}`}
    />
  ),
};

/** The cell of `key` for `row` (the URL cell is drawn by the table itself). */
export function renderCell(key: string, row: UrlRow, context: CellContext): ReactNode {
  const composite = COMPOSITE[key];
  if (composite) return composite(row, context);
  const plain = urlColumn(key)?.cell;
  if (!plain) return "-";
  const [kind, field] = plain;
  const value = row[field];
  switch (kind) {
    case "text":
      return <span className="block truncate">{textOf(value)}</span>;
    case "url":
      return (
        <span className="block truncate">
          <ReadableUrl url={textOf(value)} />
        </span>
      );
    case "count":
      return formatInteger(num(value));
    case "characters":
      return characters(value, context.language);
    case "size":
      return formatSize(value, context.language);
    case "flag":
      return <Flag value={value} />;
  }
}

/** The plain-text form of a cell, for a title attribute (a URL in its stored form). */
export function cellTitle(key: string, row: UrlRow): string | undefined {
  const plain = urlColumn(key)?.cell;
  if (plain && (plain[0] === "text" || plain[0] === "url") && present(row[plain[1]])) return String(row[plain[1]]);
  return undefined;
}
