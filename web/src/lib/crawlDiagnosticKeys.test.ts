// The crawler's shared list of what a crawl stores for the interface to put in words (every skip
// reason of the crawl diagnostics and an example of every error text a run fails with): each has
// its text in both languages. The crawler's own tests hold that list equal to its tables.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { dictionaries, lookUp } from "../i18n/dictionaries";
import { scanErrorReasonKey } from "./projectList";
import { diagnosticLabel } from "./projectOverview";

const fixture = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/crawler/diagnostic_keys.tsv");
const rows = readFileSync(fixture, "utf8")
  .split("\n")
  .filter((line) => line !== "" && !line.startsWith("#"))
  .map((line) => line.split("\t"));
const skipReasons = rows.filter(([kind]) => kind === "skip").map(([, reason]) => reason);
const scanErrors = rows.filter(([kind]) => kind === "scan_error").map(([, text, key]) => [text, key] as const);

describe("the crawler's diagnostics keys", () => {
  it("are all read from the list", () => {
    expect(skipReasons).toContain("sitemap_scope_mismatch");
    expect(scanErrors.map(([, key]) => key)).toContain("projects.scanErrorFetchThread");
  });

  it.each(skipReasons)("the skip reason %s has a dictionary label in both languages", (reason) => {
    const seen = new Set<string>();
    const t = (language: "ru" | "en") => (key: string) => {
      seen.add(key);
      return lookUp(language, key);
    };
    const ru = diagnosticLabel(reason, t("ru"));
    const en = diagnosticLabel(reason, t("en"));
    // A reason without a key reads as its own words and asks no dictionary.
    expect(seen.size).toBe(1);
    const [key] = seen;
    expect(dictionaries.ru[key]).toBe(ru);
    expect(dictionaries.en[key]).toBe(en);
    expect(ru).toMatch(/[а-яё]/i);
    expect(en).not.toBe(ru);
  });

  it.each(scanErrors)("the scan error %j is explained by %s in both languages", (text, key) => {
    expect(scanErrorReasonKey(text)).toBe(key);
    expect(dictionaries.ru[key]).toMatch(/[а-яё]/i);
    expect(dictionaries.en[key]).toBeTruthy();
  });
});
