import { describe, expect, it } from "vitest";
import { defaultCrawlSettings, headersText, parseHeaders, parseLines, parseTags, setSitemapSwitch } from "./crawlSettings";

describe("crawl settings of the project form", () => {
  it("a new project starts from the documented defaults, all eleven layers on", () => {
    const settings = defaultCrawlSettings();
    expect(settings).toMatchObject({
      maxUrlLimit: 1000,
      crawlDepth: 5,
      requestDelayMs: 250,
      perHostDelayMs: 500,
      retryAttempts: 1,
      retryDelayMs: 500,
      concurrency: 4,
      userAgent: "Veldcrawl Bot",
      crawlScope: "hostWithWww",
      renderMode: "detectOnly",
      urlParameterPolicy: "keepAll",
      canonicalizedUrlPolicy: "crawlAll",
      respectRobotsTxt: true,
      useSitemap: true,
      crawlFromSitemapOnly: false,
    });
    expect(Object.keys(settings)).toHaveLength(35);
    expect(Object.entries(settings).filter(([key, value]) => key.startsWith("collect") && value === true)).toHaveLength(11);
    // Each call gives a fresh value: editing one form never changes the next one's defaults.
    (settings.customHeaders as unknown[]).push({ name: "X", value: "1" });
    expect(defaultCrawlSettings().customHeaders).toEqual([]);
  });

  it.each<[string, string, { name: string; value: string }[]]>([
    ["a good line, one without a colon, one without a value", "X-Env: staging\nnonsense\nX-Empty:", [{ name: "X-Env", value: "staging" }]],
    ["CR LF breaks and spaces around both sides", " A : 1 \r\nB:2", [{ name: "A", value: "1" }, { name: "B", value: "2" }]],
    ["a value holding a colon splits at the first one", "X-Url: http://a/b", [{ name: "X-Url", value: "http://a/b" }]],
    ["no name before the colon", ": value", []],
  ])("header lines: %s", (_case, text, headers) => {
    expect(parseHeaders(text)).toEqual(headers);
  });

  it("shows stored headers one per line and reads them back unchanged", () => {
    const headers = [{ name: "X-A", value: "1" }, { name: "X-B", value: "two words" }];
    expect(headersText(headers)).toBe("X-A: 1\nX-B: two words");
    expect(parseHeaders(headersText(headers))).toEqual(headers);
  });

  it.each<[string, string, string[]]>([
    ["a second pattern on a new line keeps both", "/blog/*\n/shop/*", ["/blog/*", "/shop/*"]],
    ["empty and blank lines drop, repeats stay", "a\n\n  \r\na\n b ", ["a", "a", "b"]],
    ["nothing", "", []],
  ])("pattern lines: %s", (_case, text, lines) => {
    expect(parseLines(text)).toEqual(lines);
  });

  it("tags: seo, an empty part, ' client ' and seo again send seo, client, seo", () => {
    expect(parseTags("seo,, client ,seo")).toEqual(["seo", "client", "seo"]);
    expect(parseTags("  ")).toEqual([]);
  });

  it.each<[string, boolean, boolean, "useSitemap" | "crawlFromSitemapOnly", boolean, boolean, boolean]>([
    ["sitemap only on while use sitemap is off turns both on", false, false, "crawlFromSitemapOnly", true, true, true],
    ["use sitemap off turns both off", true, true, "useSitemap", false, false, false],
    ["use sitemap on touches nothing else", false, false, "useSitemap", true, true, false],
    ["sitemap only off touches nothing else", true, true, "crawlFromSitemapOnly", false, true, false],
  ])("%s", (_case, use, only, key, on, expectedUse, expectedOnly) => {
    const next = setSitemapSwitch({ useSitemap: use, crawlFromSitemapOnly: only }, key, on);
    expect([next.useSitemap, next.crawlFromSitemapOnly]).toEqual([expectedUse, expectedOnly]);
  });
});
