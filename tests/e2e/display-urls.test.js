// URLs shown as people read them, in a real browser against `veldcrawl --serve` and a crawl of the
// fixture site tests/fixtures/site_server/non_latin_paths.json: a catalogue under a Cyrillic path
// (/каталог/, with a page whose path holds an escaped "%"), a page under a Japanese path, one under
// a Greek path and one whose path holds a full-width solidus, which stays escaped (read as letters
// it would pass for a folder). In
// both languages at 1024 and 1920 px, the explorer, the issues table and the structure tree show
// the paths in letters, with the stored (percent-encoded) form as the tooltip and never as the
// text; a "%25" stays as it is. Copying a URL from the explorer gives the stored form, and the URL
// details show both. Screenshots go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test display-urls.test.js
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, screenshots, startSite, startVeldcrawl, openWorkspacePage } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const here = dirname(fileURLToPath(import.meta.url));
const SITE = JSON.parse(readFileSync(join(here, "..", "fixtures", "site_server", "non_latin_paths.json"), "utf8"));
const HOST = "letters.localhost";

// Each page's path as stored (the WHATWG URL parser's percent-encoding) and as people read it.
const PATHS = [
  { stored: "/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/", shown: "/каталог/" },
  { stored: "/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/%D1%87%D0%B0%D0%B9", shown: "/каталог/чай" },
  { stored: "/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/50%25", shown: "/каталог/50%25" },
  { stored: "/%E6%97%A5%E6%9C%AC%E8%AA%9E/%E3%83%9A%E3%83%BC%E3%82%B8", shown: "/日本語/ページ" },
  {
    stored: "/%CE%B5%CE%B9%CE%B4%CE%AE%CF%83%CE%B5%CE%B9%CF%82/%CE%BC%CF%8C%CE%BD%CE%BF-%CE%BC%CE%AD%CF%83%CF%89",
    shown: "/ειδήσεις/μόνο-μέσω",
  },
  { stored: "/admin%EF%BC%8Flogin", shown: "/admin%EF%BC%8Flogin" },
];
const CYRILLIC = PATHS[0];
const JAPANESE = PATHS[3];
const GREEK = PATHS[4];
// The tree's sections: the folders of those pages.
const SECTIONS = [
  CYRILLIC,
  { stored: "/%E6%97%A5%E6%9C%AC%E8%AA%9E/", shown: "/日本語/" },
  { stored: "/%CE%B5%CE%B9%CE%B4%CE%AE%CF%83%CE%B5%CE%B9%CF%82/", shown: "/ειδήσεις/" },
];
// A percent-encoded UTF-8 byte of a Greek, Cyrillic or Japanese letter, as shown text must never hold.
const ENCODED_LETTER = /%(C[E-F]|D[0-1]|E[3-9])%/i;

let core;
let site;
let browser;
let projectId;
let origin;

const shot = (tab, name) => tab.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });

/** A page of the workspace at `hash` in `language`, `width` px wide, with the project active. */
async function openWorkspace(hash, language, width) {
  return openWorkspacePage(browser, core.servingUrl, projectId, hash, { language, viewport: { width, height: 900 } });
}

/** Runs `check` on the page at `hash`, then takes its screenshot as `name` and holds it free of policy violations and errors. */
async function onPage(hash, language, width, name, check) {
  const { context, page: tab, violations } = await openWorkspace(hash, language, width);
  try {
    await check(tab);
    await shot(tab, `display-urls-${name}-${language}-${width}`);
    assert.deepEqual(violations, []);
  } finally {
    await context.close();
  }
}

/** The element is drawn and starts inside the window's width. */
async function assertInView(locator, width, what) {
  await locator.waitFor();
  const box = await locator.boundingBox();
  assert.ok(box && box.width > 0 && box.x >= 0 && box.x < width, `${what} is not in view: ${JSON.stringify(box)}`);
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, SITE.routes);
  origin = `http://${HOST}:${site.port}`;
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, useSitemap: false };
  const created = await core.ok("create_project", { input: { name: "Letters", startUrl: `${origin}/`, tags: [], settings } });
  projectId = created.project.id;
  const { item, summary } = await core.crawlToEnd(projectId);
  assert.equal(item.lastScanStatus, "completed");
  // The crawl stored every page under its percent-encoded path.
  const query = { scanId: summary.id, limit: 50, offset: 0, sortBy: "url", sortDirection: "asc" };
  const stored = (await core.ok("list_scan_urls", { query })).items.map((row) => row.normalizedUrl || row.url).sort();
  assert.deepEqual(stored, [`${origin}/`, ...PATHS.map((path) => origin + path.stored)].sort());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  await site?.stop();
});

for (const language of ["en", "ru"]) {
  for (const width of [1024, 1920]) {
    test(`${language} at ${width} px: the explorer, the issues and the structure show Cyrillic, Japanese and Greek paths in letters, a full-width solidus escaped`, async () => {
      // The explorer: every row's URL button reads in letters, its tooltip is the stored URL.
      await onPage("#/urls", language, width, "explorer", async (tab) => {
        await tab.locator("tr[data-row-index]").nth(PATHS.length).waitFor();
        for (const path of PATHS) {
          const button = tab.getByRole("button", { name: origin + path.shown, exact: true });
          await assertInView(button, width, `the explorer's ${path.shown}`);
          assert.equal(await button.getAttribute("title"), origin + path.stored);
        }
        assert.doesNotMatch(await tab.getByTestId("url-table-scroll").innerText(), ENCODED_LETTER);
      });
      // The issues table: the pages' issues name their URLs in letters.
      await onPage("#/issues", language, width, "issues", async (tab) => {
        for (const path of [CYRILLIC, JAPANESE]) {
          const button = tab.locator("button[data-opens-issue]", { hasText: origin + path.shown }).first();
          await assertInView(button, width, `the issues' ${path.shown}`);
          assert.equal(await button.innerText(), origin + path.shown);
          assert.equal(await button.getAttribute("title"), origin + path.stored);
        }
        assert.doesNotMatch(await tab.locator("tbody").first().innerText(), ENCODED_LETTER);
      });
      // The structure tree: the folders in letters.
      await onPage("#/structure", language, width, "structure", async (tab) => {
        for (const section of SECTIONS) {
          const label = tab.locator(`[data-node-key="${section.stored}"]`).getByText(section.shown, { exact: true });
          await assertInView(label, width, `the tree's ${section.shown}`);
          assert.equal(await label.getAttribute("title"), section.stored);
        }
        assert.doesNotMatch(await tab.getByTestId("url-tree").innerText(), ENCODED_LETTER);
      });
    });
  }
}

test("copying a URL from the explorer gives its stored form; the details show both forms", async () => {
  for (const language of ["en", "ru"]) {
    const { context, page: tab } = await openWorkspace("#/urls", language, 1024);
    try {
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: core.origin });
      await tab.locator("tr[data-row-index]").nth(PATHS.length).waitFor();
      const select = language === "en" ? "Select" : "Выбрать";
      for (const path of [CYRILLIC, JAPANESE]) {
        await tab.getByRole("checkbox", { name: `${select} ${origin}${path.shown}`, exact: true }).click();
      }
      await tab.getByRole("button", { name: language === "en" ? "Copy selected page URLs" : "Скопировать URL выбранных страниц" }).click();
      // The page says so once the clipboard holds the text.
      await tab.getByText(language === "en" ? "URLs copied" : "URL скопированы", { exact: true }).waitFor();
      const copied = await tab.evaluate(() => navigator.clipboard.readText());
      assert.deepEqual(copied.split("\n").sort(), [origin + CYRILLIC.stored, origin + JAPANESE.stored].sort());

      await tab.getByRole("button", { name: origin + JAPANESE.shown, exact: true }).click();
      const address = tab.getByTestId("details-address");
      await address.getByText(origin + JAPANESE.shown, { exact: true }).waitFor();
      const stored = language === "en" ? "Stored as" : "Хранится как";
      await address.getByText(`${stored}: ${origin}${JAPANESE.stored}`, { exact: true }).waitFor();
      await shot(tab, `display-urls-details-${language}`);
    } finally {
      await context.close();
    }
  }
});

test("a search typed in letters finds the pages whose stored paths hold them escaped", async () => {
  const searches = [
    { language: "en", text: "μόνο-μέσω", found: [GREEK] },
    { language: "ru", text: "каталог", found: PATHS.slice(0, 3) },
  ];
  for (const { language, text, found } of searches) {
    await onPage("#/urls", language, 1024, `search-${language}`, async (tab) => {
      await tab.locator("tr[data-row-index]").nth(PATHS.length).waitFor();
      await tab.getByRole("searchbox").fill(text);
      await tab.waitForFunction(
        (count) => document.querySelectorAll("tr[data-row-index]").length === count,
        found.length,
      );
      for (const path of found) {
        await tab.getByRole("button", { name: origin + path.shown, exact: true }).waitFor();
      }
    });
  }
});

test("the client report names the Greek page in letters", async () => {
  for (const locale of ["en", "ru"]) {
    const request = { projectId, mode: "report", format: "html", outputs: ["html"], resources: ["urls"], sections: ["cover", "issues"], locale };
    await core.ok("create_export", { request });
    const history = await core.ok("list_export_history", { projectId, limit: 1 });
    const html = readFileSync(history.items[0].filePath, "utf8");
    // The Greek page alone has no title: its finding lists it as the example.
    assert.ok(html.includes(origin + GREEK.shown), `the ${locale} report lacks ${GREEK.shown}`);
    assert.doesNotMatch(html, ENCODED_LETTER);
  }
});
