// What a user reads off the pages, in both languages at 1024, 1440 and 1920 px, on a fixture site
// crawled twice: decimals in the interface language's mark, the dashboard's scan dates shown
// whole, a JSON-LD block that fails to parse described in words, and a data export's column
// headers in the interface language after a client report in the other.
// Screenshots go to build/e2e-screenshots.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test readings.test.js
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "readings.localhost";
const SIZES = [
  { width: 1024, height: 768 },
  { width: 1440, height: 900 },
  { width: 1920, height: 1080 },
];
const LANGUAGES = ["en", "ru"];
const CYRILLIC = /[А-Яа-яЁё]/;

const page = (title, body) =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head><body><h1>${title}</h1>${body}</body></html>`;
// A JSON-LD block whose member has no name: the parser reports where it fails.
const BROKEN_LD = '<script type="application/ld+json">\n{"@context": "https://schema.org",\n "@type": "Product", : 1}\n</script>';
const ROUTES = [
  { host: HOST, target: "/", body: page("Readings home", '<a href="/a">A</a> <a href="/ld">Structured</a> <a href="/gone">Gone</a>') },
  { host: HOST, target: "/a", body: "<!doctype html><html><head></head><body><p>No title, no heading.</p></body></html>" },
  { host: HOST, target: "/ld", body: page("Structured page", `${BROKEN_LD}<p>${"Words of the page. ".repeat(20)}</p>`) },
  { host: HOST, target: "/gone", status: 404, body: page("Gone", "") },
];

let core;
let site;
let browser;
let project;

const shot = (tab, name) => tab.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });

async function ok(name, args) {
  const reply = await core.command(name, args);
  assert.ok("ok" in reply, `${name}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

async function listed(id) {
  return (await ok("list_projects", { query: { status: "all" } })).items.find((row) => row.id === id);
}

/** Starts a crawl of the project and waits until its scan, newer than `previous`, has completed. */
async function crawl(id, previous = null) {
  await ok("start_crawl", { projectId: id });
  for (let i = 0; i < 1440; i += 1) {
    const item = await listed(id);
    if (item?.lastScanStatus === "completed" && item.lastScanId !== previous) return item;
    if (["failed", "cancelled"].includes(item?.lastScanStatus)) assert.fail(`the crawl ended ${item.lastScanStatus}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  assert.fail("the crawl did not finish");
}

/** A page of the workspace with the fixture project active, at `size` in `language`. */
async function openWorkspace(hash, size, language) {
  const opened = await openPage(browser, `${core.servingUrl}#/projects`, { viewport: size, language });
  await opened.page.locator("[data-project-row]").first().waitFor();
  await opened.page.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), project.id);
  await opened.page.evaluate((target) => (window.location.hash = target), hash);
  await opened.page.reload();
  return opened;
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, ROUTES);
  browser = await launchBrowser();
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, retryAttempts: 0, respectRobotsTxt: false, useSitemap: false };
  ({ project } = await ok("create_project", { input: { name: "Readings", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings } }));
  const first = await crawl(project.id);
  // Two completed scans: the dashboard names the previous one.
  await crawl(project.id, first.lastScanId);
});

after(async () => {
  await browser?.close();
  core?.stop();
  site?.stop();
});

test("issues per URL on the projects list carry the interface language's decimal mark at every size", async () => {
  const item = await listed(project.id);
  const perUrl = Math.round((item.issuesCount / item.lastScanTotalCrawled) * 10) / 10;
  assert.notEqual(perUrl, Math.round(perUrl), `the fixture gives a whole ${perUrl} issues per URL`);
  for (const language of LANGUAGES) {
    const expected = `${String(perUrl).replace(".", language === "en" ? "." : ",")} / URL`;
    for (const size of SIZES) {
      const { context, page: tab, violations } = await openWorkspace("#/projects", size, language);
      try {
        const cell = tab.locator(`[data-project-row="${project.id}"] [data-per-url]`);
        await cell.waitFor();
        assert.equal((await cell.textContent()).trim(), expected, `${language} at ${size.width} px`);
        if (language === "en") {
          // The dashboard's issue density, which writes a point, reads the same in English.
          await tab.evaluate(() => (window.location.hash = "#/dashboard"));
          const density = tab.getByTestId("dashboard-card").filter({ hasText: "Issue density" });
          await density.waitFor();
          assert.match(await density.textContent(), new RegExp(`${String(perUrl).replace(".", "\\.")}/ URL`));
        }
        assert.deepEqual(violations, []);
      } finally {
        await context.close();
      }
    }
  }
});

test("the dashboard shows the latest and the previous scan's dates whole at every size", async () => {
  for (const language of LANGUAGES) {
    const [latest, previous] = language === "en" ? ["Latest scan", "Previous scan: "] : ["Последний скан", "Предыдущий скан: "];
    for (const size of SIZES) {
      const { context, page: tab, violations } = await openWorkspace("#/dashboard", size, language);
      try {
        const tile = tab.getByTestId("dashboard-hero-tile").filter({ hasText: latest });
        await tile.filter({ hasText: previous }).waitFor();
        await tab.waitForLoadState("networkidle");
        await shot(tab, `readings-dashboard-${language}-${size.width}`);
        const cut = await tile.evaluate((element) => {
          const box = element.getBoundingClientRect();
          return [...element.querySelectorAll("*")]
            .filter((child) => {
              const own = child.getBoundingClientRect();
              return child.scrollWidth > child.clientWidth + 1 || own.right > box.right + 1 || own.left < box.left - 1;
            })
            .map((child) => `${child.textContent} (${child.scrollWidth} in ${child.clientWidth})`);
        });
        assert.deepEqual(cut, [], `${language} at ${size.width} px`);
        const text = await tile.textContent();
        assert.ok(/\d{4}/.test(text.slice(0, text.indexOf(previous))), `the latest scan's date: ${text}`);
        assert.ok(/\d{4}/.test(text.slice(text.indexOf(previous))), `the previous scan's date: ${text}`);
        assert.deepEqual(violations, []);
      } finally {
        await context.close();
      }
    }
  }
});

test("URL details: a JSON-LD block that fails to parse shows as present with its error in words", async () => {
  const words = {
    en: { tab: "Structured data", present: "Present, blocks not parsed: 1", at: /Syntax error at line \d+, column \d+/ },
    ru: { tab: "Структурированные данные", present: "Есть, не разобрано блоков: 1", at: /Синтаксическая ошибка: строка \d+, столбец \d+/ },
  };
  for (const language of LANGUAGES) {
    for (const size of SIZES) {
      const { context, page: tab, violations } = await openWorkspace("#/urls", size, language);
      try {
        await tab.locator("[data-row-index]").filter({ hasText: "/ld" }).locator("button[title]").first().click();
        const overlay = tab.getByTestId("url-details-overlay");
        const structured = overlay.getByRole("tab", { name: new RegExp(words[language].tab) });
        await structured.waitFor();
        await structured.click();
        const panel = overlay.getByRole("tabpanel");
        const summary = panel.locator("tr").filter({ hasText: "JSON-LD" }).first();
        await summary.waitFor();
        assert.ok((await summary.textContent()).includes(words[language].present), await summary.textContent());
        const item = panel.locator("[data-dom-item='jsonld_error']");
        assert.match(await item.textContent(), words[language].at);
        const text = await panel.textContent();
        assert.ok(!text.includes("blockIndex") && !text.includes('"status"'), `a raw report is shown: ${text}`);
        await shot(tab, `readings-structured-data-${language}-${size.width}`);
        assert.deepEqual(violations, []);
      } finally {
        await context.close();
      }
    }
  }
});

/** The header row of an XLSX file's first sheet, read by openpyxl. */
function xlsxHeader(path) {
  const script = "import openpyxl, sys\nsheet = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]\n" +
    "print('\\t'.join('' if c.value is None else str(c.value) for c in next(sheet.iter_rows(max_row=1))))";
  return execFileSync("/usr/bin/python3", ["-W", "ignore", "-c", script, path], { encoding: "utf8" }).trimEnd().split("\t");
}

test("a data export's column headers follow the interface language after a client report in the other", async () => {
  for (const language of LANGUAGES) {
    const other = language === "en" ? "ru" : "en";
    // A client report in the other language, remembered as the builder's last choice.
    await ok("create_export", { request: { projectId: project.id, mode: "report", format: "html", outputs: ["html"], resources: ["urls"], sections: ["cover"], locale: other } });
    await ok("save_report_preferences", { settings: { mode: "report", format: "html", outputs: ["html"], resources: ["urls"], sections: ["cover"], locale: other } });
    const headers = {};
    for (const [index, format] of ["csv", "xlsx"].entries()) {
      const size = SIZES[index + 1];
      const { context, page: tab, violations } = await openWorkspace("#/reports", size, language);
      try {
        await tab.getByTestId("report-builder").waitFor();
        await tab.getByRole("tab", { name: new RegExp(`^${language === "en" ? "Data export" : "Экспорт данных"}`) }).click();
        await tab.getByRole("button", { name: format.toUpperCase(), exact: true }).click();
        await tab.waitForFunction(() => !document.querySelector('[data-testid="export-button"]').disabled);
        await tab.getByTestId("export-button").click();
        const name = await tab.getByTestId("export-result-file").innerText();
        assert.match(name, new RegExp(`\\.${format}$`));
        const history = await ok("list_export_history", { projectId: project.id, limit: 1 });
        assert.equal(history.items[0].fileName, name);
        const path = history.items[0].filePath;
        headers[format] =
          format === "csv" ? readFileSync(path, "utf8").replace(/^\uFEFF/, "").split(/\r?\n/)[0].split(",") : xlsxHeader(path);
        assert.deepEqual(violations, []);
      } finally {
        await context.close();
      }
    }
    assert.ok(headers.csv.length > 1, JSON.stringify(headers));
    assert.deepEqual(headers.xlsx, headers.csv);
    if (language === "en") assert.ok(!headers.csv.some((cell) => CYRILLIC.test(cell)), `Russian headers in English: ${headers.csv}`);
    else assert.ok(headers.csv.some((cell) => CYRILLIC.test(cell)), `English headers in Russian: ${headers.csv}`);
  }
});
