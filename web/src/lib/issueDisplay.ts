// How the issues page shows one issue record: the family of the type filter, robust readers of
// the evidence object, the derived values of a row (status code, target, indexability, URLs,
// duplicate group), the labels and tones of enumerated values, the object and evidence texts,
// the drawer's diagnostics and task draft, and the page's own explanation of each issue type.
// Pure functions of the record, the filter, the language and the text look-up.

import { issueTypeLabel, type BadgeTone, type Translate } from "./auditFormat";
import { formatBytes } from "./format";
import { issueExplanations } from "./issueExplanations";
import { readableUrl } from "./readableUrl";

export type IssueLanguage = "ru" | "en";

export type Evidence = Record<string, unknown>;

export interface IssueRecord {
  id: string;
  scanId?: string;
  urlId?: string | null;
  issueType: string;
  severity: string;
  issueStatus: string;
  issueNote?: string | null;
  title?: string | null;
  description?: string | null;
  recommendation?: string | null;
  url?: string | null;
  normalizedUrl?: string | null;
  statusCode?: number | null;
  redirectFinalUrl?: string | null;
  canonicalTarget?: string | null;
  targetStatusCode?: number | null;
  targetIndexabilityStatus?: string | null;
  pageTemplate?: string | null;
  businessImpact?: number | null;
  priorityScore?: number | null;
  priorityLabel?: string | null;
  createdAt?: string | null;
  evidence?: Evidence | null;
}

export type IssueFamily =
  | "default"
  | "structuredSocialA11ySecurity"
  | "metadata"
  | "canonical"
  | "httpRedirect"
  | "indexabilitySitemap"
  | "links"
  | "resources"
  | "content";

const pick = (language: IssueLanguage, en: string, ru: string) => (language === "ru" ? ru : en);
const containsAny = (value: string, pieces: readonly string[]) => pieces.some((piece) => value.includes(piece));

/** The family of the page's `issueType` filter; the first test that holds wins. */
export function issueFamily(filter: string): IssueFamily {
  if (filter === "all") return "default";
  if (
    containsAny(filter, ["jsonld", "schema", "og_", "twitter", "viewport", "header", "mixed_content", "form"]) ||
    filter === "empty_button" ||
    filter === "empty_link"
  )
    return "structuredSocialA11ySecurity";
  if (containsAny(filter, ["title", "description", "h1", "h2"])) return "metadata";
  if (filter.includes("canonical")) return "canonical";
  if (containsAny(filter, ["redirect", "http_", "timeout", "network"])) return "httpRedirect";
  if (filter === "nofollow_page" || containsAny(filter, ["index", "robots", "sitemap", "noindex"])) return "indexabilitySitemap";
  if (containsAny(filter, ["link", "anchor", "nofollow"])) return "links";
  if (containsAny(filter, ["resource", "image"])) return "resources";
  if (containsAny(filter, ["content", "word", "text_to_code"])) return "content";
  return "default";
}

// ---- Evidence readers -------------------------------------------------------------------

function evidenceOf(issue: IssueRecord): Evidence {
  const evidence = issue.evidence;
  return evidence && typeof evidence === "object" && !Array.isArray(evidence) ? evidence : {};
}

/** The text form of a stored value: numbers, texts and flags as written, lists joined. */
function textForm(value: unknown): string | undefined {
  if (typeof value === "string") return value;
  if (typeof value === "number") return Number.isFinite(value) ? String(value) : undefined;
  if (typeof value === "boolean") return String(value);
  if (Array.isArray(value)) return value.map(textForm).filter((piece) => piece !== undefined).join(", ");
  return undefined;
}

/** The first listed member whose text form is not blank, trimmed; else the fallback. */
export function firstEvidenceValue(evidence: Evidence, names: readonly string[], fallback = ""): string {
  for (const name of names) {
    const text = textForm(evidence[name])?.trim();
    if (text) return text;
  }
  return fallback;
}

const EMPTY_MARKERS = new Set(["missing", "none", "unknown"]);

/** The trimmed value, or "" when it is empty, "—", or "missing", "none", "unknown" in any case. */
export function cleanText(value: unknown): string {
  const text = textForm(value)?.trim() ?? "";
  if (text === "" || text === "—" || EMPTY_MARKERS.has(text.toLowerCase())) return "";
  return text;
}

/** As `cleanText`, but "unknown" is a value. */
export function cleanTarget(value: unknown): string {
  const text = textForm(value)?.trim() ?? "";
  if (text.toLowerCase() === "unknown") return text;
  return cleanText(text);
}

function wholeNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && /^\s*-?\d+\s*$/.test(value)) return Number(value.trim());
  return null;
}

/** A finite member >= 0, given as a number or as a whole number in a text. */
export function evidenceCount(evidence: Evidence, name: string): number | null {
  const value = wholeNumber(evidence[name]);
  return value !== null && value >= 0 ? value : null;
}

/** The member `sourceLine` when it is a whole number above 0. */
export function sourceLine(evidence: Evidence): number | null {
  const value = wholeNumber(evidence.sourceLine);
  return value !== null && value > 0 && Number.isInteger(value) ? value : null;
}

export const byteLocale = (language: IssueLanguage) => (language === "ru" ? "ru-RU" : "en-US");

/** A byte size member written in the language's locale; else the fallback. */
export function evidenceSize(evidence: Evidence, name: string, language: IssueLanguage, fallback = ""): string {
  const value = wholeNumber(evidence[name]);
  return value !== null && value >= 0 ? formatBytes(value, byteLocale(language)) : fallback;
}

/** The first whole word of three digits starting with 1 to 5. */
export function httpCodeInText(text: string): number | null {
  const match = /(?<![\p{L}\p{N}_])[1-5]\d\d(?![\p{L}\p{N}_])/u.exec(text);
  return match ? Number(match[0]) : null;
}

// ---- Derived values of a row ------------------------------------------------------------

const present = (value: unknown) => value !== null && value !== undefined;

export function issueStatusCode(issue: IssueRecord): number | null {
  if (typeof issue.statusCode === "number") return issue.statusCode;
  if (typeof issue.targetStatusCode === "number") return issue.targetStatusCode;
  return httpCodeInText(firstEvidenceValue(evidenceOf(issue), ["statusCode", "targetStatus", "resourceStatus", "finalStatus"]));
}

/** The tone of any status code the issues page shows. */
export function statusCodeTone(code: number | null | undefined): BadgeTone {
  if (code == null || code >= 500) return "critical";
  if (code >= 400) return "warning";
  if (code >= 300) return "notice";
  if (code >= 200) return "success";
  return "muted";
}

export const statusCodeText = (code: number | null | undefined) => (code == null ? "ERR" : String(code));

export function targetUrl(issue: IssueRecord): string {
  if (present(issue.canonicalTarget)) return cleanTarget(issue.canonicalTarget);
  return cleanTarget(firstEvidenceValue(evidenceOf(issue), ["canonical", "targetUrl", "resourceUrl", "finalUrl"]));
}

export function indexabilityState(issue: IssueRecord): string {
  const stored = issue.targetIndexabilityStatus?.trim();
  return stored || cleanText(evidenceOf(issue).indexabilityStatus);
}

const INDEXABILITY_KEYS: Record<string, string> = {
  canonicalized: "urlInventory.canonicalized",
  indexable: "urlInventory.indexable",
  noindex: "urlInventory.noindex",
  redirected: "urlInventory.redirected",
  redirect_loop: "urlInventory.redirectLoop",
};

export function indexabilityLabel(state: string, t: Translate): string {
  const key = INDEXABILITY_KEYS[state];
  return key ? (t(key) ?? state) : state;
}

export function pageUrl(issue: IssueRecord): string {
  return issue.normalizedUrl || issue.url || cleanText(firstEvidenceValue(evidenceOf(issue), ["sourceUrl", "url"]));
}

/** The text of the url column. */
export function displayUrl(issue: IssueRecord, family: IssueFamily): string {
  const evidence = evidenceOf(issue);
  const own = issue.normalizedUrl || issue.url;
  if (family === "links") return firstEvidenceValue(evidence, ["sourceUrl"]) || own || "—";
  if (family === "resources") return firstEvidenceValue(evidence, ["sourceUrl", "url"]) || own || "—";
  return own || firstEvidenceValue(evidence, ["url", "sourceUrl"], "—");
}

const DUPLICATE_TYPES = new Set(["duplicate_content", "duplicate_h1", "duplicate_title", "duplicate_meta_description"]);

export const isDuplicateType = (issueType: string) => DUPLICATE_TYPES.has(issueType);

/** The size of a duplicate group, when the type is one and `groupSize` is above 0. */
export function duplicateGroupSize(issue: IssueRecord): number | null {
  if (!isDuplicateType(issue.issueType)) return null;
  const raw = evidenceOf(issue).groupSize;
  const value = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() ? Number(raw) : Number.NaN;
  return Number.isFinite(value) && value > 0 ? value : null;
}

// ---- Labels and tones -------------------------------------------------------------------

export interface LabelAndTone {
  label: string;
  tone: BadgeTone;
}

export const TRIAGE_STATUSES = ["open", "ignored", "false_positive", "fixed"] as const;

const TRIAGE: Record<string, [string, BadgeTone]> = {
  open: ["issuesPage.statusOpen", "warning"],
  ignored: ["issuesPage.statusIgnored", "muted"],
  false_positive: ["issuesPage.statusFalsePositive", "notice"],
  fixed: ["issuesPage.statusFixed", "success"],
};

export function triageStatus(status: string, t: Translate): LabelAndTone {
  const entry = TRIAGE[status];
  return entry ? { label: t(entry[0]) ?? status, tone: entry[1] } : { label: status, tone: "muted" };
}

const PRIORITY: Record<string, [string, BadgeTone]> = {
  urgent: ["issuesPage.priorityUrgent", "critical"],
  high: ["issuesPage.priorityHigh", "warning"],
  medium: ["issuesPage.priorityMedium", "notice"],
};

export function priority(label: string | null | undefined, t: Translate): LabelAndTone {
  const [key, tone] = PRIORITY[label ?? ""] ?? ["issuesPage.priorityLow", "muted"];
  return { label: t(key) ?? "", tone };
}

const TEMPLATES: Record<string, string> = {
  homepage: "dashboard.templateHomepage",
  category: "dashboard.templateCategory",
  product: "dashboard.templateProduct",
  service: "dashboard.templateService",
  blog: "dashboard.templateBlog",
  article: "dashboard.templateArticle",
};

export function pageTemplateLabel(template: string | null | undefined, t: Translate): string {
  return t(TEMPLATES[template ?? ""] ?? "dashboard.templateOther") ?? "";
}

export function issueLabel(issue: IssueRecord, t: Translate): string {
  return issueTypeLabel(issue.issueType, null, t);
}

// ---- Object text ------------------------------------------------------------------------

const CHECK_LABELS: Record<string, [string, string]> = {
  empty_button: ["Button without visible or accessible text", "Кнопка без видимого или доступного текста"],
  empty_jsonld_block: ["Empty JSON-LD Schema.org block", "Пустой блок JSON-LD / Schema.org"],
  empty_link: ["Link without visible or accessible text", "Ссылка без видимого или доступного текста"],
  form_control_missing_label: ["Form field without an accessible label", "Поле формы без понятной подписи"],
  invalid_jsonld: ["JSON-LD Schema.org block with invalid JSON syntax", "Блок JSON-LD / Schema.org с ошибкой синтаксиса"],
  invalid_viewport_tag: ["Invalid mobile viewport setting", "Некорректная настройка мобильного отображения"],
  missing_viewport_tag: ["Missing mobile viewport setting", "Нет настройки мобильного отображения"],
};

export function checkLabel(issueType: string, language: IssueLanguage): string {
  if (issueType.endsWith("_header") || issueType === "html_cache_too_aggressive")
    return pick(language, "Response headers", "Заголовки ответа");
  const entry = CHECK_LABELS[issueType];
  return entry ? pick(language, entry[0], entry[1]) : "";
}

const FIELD_NAMES: Record<string, string> = { title: "Title", metaDescription: "Meta description", h1: "H1", h2: "H2" };

export function objectText(issue: IssueRecord, family: IssueFamily, language: IssueLanguage): string {
  const evidence = evidenceOf(issue);
  const type = issue.issueType;
  const first = (names: readonly string[]) => cleanText(firstEvidenceValue(evidence, names));
  const page = pick(language, "Page", "Страница");
  if (type === "missing_h2") return pick(language, "HTML <h2> tag", "HTML-тег <h2>");
  if (type === "missing_csp_header") return pick(language, "Response headers", "Заголовки ответа");
  switch (family) {
    case "metadata": {
      const field = cleanText(evidence.field);
      return FIELD_NAMES[field] ?? (field || pick(language, "SEO field", "SEO-поле"));
    }
    case "canonical":
      return readableUrl(targetUrl(issue)) || pick(language, "Canonical target not defined", "Canonical target не определен");
    case "httpRedirect":
      return readableUrl(present(issue.redirectFinalUrl) ? cleanText(issue.redirectFinalUrl) : first(["finalUrl", "error"])) || page;
    case "links":
      if (type === "link_missing_anchor_text") return pick(language, "Link", "Ссылка");
      return readableUrl(cleanText(evidence.targetUrl)) || pick(language, "Link target", "Целевая ссылка");
    case "resources":
      if (type === "heavy_page_resources") return pick(language, "Page resource payload", "Payload ресурсов страницы");
      if (type === "large_image_resource") return pick(language, "Image", "Изображение");
      if (type === "large_js_css_resource") {
        const kind = cleanText(evidence.resourceType).toLowerCase();
        if (kind === "css") return pick(language, "CSS file", "CSS файл");
        if (kind === "js" || kind === "javascript") return pick(language, "JS file", "JS файл");
        return pick(language, "Resource file", "Файл ресурса");
      }
      return readableUrl(cleanText(evidence.resourceUrl)) || pick(language, "Resource", "Ресурс");
    case "indexabilitySitemap":
      return readableUrl(first(["canonical", "sitemapSource"])) || page;
    case "content":
      return first(["title", "h1"]) || readableUrls(first(["sampleUrls"])) || pick(language, "Page content", "Контент страницы");
    case "structuredSocialA11ySecurity":
      return checkLabel(type, language) || first(["resourceType", "hreflang"]) || pick(language, "Page check", "Проверка страницы");
    default:
      return readableUrl(targetUrl(issue)) || first(["field", "value", "statusCode"]) || page;
  }
}

// ---- Evidence text ----------------------------------------------------------------------

/** The Russian word for k blocks. */
export function russianBlocks(k: number): string {
  const ten = k % 10;
  const hundred = k % 100;
  if (ten === 1 && hundred !== 11) return "блок";
  if (ten >= 2 && ten <= 4 && (hundred < 12 || hundred > 14)) return "блока";
  return "блоков";
}

function blockCount(n: number, total: number | null, language: IssueLanguage): string {
  const word = (k: number) => (language === "ru" ? russianBlocks(k) : k === 1 ? "block" : "blocks");
  if (total !== null && total > 0) return `${n}${pick(language, " of ", " из ")}${total} ${word(total)}`;
  return `${n} ${word(n)}`;
}

export function jsonldText(issue: IssueRecord, language: IssueLanguage): string {
  const evidence = evidenceOf(issue);
  const parts: string[] = [];
  const block = evidenceCount(evidence, "jsonldBlockIndex");
  const line = evidenceCount(evidence, "sourceLine");
  const column = evidenceCount(evidence, "jsonldErrorColumn");
  if (block !== null) parts.push(`${pick(language, "Block #", "Блок #")}${block}`);
  if (line !== null) parts.push(`${pick(language, "line ", "строка ")}${line}`);
  if (column !== null) parts.push(`${pick(language, "column ", "колонка ")}${column}`);
  const location = parts.join(" · ");
  if (issue.issueType === "empty_jsonld_block" && location) return location + pick(language, ": empty JSON-LD block", ": пустой блок JSON-LD");
  const error = cleanText(evidence.jsonldError);
  if (error) return location ? `${location}: ${error}` : error;
  const total = evidenceCount(evidence, "jsonldCount");
  const empty = evidenceCount(evidence, "emptyBlocks");
  if (issue.issueType === "empty_jsonld_block" && empty !== null)
    return pick(language, "Empty JSON-LD blocks: ", "Пустые JSON-LD блоки: ") + blockCount(empty, total, language);
  const errors = evidenceCount(evidence, "parseErrors");
  if (issue.issueType === "invalid_jsonld" && errors !== null)
    return pick(language, "JSON-LD errors: ", "Ошибки JSON-LD: ") + blockCount(errors, total, language);
  return "";
}

const YES = new Set(["true", "1", "yes"]);
const NO = new Set(["false", "0", "no"]);

// The evidence members that hold one URL, and the one that holds a list of them.
const URL_MEMBERS = new Set(["canonical", "finalUrl", "resourceUrl", "sitemapSource", "sourceUrl", "targetUrl", "url"]);
const URL_LIST_MEMBER = "sampleUrls";

/** A list of URLs as the evidence joins them (", "), each as people read it. */
const readableUrls = (list: string) => list.split(", ").map(readableUrl).join(", ");

/**
 * A member's value as shown: sitemap and canonical flags in words, URLs as people read them,
 * everything else trimmed.
 */
export function valueText(member: string, value: string, language: IssueLanguage): string {
  const text = value.trim();
  if (URL_MEMBERS.has(member)) return readableUrl(text);
  if (member === URL_LIST_MEMBER) return readableUrls(text);
  const lower = text.toLowerCase();
  if (member === "foundInSitemap") {
    if (NO.has(lower)) return pick(language, "Not found in any sitemap", "Нет ни в одной карте сайта");
    if (YES.has(lower)) return pick(language, "Found in sitemap", "Есть в карте сайта");
  }
  if (member === "canonicalDifferent") {
    if (NO.has(lower)) return pick(language, "No", "Нет");
    if (YES.has(lower)) return pick(language, "Yes", "Да");
  }
  return text;
}

export function targetStatusText(issue: IssueRecord, language: IssueLanguage): string {
  if (!targetUrl(issue)) return pick(language, "Target not defined", "Target не определен");
  if (typeof issue.targetStatusCode === "number") return String(issue.targetStatusCode);
  const evidence = evidenceOf(issue);
  const status = cleanTarget(evidence.targetStatus);
  if (status && status.toLowerCase() !== "unknown") return status;
  return cleanTarget(evidence.targetError) || pick(language, "Target not crawled", "Target не просканирован");
}

type EvidencePart = readonly [label: readonly [string, string] | null, value: string];

function familyParts(issue: IssueRecord, family: IssueFamily, language: IssueLanguage, t: Translate): EvidencePart[] {
  const evidence = evidenceOf(issue);
  const first = (names: readonly string[], fallback = "") => firstEvidenceValue(evidence, names, fallback);
  const recordStatus = typeof issue.statusCode === "number" ? String(issue.statusCode) : "";
  const type = issue.issueType;
  if (type === "heavy_page_resources") return [[["Resource weight", "Вес ресурсов"], evidenceSize(evidence, "resourceSize", language)]];
  if (type === "large_image_resource" || type === "large_js_css_resource") return [[null, evidenceSize(evidence, "resourceSize", language)]];
  if (type === "title_too_long") return [[["Length", "Длина"], first(["length"])]];
  switch (family) {
    case "metadata":
      return [
        [["Value", "Значение"], first(["value"])],
        [["Length", "Длина"], first(["length"])],
        [["Count", "Количество"], first(["count"])],
      ];
    case "canonical": {
      const parts: EvidencePart[] = [
        [["Canonical", "Canonical"], readableUrl(first(["canonical"]))],
        [["Target status", "Статус цели"], targetStatusText(issue, language)],
      ];
      if (issue.targetIndexabilityStatus) parts.push([["Indexability", "Индексируемость"], indexabilityLabel(issue.targetIndexabilityStatus, t)]);
      return parts;
    }
    case "httpRedirect":
      return [
        [["Server response code", "Код ответа сервера"], first(["statusCode", "finalStatus"], recordStatus)],
        [["Chain", "Цепочка"], first(["chainLength"])],
        [["Final URL", "Финальный URL"], readableUrl(first(["finalUrl"]))],
      ];
    case "links":
      return [
        [["Anchor", "Anchor"], first(["anchorText"])],
        [["Rel", "Rel"], first(["rel"])],
        [["Placement", "Место"], first(["placement"])],
        [["Target status", "Статус цели"], first(["targetStatus"])],
      ];
    case "resources":
      return [
        [["Type", "Тип"], first(["resourceType"])],
        [["Status", "Status"], first(["resourceStatus"])],
        [["Size", "Размер"], evidenceSize(evidence, "resourceSize", language)],
      ];
    case "indexabilitySitemap": {
      const sitemap = first(["foundInSitemap"]);
      return [
        [["Indexability", "Индексируемость"], first(["indexabilityStatus"])],
        [["Meta robots", "Meta robots"], first(["metaRobots"])],
        [["X-Robots-Tag", "X-Robots-Tag"], first(["xRobotsTag"])],
        [null, sitemap ? valueText("foundInSitemap", sitemap, language) : ""],
      ];
    }
    case "content":
      return [
        [["Words", "Слов"], first(["wordCount"])],
        [["Group", "Группа"], first(["groupSize"])],
        [["H2", "H2"], first(["h2Count"])],
      ];
    case "structuredSocialA11ySecurity":
      return [
        [["HTML line", "Строка HTML"], first(["sourceLine"])],
        [["Target", "Цель"], readableUrl(first(["targetUrl"]))],
        [["Count", "Количество"], first(["count", "jsonldCount"])],
        [["Value", "Значение"], first(["value"])],
        [["Check", "Проверка"], checkLabel(type, language)],
        [["Status", "Status"], first(["resourceStatus"])],
      ];
    default:
      return [
        [["Status", "Status"], first(["statusCode", "targetStatus"], recordStatus)],
        [["Field", "Поле"], first(["field"])],
        [["Value", "Значение"], first(["value"])],
      ];
  }
}

const FIXED_EVIDENCE: Record<string, [string, string]> = {
  missing_h2: ["No H2 tags found", "Не найдено тегов H2"],
  missing_csp_header: ["Content-Security-Policy not found", "Content-Security-Policy не найден"],
  missing_x_content_type_options_header: ["X-Content-Type-Options not found", "X-Content-Type-Options не найден"],
  missing_referrer_policy_header: ["Referrer-Policy not found", "Referrer-Policy не найден"],
  missing_cache_control_header: [
    "The page HTTP response is missing the Cache-Control header",
    "В HTTP-ответе страницы отсутствует заголовок Cache-Control",
  ],
};

export function evidenceText(issue: IssueRecord, family: IssueFamily, language: IssueLanguage, t: Translate): string {
  const fixed = FIXED_EVIDENCE[issue.issueType];
  if (fixed) return pick(language, fixed[0], fixed[1]);
  if (family === "canonical") {
    const page = pageUrl(issue);
    const target = targetUrl(issue);
    if (page && target) return `${readableUrl(page)} -> ${readableUrl(target)}`;
  }
  if (issue.issueType === "invalid_jsonld" || issue.issueType === "empty_jsonld_block") {
    const text = jsonldText(issue, language);
    if (text) return text;
  }
  const parts = familyParts(issue, family, language, t)
    .map(([label, value]) => [label, cleanText(value)] as const)
    .filter(([, value]) => value !== "")
    .slice(0, 3)
    .map(([label, value]) => (label ? `${pick(language, label[0], label[1])}: ${value}` : value));
  if (parts.length > 0) return parts.join(" · ");
  return pick(language, "Details are available in the issue details panel", "Подробности доступны в карточке проблемы");
}

// ---- Explanations -----------------------------------------------------------------------

export interface IssueExplanation {
  description: string;
  recommendation: string;
}

/**
 * The page's explanation of `issueType`. A type the page has no entry for reads the dictionary's
 * description of the type and a recommendation that names its title, so the drawer and the table
 * speak the interface language instead of showing the type key.
 */
export function issueExplanation(issueType: string, language: IssueLanguage, t: Translate): IssueExplanation {
  const entry = issueExplanations[language][issueType] ?? issueExplanations.en[issueType];
  if (entry) return entry;
  const title = issueTypeLabel(issueType, null, t);
  return {
    description: t(`issueTypeDescriptions.${issueType}`) || title,
    recommendation: pick(
      language,
      `Fix "${title}" on the affected pages and confirm the result with a follow-up crawl.`,
      `Устраните проблему "${title}" на затронутых страницах и подтвердите результат повторным сканированием.`,
    ),
  };
}

/** The description of an issue-type option: the dictionary's, else the page's explanation. */
export function issueTypeOptionDescription(issueType: string, language: IssueLanguage, t: Translate): string {
  return t(`issueTypeDescriptions.${issueType}`) || issueExplanation(issueType, language, t).description;
}

// ---- Drawer -----------------------------------------------------------------------------

export const DIAGNOSTIC_MEMBERS: Readonly<Record<IssueFamily, readonly string[]>> = {
  metadata: ["field", "value", "length", "count"],
  canonical: ["canonical", "targetStatus", "targetError", "indexabilityStatus"],
  httpRedirect: ["statusCode", "finalUrl", "chainLength", "finalStatus", "error"],
  links: ["sourceUrl", "targetUrl", "sourceLine", "anchorText", "rel", "placement", "targetStatus"],
  resources: ["resourceUrl", "resourceType", "resourceStatus", "resourceSize", "topResourceSize", "sourceLine", "resourceError"],
  indexabilitySitemap: ["indexabilityStatus", "metaRobots", "xRobotsTag", "foundInSitemap", "canonicalDifferent"],
  content: ["wordCount", "textToCodeRatio", "groupSize", "sampleUrls", "h2Count"],
  structuredSocialA11ySecurity: [
    "sourceLine", "targetUrl", "field", "value", "count", "jsonldError", "jsonldBlockIndex", "jsonldErrorLine",
    "jsonldErrorColumn", "jsonldCount", "parseErrors", "emptyBlocks", "resourceType", "resourceStatus",
  ],
  default: ["url", "sourceUrl", "targetUrl", "statusCode", "field", "value"],
};

const MEMBER_LABELS: Record<string, [string, string]> = {
  anchorText: ["Anchor", "Anchor"],
  canonical: ["Canonical", "Canonical"],
  canonicalDifferent: ["Canonical differs", "Canonical отличается"],
  chainLength: ["Chain length", "Длина цепочки"],
  count: ["Count", "Количество"],
  field: ["Signal", "Сигнал"],
  finalStatus: ["Final status", "Финальный статус"],
  finalUrl: ["Final URL", "Финальный URL"],
  foundInSitemap: ["Sitemap", "Sitemap"],
  h1: ["H1", "H1"],
  emptyBlocks: ["Empty JSON-LD blocks", "Пустые JSON-LD блоки"],
  indexabilityStatus: ["Indexability", "Индексируемость"],
  jsonldBlockIndex: ["JSON-LD block", "JSON-LD блок"],
  jsonldCount: ["Total JSON-LD blocks", "Всего JSON-LD блоков"],
  jsonldError: ["JSON-LD error", "Ошибка JSON-LD"],
  jsonldErrorColumn: ["Error column", "Колонка ошибки"],
  jsonldErrorLine: ["Line inside block", "Строка внутри блока"],
  jsonldScriptLine: ["Script tag line", "Строка script tag"],
  length: ["Length", "Длина"],
  metaRobots: ["Meta robots", "Meta robots"],
  parseErrors: ["JSON-LD syntax errors", "Ошибки синтаксиса JSON-LD"],
  placement: ["Placement", "Место"],
  resourceSize: ["Size", "Размер"],
  resourceStatus: ["Resource status", "Статус ресурса"],
  resourceType: ["Resource type", "Тип ресурса"],
  resourceUrl: ["Resource", "Ресурс"],
  sourceLine: ["HTML line", "Строка HTML"],
  sourceUrl: ["Source", "Источник"],
  statusCode: ["Status", "Status"],
  targetStatus: ["Target status", "Статус цели"],
  targetUrl: ["Target", "Цель"],
  topResourceSize: ["Largest resource size", "Размер крупнейшего ресурса"],
  value: ["Value", "Значение"],
  wordCount: ["Words", "Слов"],
  xRobotsTag: ["X-Robots-Tag", "X-Robots-Tag"],
};

export interface DiagnosticEntry {
  member: string;
  label: string;
  value: string;
}

/** The drawer's diagnostics: the family's members that hold a value, at most six. */
export function diagnostics(issue: IssueRecord, family: IssueFamily, language: IssueLanguage): DiagnosticEntry[] {
  const evidence = evidenceOf(issue);
  const entries: DiagnosticEntry[] = [];
  for (const member of DIAGNOSTIC_MEMBERS[family]) {
    const value =
      member === "resourceSize" || member === "topResourceSize"
        ? evidenceSize(evidence, member, language)
        : valueText(member, firstEvidenceValue(evidence, [member]), language);
    if (!value) continue;
    const label = MEMBER_LABELS[member];
    entries.push({ member, label: label ? pick(language, label[0], label[1]) : member, value });
    if (entries.length === 6) break;
  }
  return entries;
}

/**
 * The drawer's task draft, pasted into tickets: the page's URL in it as people read it (the drawer
 * shows the stored form beside it).
 */
export function taskDraft(issue: IssueRecord, language: IssueLanguage, t: Translate): string {
  const name = issueLabel(issue, t);
  const url = readableUrl(issue.normalizedUrl || issue.url || firstEvidenceValue(evidenceOf(issue), ["sourceUrl", "url"], "URL"));
  const template = pageTemplateLabel(issue.pageTemplate, t);
  if (language === "ru")
    return `Исправить проблему "${name}" для ${url}. Проверить причину, применить исправление на уровне шаблона "${template}" при массовом повторении и подтвердить результат повторным сканированием.`;
  return `Fix "${name}" for ${url}. Check the root cause, apply the change at "${template}" template level when repeated, and confirm the result with a follow-up crawl.`;
}

const RU_FIELD_LABELS: Record<string, string> = {
  "Found in sitemap": "Найдено в sitemap",
  "Indexability status": "Статус индексации",
  "Sitemap source": "Источник sitemap",
};

const RU_FIELD_VALUES: Record<string, string> = {
  canonicalized: "Канонизирован",
  indexable: "Индексируемая",
  No: "Нет",
  noindex: "Noindex",
  redirected: "Редирект",
  redirect_loop: "Цикл редиректов",
  Yes: "Да",
};

/**
 * A URL field of the details as the drawer shows it: the sitemap that lists the page as people
 * read it; Russian gets its known labels and values.
 */
export function urlFieldText(field: { label: string; value: string }, language: IssueLanguage): { label: string; value: string } {
  const value = field.label === "Sitemap source" ? readableUrl(field.value) : field.value;
  if (language !== "ru") return { label: field.label, value };
  return { label: RU_FIELD_LABELS[field.label] ?? field.label, value: RU_FIELD_VALUES[value] ?? value };
}

export const HIDDEN_URL_FIELDS = new Set(["Resource total size", "Redirect chain length", "AMP URL"]);

// ---- Page-source target -----------------------------------------------------------------

export interface IssueSourceTarget {
  targetUrl: string;
  rawHref: string | null;
  linkIndex: number | null;
  missingAnchor: boolean;
}

const LINK_TARGET_TYPES = new Set(["link_missing_anchor_text", "non_http_link", "link_non_descriptive_anchor", "internal_nofollow_link"]);

/** The link the page-source view locates for a link issue; none for other types. */
export function issueSourceTarget(issue: IssueRecord): IssueSourceTarget | null {
  if (!LINK_TARGET_TYPES.has(issue.issueType)) return null;
  const evidence = evidenceOf(issue);
  const target = firstEvidenceValue(evidence, ["targetUrl"]);
  if (!target) return null;
  const rawHref = textForm(evidence.rawHref);
  const index = textForm(evidence.linkIndex)?.trim() ?? "";
  return {
    targetUrl: target,
    missingAnchor: issue.issueType === "link_missing_anchor_text",
    rawHref: rawHref && rawHref.length > 0 ? rawHref : null,
    linkIndex: /^\d+$/.test(index) ? Number(index) : null,
  };
}
