// The crawl settings as the project form edits them: the defaults of a new project, the
// multi-line fields and the lists they stand for, and the two sitemap switches that move
// together.

import type { CrawlSettingsInput } from "../bridge/types";

export interface CustomHeader {
  name: string;
  value: string;
}

export interface AuthProfile {
  kind: string;
  username: string;
  password: string;
  bearerToken: string;
  hasPassword: boolean;
  hasBearerToken: boolean;
}

export const LAYER_KEYS = [
  "collectSeo",
  "collectTechnical",
  "collectLinks",
  "collectContent",
  "collectResources",
  "collectStructuredData",
  "collectImages",
  "collectAccessibility",
  "collectSecurity",
  "collectInternational",
  "collectSocial",
] as const;

export function defaultCrawlSettings(): CrawlSettingsInput {
  return {
    maxUrlLimit: 1000,
    crawlDepth: 5,
    requestDelayMs: 250,
    perHostDelayMs: 500,
    retryAttempts: 1,
    retryDelayMs: 500,
    crawlBudgetUrlLimit: 0,
    crawlBudgetTimeSeconds: 0,
    concurrency: 4,
    userAgent: "Veldcrawl Bot",
    customHeaders: [],
    cookieHeader: "",
    authProfile: { kind: "none", username: "", password: "", bearerToken: "", hasPassword: false, hasBearerToken: false },
    includePatterns: [],
    excludePatterns: [],
    crawlUrlList: [],
    urlParameterNames: [],
    urlParameterPolicy: "keepAll",
    canonicalizedUrlPolicy: "crawlAll",
    crawlScope: "hostWithWww",
    renderMode: "detectOnly",
    respectRobotsTxt: true,
    useSitemap: true,
    crawlFromSitemapOnly: false,
    ...Object.fromEntries(LAYER_KEYS.map((key) => [key, true])),
  };
}

/** Lines split at LF or CR LF, each trimmed, empty ones dropped; order and repeats kept. */
export function parseLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** One header per line "Name: value"; a line without ":" or with an empty side gives none. */
export function parseHeaders(text: string): CustomHeader[] {
  const headers: CustomHeader[] = [];
  for (const line of text.split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    const name = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    if (name && value) headers.push({ name, value });
  }
  return headers;
}

export function headersText(headers: unknown): string {
  if (!Array.isArray(headers)) return "";
  return headers
    .filter((header): header is CustomHeader => typeof header === "object" && header !== null)
    .map((header) => `${header.name}: ${header.value}`)
    .join("\n");
}

export function linesText(list: unknown): string {
  return Array.isArray(list) ? list.map(String).join("\n") : "";
}

/** Tags split at ",", each trimmed, empty parts dropped, order kept. */
export function parseTags(text: string): string[] {
  return text
    .split(",")
    .map((tag) => tag.trim())
    .filter((tag) => tag !== "");
}

/** Turning "use sitemap" off turns "sitemap only" off; turning "sitemap only" on turns "use sitemap" on. */
export function setSitemapSwitch(
  settings: CrawlSettingsInput,
  key: "useSitemap" | "crawlFromSitemapOnly",
  on: boolean,
): CrawlSettingsInput {
  const next = { ...settings, [key]: on };
  if (key === "useSitemap" && !on) next.crawlFromSitemapOnly = false;
  if (key === "crawlFromSitemapOnly" && on) next.useSitemap = true;
  return next;
}
