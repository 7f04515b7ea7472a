import { describe, expect, it } from "vitest";
import { lookUp, type Language } from "../i18n/dictionaries";
import {
  cleanTarget,
  cleanText,
  diagnostics,
  displayUrl,
  duplicateGroupSize,
  evidenceText,
  issueExplanation,
  issueFamily,
  issueSourceTarget,
  issueStatusCode,
  objectText,
  pageUrl,
  priority,
  russianBlocks,
  statusCodeText,
  statusCodeTone,
  targetStatusText,
  targetUrl,
  taskDraft,
  triageStatus,
  urlFieldText,
  type IssueRecord,
} from "./issueDisplay";
import { issueExplanations } from "./issueExplanations";

const t = (language: Language) => (key: string) => lookUp(language, key);
const en = t("en");

function issue(fields: Partial<IssueRecord>): IssueRecord {
  return { id: "i1", issueType: "missing_title", severity: "warning", issueStatus: "open", ...fields };
}

describe("issue family of the type filter", () => {
  it.each([
    ["all", "default"],
    ["missing_og_title", "structuredSocialA11ySecurity"],
    ["empty_link", "structuredSocialA11ySecurity"],
    ["missing_csp_header", "structuredSocialA11ySecurity"],
    ["title_too_long", "metadata"],
    ["canonicalized_indexability_status", "canonical"],
    ["sitemap_non_canonical_url", "canonical"],
    ["hreflang_to_non_canonical", "canonical"],
    ["sitemap_redirect_url", "httpRedirect"],
    ["redirected_indexability_status", "httpRedirect"],
    ["internal_link_to_redirect", "httpRedirect"],
    ["non_http_link", "httpRedirect"],
    ["nofollow_page", "indexabilitySitemap"],
    ["noindex_page", "indexabilitySitemap"],
    ["page_without_internal_outlinks", "links"],
    ["link_missing_anchor_text", "links"],
    ["image_missing_alt", "resources"],
    ["heavy_page_resources", "resources"],
    ["low_word_count", "content"],
    ["duplicate_content", "content"],
    ["html_cache_too_aggressive", "default"],
    ["hreflang_missing_return", "default"],
  ])("%s is %s", (filter, family) => {
    expect(issueFamily(filter)).toBe(family);
  });
});

describe("evidence readers", () => {
  it.each([["—"], ["none"], ["NONE"], ["UNKNOWN"], ["Missing"], ["  "], [null], [undefined]])("%s is empty as clean text", (value) => {
    expect(cleanText(value)).toBe("");
  });

  it("keeps unknown as a target but not as clean text, and trims values", () => {
    expect(cleanTarget("unknown")).toBe("unknown");
    expect(cleanTarget("none")).toBe("");
    expect(cleanText("  https://a.test/  ")).toBe("https://a.test/");
    expect(targetUrl(issue({ evidence: { targetUrl: "unknown" } }))).toBe("unknown");
  });

  it.each([
    ["3", 3],
    [3, 3],
    [0, null],
    [-1, null],
    ["x", null],
    ["", null],
  ])("groupSize %s gives %s", (groupSize, expected) => {
    expect(duplicateGroupSize(issue({ issueType: "duplicate_title", evidence: { groupSize } }))).toBe(expected);
  });

  it("reads a group size only for the duplicate types", () => {
    expect(duplicateGroupSize(issue({ issueType: "missing_title", evidence: { groupSize: 3 } }))).toBeNull();
  });
});

describe("status code of a row", () => {
  it("finds the code in an evidence text when the record has none", () => {
    const row = issue({ evidence: { finalStatus: "HTTP 404 Not Found" } });
    expect(issueStatusCode(row)).toBe(404);
    expect(statusCodeTone(issueStatusCode(row))).toBe("warning");
  });

  it("reads ERR in the critical tone with no code anywhere", () => {
    const code = issueStatusCode(issue({ evidence: { finalStatus: "connection reset" } }));
    expect(code).toBeNull();
    expect(statusCodeText(code)).toBe("ERR");
    expect(statusCodeTone(code)).toBe("critical");
  });

  it("prefers the record's code, then the target's, and skips digits inside longer words", () => {
    expect(issueStatusCode(issue({ statusCode: 301, targetStatusCode: 200 }))).toBe(301);
    expect(issueStatusCode(issue({ targetStatusCode: 500 }))).toBe(500);
    expect(issueStatusCode(issue({ evidence: { statusCode: "E4040 then 503" } }))).toBe(503);
    expect(issueStatusCode(issue({ evidence: { statusCode: "code 699" } }))).toBeNull();
  });

  it.each([
    [null, "critical"],
    [503, "critical"],
    [404, "warning"],
    [301, "notice"],
    [200, "success"],
    [101, "muted"],
  ])("code %s has the %s tone", (code, tone) => {
    expect(statusCodeTone(code)).toBe(tone);
  });
});

describe("evidence text", () => {
  it("writes the JSON-LD location and error", () => {
    const row = issue({ issueType: "invalid_jsonld", evidence: { jsonldBlockIndex: 2, sourceLine: 120, jsonldError: "Unexpected token" } });
    expect(evidenceText(row, "structuredSocialA11ySecurity", "en", en)).toBe("Block #2 · line 120: Unexpected token");
    expect(evidenceText(row, "structuredSocialA11ySecurity", "ru", t("ru"))).toBe("Блок #2 · строка 120: Unexpected token");
  });

  it("counts empty JSON-LD blocks against the total, with the Russian word for the total", () => {
    const text = (jsonldCount: number, language: Language) =>
      evidenceText(issue({ issueType: "empty_jsonld_block", evidence: { emptyBlocks: 1, jsonldCount } }), "structuredSocialA11ySecurity", language, t(language));
    expect(text(3, "en")).toBe("Empty JSON-LD blocks: 1 of 3 blocks");
    expect(text(1, "en")).toBe("Empty JSON-LD blocks: 1 of 1 block");
    expect(text(22, "ru")).toBe("Пустые JSON-LD блоки: 1 из 22 блока");
    expect(text(11, "ru")).toBe("Пустые JSON-LD блоки: 1 из 11 блоков");
  });

  it("marks an empty block at a known location", () => {
    const row = issue({ issueType: "empty_jsonld_block", evidence: { sourceLine: 14, emptyBlocks: 1 } });
    expect(evidenceText(row, "structuredSocialA11ySecurity", "en", en)).toBe("line 14: empty JSON-LD block");
  });

  it.each([
    [1, "блок"],
    [2, "блока"],
    [5, "блоков"],
    [11, "блоков"],
    [12, "блоков"],
    [21, "блок"],
    [22, "блока"],
    [111, "блоков"],
    [104, "блока"],
  ])("%s is followed by %s", (count, word) => {
    expect(russianBlocks(count)).toBe(word);
  });

  it("gives the length of a long title", () => {
    expect(evidenceText(issue({ issueType: "title_too_long", evidence: { length: 72 } }), "metadata", "en", en)).toBe("Length: 72");
    expect(evidenceText(issue({ issueType: "title_too_long", evidence: { length: 72 } }), "metadata", "ru", t("ru"))).toBe("Длина: 72");
  });

  it("joins page and target in the canonical family", () => {
    const row = issue({ issueType: "canonical_mismatch", normalizedUrl: "https://a.test/p", canonicalTarget: "https://a.test/c" });
    expect(evidenceText(row, "canonical", "en", en)).toBe("https://a.test/p -> https://a.test/c");
  });

  it("keeps at most three non-empty parts, dropping empty markers", () => {
    const row = issue({
      issueType: "internal_link_to_redirect",
      evidence: { anchorText: "Shop", rel: "none", placement: "footer", targetStatus: "301" },
    });
    expect(evidenceText(row, "links", "en", en)).toBe("Anchor: Shop · Placement: footer · Target status: 301");
    const social = issue({
      issueType: "missing_og_title",
      evidence: { sourceLine: 9, targetUrl: "https://a.test/x", count: 2, value: "v" },
    });
    expect(evidenceText(social, "structuredSocialA11ySecurity", "en", en)).toBe("HTML line: 9 · Target: https://a.test/x · Count: 2");
  });

  it("falls back to the record's status and to the details text", () => {
    expect(evidenceText(issue({ issueType: "http_4xx_page", statusCode: 404 }), "httpRedirect", "en", en)).toBe("Server response code: 404");
    expect(evidenceText(issue({ issueType: "whatever" }), "default", "ru", t("ru"))).toBe("Подробности доступны в карточке проблемы");
  });

  it("writes sizes and sitemap flags in words", () => {
    const heavy = issue({ issueType: "heavy_page_resources", evidence: { resourceSize: 3_500_000 } });
    expect(evidenceText(heavy, "resources", "en", en)).toBe("Resource weight: 3.34 MB");
    const sitemap = issue({ issueType: "indexable_url_missing_from_sitemap", evidence: { foundInSitemap: "false" } });
    expect(evidenceText(sitemap, "indexabilitySitemap", "en", en)).toBe("Not found in any sitemap");
    expect(evidenceText(issue({ issueType: "missing_h2" }), "metadata", "ru", t("ru"))).toBe("Не найдено тегов H2");
  });

  it("writes the canonical target status", () => {
    expect(targetStatusText(issue({}), "en")).toBe("Target not defined");
    expect(targetStatusText(issue({ canonicalTarget: "https://a.test/c", targetStatusCode: 404 }), "en")).toBe("404");
    expect(targetStatusText(issue({ canonicalTarget: "https://a.test/c", evidence: { targetStatus: "Unknown" } }), "en")).toBe(
      "Target not crawled",
    );
  });
});

describe("object text and URLs of the families", () => {
  it.each([
    [{ issueType: "missing_h2" }, "metadata", "HTML <h2> tag"],
    [{ issueType: "title_too_long", evidence: { field: "metaDescription" } }, "metadata", "Meta description"],
    [{ issueType: "title_too_long" }, "metadata", "SEO field"],
    [{ issueType: "canonical_missing" }, "canonical", "Canonical target not defined"],
    [{ issueType: "http_3xx_page", redirectFinalUrl: "https://a.test/final" }, "httpRedirect", "https://a.test/final"],
    [{ issueType: "http_3xx_page", evidence: { error: "none" } }, "httpRedirect", "Page"],
    [{ issueType: "link_missing_anchor_text", evidence: { targetUrl: "https://a.test/t" } }, "links", "Link"],
    [{ issueType: "broken_internal_link", evidence: { targetUrl: "https://a.test/t" } }, "links", "https://a.test/t"],
    [{ issueType: "large_js_css_resource", evidence: { resourceType: "JavaScript" } }, "resources", "JS file"],
    [{ issueType: "large_js_css_resource", evidence: { resourceType: "css" } }, "resources", "CSS file"],
    [{ issueType: "heavy_page_resources" }, "resources", "Page resource payload"],
    [{ issueType: "noindex_page", evidence: { sitemapSource: "https://a.test/sitemap.xml" } }, "indexabilitySitemap", "https://a.test/sitemap.xml"],
    [{ issueType: "low_word_count" }, "content", "Page content"],
    [{ issueType: "missing_viewport_tag" }, "structuredSocialA11ySecurity", "Missing mobile viewport setting"],
    [{ issueType: "missing_og_title", evidence: { hreflang: "de" } }, "structuredSocialA11ySecurity", "de"],
    [{ issueType: "html_cache_too_aggressive" }, "default", "Page"],
  ] as const)("%o in %s reads %s", (fields, family, text) => {
    expect(objectText(issue(fields as Partial<IssueRecord>), family, "en")).toBe(text);
  });

  it("shows the source page for links and resources, the page itself otherwise", () => {
    const row = issue({ normalizedUrl: "https://a.test/p", evidence: { sourceUrl: "https://a.test/s", url: "https://a.test/u" } });
    expect(displayUrl(row, "links")).toBe("https://a.test/s");
    expect(displayUrl(row, "default")).toBe("https://a.test/p");
    expect(displayUrl(issue({ evidence: { url: "https://a.test/u" } }), "resources")).toBe("https://a.test/u");
    expect(displayUrl(issue({}), "default")).toBe("—");
  });
});

describe("labels and tones", () => {
  it("label triage states and priorities", () => {
    expect(triageStatus("false_positive", en)).toEqual({ label: "False positive", tone: "notice" });
    expect(triageStatus("fixed", en).tone).toBe("success");
    expect(priority("urgent", en)).toEqual({ label: "Urgent", tone: "critical" });
    expect(priority("something", en)).toEqual({ label: "Low", tone: "muted" });
  });
});

describe("explanations", () => {
  it("hold 58 types in both languages, with the quoted entries as they stand", () => {
    expect(Object.keys(issueExplanations.en)).toHaveLength(58);
    expect(Object.keys(issueExplanations.ru).sort()).toEqual(Object.keys(issueExplanations.en).sort());
    expect(issueExplanation("missing_title", "en", en)).toEqual({
      description: "This page does not have a title tag.",
      recommendation: "Add a unique title tag that describes the page and includes the primary search intent.",
    });
    expect(issueExplanation("missing_title", "ru", t("ru"))).toEqual({
      description: "На странице нет тега Title.",
      recommendation: "Добавьте уникальный Title, который описывает страницу и основной поисковый интент.",
    });
    expect(issueExplanation("heavy_page_resources", "en", en).description).toMatch(/^The page loads too much CSS/);
  });

  it.each([
    ["redirect_chain", "ru", "URL проходит через несколько редиректов до конечного адреса.", 'Устраните проблему "Цепочка редиректов"'],
    ["redirect_chain", "en", "The URL passes through several redirects before its final address.", 'Fix "Redirect chain"'],
    ["missing_og_description", "en", "", 'Fix "Missing Open Graph description"'],
    ["http_page", "ru", "", 'Устраните проблему "HTTP страница"'],
  ] as const)("reads %s without an entry in %s through the dictionary's description and title", (type, language, description, recommendation) => {
    const explanation = issueExplanation(type, language, t(language));
    expect(explanation.description).toBe(lookUp(language, `issueTypeDescriptions.${type}`));
    if (description) expect(explanation.description).toBe(description);
    expect(explanation.recommendation.startsWith(recommendation)).toBe(true);
    expect(explanation.description).not.toBe(explanation.recommendation);
  });

  it("falls back to the record's words only for a type the dictionary lacks too", () => {
    expect(issueExplanation("some_new_check", "ru", t("ru")).description).toBe("Some New Check");
  });
});

describe("drawer texts", () => {
  it("shows at most six diagnostics, dropping empty members", () => {
    const row = issue({
      issueType: "invalid_jsonld",
      evidence: {
        sourceLine: 5, targetUrl: "", field: "f", value: "v", count: 1, jsonldError: "E", jsonldBlockIndex: 2, jsonldErrorLine: 3, jsonldCount: 4,
      },
    });
    const entries = diagnostics(row, "structuredSocialA11ySecurity", "en");
    expect(entries.map((entry) => entry.member)).toEqual(["sourceLine", "field", "value", "count", "jsonldError", "jsonldBlockIndex"]);
    expect(entries[0]).toEqual({ member: "sourceLine", label: "HTML line", value: "5" });
  });

  it("uses the default members under the filter all, whatever the type", () => {
    const row = issue({ issueType: "invalid_jsonld", evidence: { sourceLine: 5, url: "https://a.test/", statusCode: 200 } });
    expect(diagnostics(row, "default", "ru").map((entry) => entry.label)).toEqual(["url", "Status"]);
  });

  it("drafts the task in both languages", () => {
    const row = issue({ issueType: "missing_title", normalizedUrl: "https://a.test/", pageTemplate: "homepage" });
    expect(taskDraft(row, "en", en)).toBe(
      'Fix "Missing title" for https://a.test/. Check the root cause, apply the change at "Homepage" template level when repeated, and confirm the result with a follow-up crawl.',
    );
    expect(taskDraft(row, "ru", t("ru"))).toBe(
      'Исправить проблему "Отсутствует Title" для https://a.test/. Проверить причину, применить исправление на уровне шаблона "Главная" при массовом повторении и подтвердить результат повторным сканированием.',
    );
    expect(taskDraft(issue({}), "en", en)).toContain(" for URL.");
  });

  it("translates the known URL fields into Russian only", () => {
    expect(urlFieldText({ label: "Indexability status", value: "indexable" }, "ru")).toEqual({ label: "Статус индексации", value: "Индексируемая" });
    expect(urlFieldText({ label: "Indexability status", value: "indexable" }, "en")).toEqual({ label: "Indexability status", value: "indexable" });
    expect(urlFieldText({ label: "Word count", value: "Yes" }, "ru")).toEqual({ label: "Word count", value: "Да" });
  });

  describe("shows the URLs of an issue as people read them, and keeps them stored where they are copied or used", () => {
    const KATALOG = "https://xn--80akhbyknj4f.test/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/";
    const KATALOG_SHOWN = "https://испытание.test/каталог/";
    const NIHON = "https://a.test/%E6%97%A5%E6%9C%AC%2F?q=%20";
    const NIHON_SHOWN = "https://a.test/日本%2F?q=%20";

    it.each([
      ["canonical", issue({ issueType: "canonical_to_other", canonicalTarget: KATALOG }), "canonical", KATALOG_SHOWN],
      ["redirect", issue({ issueType: "redirect_chain", redirectFinalUrl: NIHON }), "httpRedirect", NIHON_SHOWN],
      ["link", issue({ issueType: "internal_link_to_4xx", evidence: { targetUrl: KATALOG } }), "links", KATALOG_SHOWN],
      ["resource", issue({ issueType: "broken_resource", evidence: { resourceUrl: NIHON } }), "resources", NIHON_SHOWN],
      ["sitemap", issue({ issueType: "noindex_page", evidence: { sitemapSource: KATALOG } }), "indexabilitySitemap", KATALOG_SHOWN],
      ["samples", issue({ issueType: "low_word_count", evidence: { sampleUrls: [KATALOG, NIHON] } }), "content", `${KATALOG_SHOWN}, ${NIHON_SHOWN}`],
      ["other", issue({ issueType: "hreflang_missing_return", evidence: { targetUrl: NIHON } }), "default", NIHON_SHOWN],
    ] as const)("in the object of a %s issue", (_, row, family, shown) => {
      expect(objectText(row, family, "en")).toBe(shown);
    });

    it("in the evidence, the drawer's diagnostics and its sitemap field", () => {
      const canonical = issue({ issueType: "canonical_to_other", normalizedUrl: NIHON, canonicalTarget: KATALOG, evidence: { canonical: KATALOG } });
      expect(evidenceText(canonical, "canonical", "en", en)).toBe(`${NIHON_SHOWN} -> ${KATALOG_SHOWN}`);
      const redirect = issue({ issueType: "redirect_chain", evidence: { statusCode: 301, chainLength: 2, finalUrl: KATALOG } });
      expect(evidenceText(redirect, "httpRedirect", "ru", t("ru"))).toBe(`Код ответа сервера: 301 · Цепочка: 2 · Финальный URL: ${KATALOG_SHOWN}`);
      const link = issue({ issueType: "internal_link_to_4xx", evidence: { sourceUrl: NIHON, targetUrl: KATALOG, anchorText: "%D0%BA" } });
      expect(diagnostics(link, "links", "en").map((entry) => entry.value)).toEqual([NIHON_SHOWN, KATALOG_SHOWN, "%D0%BA"]);
      expect(urlFieldText({ label: "Sitemap source", value: KATALOG }, "ru")).toEqual({ label: "Источник sitemap", value: KATALOG_SHOWN });
      expect(urlFieldText({ label: "Sitemap source", value: KATALOG }, "en").value).toBe(KATALOG_SHOWN);
    });

    it.each([
      ["the page's normalized URL", issue({ normalizedUrl: KATALOG, url: NIHON }), KATALOG_SHOWN],
      ["the page's URL", issue({ url: NIHON }), NIHON_SHOWN],
      ["the evidence's source", issue({ evidence: { sourceUrl: KATALOG } }), KATALOG_SHOWN],
      // A look-alike host and a full-width solidus stay as stored in the ticket's text too.
      ["a look-alike address", issue({ normalizedUrl: "https://xn--80ak6aa92e.com/admin%EF%BC%8Flogin" }), "https://xn--80ak6aa92e.com/admin%EF%BC%8Flogin"],
    ])("in the task draft, from %s", (_, row, shown) => {
      expect(taskDraft(row, "en", en)).toContain(` for ${shown}. `);
      expect(taskDraft(row, "ru", t("ru"))).toContain(` для ${shown}. `);
    });

    it("but keeps the stored form in the url column's text, the page URL and the source target", () => {
      const row = issue({ issueType: "internal_link_to_4xx", normalizedUrl: KATALOG, evidence: { sourceUrl: NIHON, targetUrl: KATALOG } });
      expect(displayUrl(row, "links")).toBe(NIHON);
      expect(pageUrl(row)).toBe(KATALOG);
      expect(issueSourceTarget(issue({ issueType: "non_http_link", evidence: { targetUrl: KATALOG } }))?.targetUrl).toBe(KATALOG);
    });
  });

  it("builds the link target of a link issue", () => {
    expect(issueSourceTarget(issue({ issueType: "link_missing_anchor_text", evidence: { targetUrl: "https://a.test/t", linkIndex: "3", rawHref: "/t" } }))).toEqual({
      targetUrl: "https://a.test/t",
      missingAnchor: true,
      rawHref: "/t",
      linkIndex: 3,
    });
    expect(issueSourceTarget(issue({ issueType: "non_http_link", evidence: { targetUrl: "ftp://a.test/", linkIndex: "x" } }))?.linkIndex).toBeNull();
    expect(issueSourceTarget(issue({ issueType: "missing_title", evidence: { targetUrl: "https://a.test/t" } }))).toBeNull();
  });
});
