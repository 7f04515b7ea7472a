import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { anchorText, dictionaries, fillSlots, linkingText, lookUp, reportDiagnosticKey } from "./dictionaries";
import keyGroups from "./keyGroups.json";
import { mainDictionary } from "./mainDictionary";
import { reportDictionary } from "./reportDictionary";

const srcRoot = join(dirname(fileURLToPath(import.meta.url)), "..");

const EXPECTED_COUNTS: Record<string, number> = {
  app: 4, nav: 15, common: 21, summary: 10, progress: 4, crawlPhase: 4, diagnostics: 26, table: 7, workspace: 11,
  projects: 88, projectSettings: 10, projectDetails: 46, settings: 105, settingsPage: 56, dashboard: 74,
  crawlPage: 15, issuesPage: 35, urlInventory: 211, urlDetails: 88, resourcesPage: 60, structureLinking: 157,
  reportBuilder: 120, "reportCatalog.section": 7, "reportCatalog.group": 15, "reportCatalog.field": 240,
  reportDiagnostic: 8, issueTypes: 81, issueTypeDescriptions: 81,
};

const REPORT_GROUPS = ["reportBuilder", "reportCatalog.section", "reportCatalog.group", "reportCatalog.field", "reportDiagnostic"];

function groupOf(key: string): string {
  const catalog = key.match(/^reportCatalog\.(section|group|field)\./);
  return catalog ? `reportCatalog.${catalog[1]}` : key.slice(0, key.indexOf("."));
}

describe("the two dictionaries", () => {
  const ru = Object.keys(dictionaries.ru);
  const en = Object.keys(dictionaries.en);

  it("hold the same 1,599 keys, in the groups and counts of the key list", () => {
    expect(ru).toHaveLength(1599);
    expect([...en].sort()).toEqual([...ru].sort());
    const expected = keyGroups.order.flatMap((group: string) =>
      (keyGroups.groups as Record<string, string[]>)[group].map((name) => `${group}.${name}`),
    );
    expect([...ru].sort()).toEqual([...expected].sort());
    const counts: Record<string, number> = {};
    for (const key of ru) counts[groupOf(key)] = (counts[groupOf(key)] ?? 0) + 1;
    expect(counts).toEqual(EXPECTED_COUNTS);
  });

  it("keep the report dictionary (390 keys) and the main table (1,209) apart", () => {
    expect(Object.keys(reportDictionary.ru)).toHaveLength(390);
    expect(Object.keys(mainDictionary.ru)).toHaveLength(1209);
    expect(Object.keys(reportDictionary.ru).every((key) => REPORT_GROUPS.includes(groupOf(key)))).toBe(true);
    expect(Object.keys(mainDictionary.ru).some((key) => key in reportDictionary.ru)).toBe(false);
  });

  it("have no empty text, the same slots in both languages, and line breaks only in the four placeholders", () => {
    const multiLine: string[] = [];
    for (const key of ru) {
      for (const language of ["ru", "en"] as const) {
        const text = dictionaries[language][key];
        expect(text.trim(), `${language} ${key}`).not.toBe("");
        if (text.includes("\n")) multiLine.push(`${language} ${key}`);
        for (const slot of text.match(/\{\w+\}/g) ?? []) expect(text.indexOf(slot)).toBe(text.lastIndexOf(slot));
      }
      const slots = (text: string) => (text.match(/\{\w+\}/g) ?? []).sort();
      expect(slots(dictionaries.ru[key]), key).toEqual(slots(dictionaries.en[key]));
    }
    const placeholders = [
      "settings.crawlUrlListPlaceholder",
      "settings.urlParameterNamesPlaceholder",
      "settings.customHeadersPlaceholder",
      "settings.patternsPlaceholder",
    ];
    expect(multiLine.sort()).toEqual(placeholders.flatMap((key) => [`en ${key}`, `ru ${key}`]).sort());
  });

  it("write Russian texts in Russian wherever the English text is ordinary words", () => {
    // Texts that are the same in both languages are technical names (CSS, URL, H1, headers).
    const sameInBoth = ru.filter((key) => !key.endsWith("Placeholder") && dictionaries.ru[key] === dictionaries.en[key]);
    for (const key of sameInBoth) expect(dictionaries.ru[key], key).not.toMatch(/\b(the|and|of|with|page|pages|scan|issues?)\b/i);
  });

  it("name every issue type in Russian words", () => {
    const named = ru.filter((key) => key.startsWith("issueTypes.") || key.startsWith("issueTypeDescriptions."));
    expect(named.length).toBeGreaterThan(0);
    for (const key of named) expect(dictionaries.ru[key], key).toMatch(/[а-яё]/i);
  });

  it("keep the quoted texts", () => {
    expect(lookUp("ru", "nav.urlExplorer")).toBe("Обзор URL");
    expect(lookUp("en", "projects.loading")).toBe("Loading projects...");
    expect(lookUp("en", "settingsPage.themeDefault")).toBe("Original scheme");
    expect(lookUp("ru", "issueTypes.empty_body_content")).toBe("Очень мало видимого текста");
    expect(lookUp("en", "structureLinking.noAnchor")).toBe("No anchor text");
    expect(lookUp("ru", "structureLinking.noAnchor")).toBe("Без текста ссылки");
  });
});

describe("reverse look-up of texts the core sends in Russian", () => {
  it.each([
    ["reportDiagnostic.largeExport", "Большой набор: создание приложений может занять больше времени"],
    ["reportDiagnostic.sectionsRequired", "Выберите хотя бы одну секцию отчёта"],
    ["reportDiagnostic.invalidColor", "Акцентный цвет должен быть указан в формате #RRGGBB"],
    ["reportDiagnostic.resourceRequired", "Выберите хотя бы один набор данных"],
    ["reportDiagnostic.singleDataset", "Для табличного или JSON-экспорта выберите ровно один набор данных"],
    ["reportDiagnostic.jsonOnly", "Задачи трекера доступны только как отдельный JSON-пакет"],
    ["reportDiagnostic.presetNameRequired", "Введите название пресета"],
    ["structureLinking.explanationOrphan", "У страницы нет ни одного follow-донора. Добавьте внутренние ссылки с релевантных индексируемых страниц."],
    ["structureLinking.explanationSitewide", "Страница получает ссылки только из общих блоков. Добавьте тематические ссылки из основного контента."],
    ["structureLinking.explanationWeak", "Контекстных доноров меньше рекомендуемого минимума. Рассмотрите предложенные страницы-доноры."],
    ["structureLinking.explanationDeep", "Страница находится глубже рекомендуемого уровня. Сократите путь от важных разделов."],
    ["structureLinking.explanationDeadEnd", "Страница не передаёт вес другим внутренним страницам."],
    ["structureLinking.explanationHealthy", "Перелинковка страницы не содержит выраженных отклонений."],
    ["structureLinking.explanationReview", "Проверьте роль страницы в структуре сайта."],
    ["structureLinking.reasonTerms", "Совпадают тема и термины страницы"],
    ["structureLinking.reasonSection", "Тот же URL-раздел"],
    ["structureLinking.reasonDepth", "Страница доступна на небольшой глубине"],
    ["structureLinking.reasonSitewide", "Уже есть sitewide-ссылка — рекомендуется контекстная"],
    ["structureLinking.editorialWarning", "Проверьте уместность блока и анкора перед добавлением ссылки."],
    ["structureLinking.emptyAnchor", "Без текста"],
  ])("%s is the core's text character for character", (key, text) => {
    expect(lookUp("ru", key)).toBe(text);
  });

  it("finds a diagnostic by its Russian or English text, and leaves unknown ones alone", () => {
    expect(reportDiagnosticKey("Введите название пресета")).toBe("reportDiagnostic.presetNameRequired");
    expect(reportDiagnosticKey("Enter a preset name")).toBe("reportDiagnostic.presetNameRequired");
    expect(reportDiagnosticKey("введите название пресета")).toBeUndefined();
    expect(reportDiagnosticKey("Something else")).toBeUndefined();
  });

  it("shows linking explanations and anchors in the interface language", () => {
    const en = (key: string) => lookUp("en", key);
    expect(linkingText("Тот же URL-раздел", en)).toBe("Same URL section");
    expect(linkingText("Same URL section", en)).toBe("Same URL section");
    expect(linkingText("Неизвестный текст", en)).toBe("Неизвестный текст");
    // The core's explanation of a page whose linkers may be unread carries the count of those pages.
    const unknown =
      "Ни одна прочитанная страница не ссылается на эту страницу по follow-ссылке. Её доноры могут быть среди страниц, которые не удалось прочитать (12): проверьте их и повторите сканирование.";
    expect(linkingText(unknown, en)).toBe(
      "No page that was read gives this page a follow link. Its linkers may be among the pages that could not be read (12): check them and crawl again.",
    );
    expect(linkingText(unknown, (key) => lookUp("ru", key))).toBe(unknown);
    expect(linkingText(unknown.replace("(12)", "(many)"), en)).toBe(unknown.replace("(12)", "(many)"));
    expect(anchorText("", en)).toBe("No anchor text");
    expect(anchorText("Без текста", en)).toBe("No anchor text");
    expect(anchorText("Buy now", en)).toBe("Buy now");
  });
});

describe("filling slots", () => {
  it("replaces the slot once and leaves the rest of the text", () => {
    expect(fillSlots(lookUp("en", "projects.issuesPerUrl"), { count: "3,5" })).toBe("3,5 / URL");
    expect(fillSlots(lookUp("en", "reportBuilder.page"), { page: "2", total: "9" })).toBe("Page 2 of 9");
    expect(fillSlots("{count} and {count}", { count: "$&" })).toBe("$& and {count}");
    expect(fillSlots(undefined, { count: "1" })).toBe("");
  });
});

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const full = join(folder, name);
    if (statSync(full).isDirectory()) return sourceFiles(full);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) && !/Dictionary\.ts$/.test(name) ? [full] : [];
  });
}

describe("keys used by the code", () => {
  it("every literal key in the interface's code exists in both dictionaries", () => {
    const groups = new Set(Object.keys(EXPECTED_COUNTS).map((group) => group.split(".")[0]));
    const used = new Set<string>();
    for (const file of sourceFiles(srcRoot)) {
      for (const match of readFileSync(file, "utf8").matchAll(/"([a-zA-Z]+\.[a-zA-Z0-9_.]+)"/g)) {
        if (groups.has(match[1].split(".")[0])) used.add(match[1]);
      }
    }
    expect(used.size).toBeGreaterThan(100);
    const missing = [...used].filter((key) => !(key in dictionaries.ru) || !(key in dictionaries.en));
    expect(missing).toEqual([]);
  });
});
