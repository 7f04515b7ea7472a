// URLs shown as people read them, in a real browser against `veldcrawl --serve` and a crawl of the
// fixture site tests/fixtures/site_server/non_latin_paths.json: a catalogue under a Cyrillic path
// (/каталог/, with a page whose path holds an escaped "%"), a page under a Japanese path, one under
// a Greek path, one whose path holds a full-width solidus, which stays escaped (read as letters
// it would pass for a folder), one under a folder of two one-dot leaders, which stay escaped (read
// as letters they would pass for ".."), and one under Hebrew folders, drawn with each segment
// isolated so that they read in their order from left to right. In
// both languages at 1024 and 1920 px, the explorer, the issues table and the structure tree show
// the paths in letters, with the stored (percent-encoded) form as the tooltip and never as the
// text; a "%25" stays as it is. Copying a URL from the explorer gives the stored form, and the URL
// details show both. The explorer and the client report draw the leader path escaped and the
// Hebrew folders in order (each segment a <bdi> inside a left-to-right span, measured where the
// browser lays them out, beside the same text drawn plain, which the browser reverses); selected,
// the drawn URL is its readable text with no bidirectional control. Screenshots go to
// build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test display-urls.test.js
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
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
  // Two one-dot leaders (U+2024) stay escaped: drawn as letters they would read as "/a/../admin".
  { stored: "/a/%E2%80%A4%E2%80%A4/admin", shown: "/a/%E2%80%A4%E2%80%A4/admin" },
  { stored: "/%D7%90%D7%91/123/%D7%92", shown: "/אב/123/ג" },
];
const CYRILLIC = PATHS[0];
const JAPANESE = PATHS[3];
const GREEK = PATHS[4];
const LEADERS = PATHS[6];
const HEBREW = PATHS[7];
// The Hebrew path's folders, in the order they must read from left to right.
const HEBREW_FOLDERS = ["אב", "123", "ג"];
// Bidirectional controls and marks, which no drawn or copied URL may hold.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;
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
async function openWorkspace(hash, language, width, deviceScaleFactor = 1) {
  return openWorkspacePage(browser, core.servingUrl, projectId, hash, { language, viewport: { width, height: 900 }, deviceScaleFactor });
}

/** Runs `check` on the page at `hash`, then takes its screenshot as `name` and holds it free of policy violations and errors. */
async function onPage(hash, language, width, name, check, deviceScaleFactor = 1) {
  const { context, page: tab, violations } = await openWorkspace(hash, language, width, deviceScaleFactor);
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
          // The folder's label: the stored key as its tooltip, drawn as people read it.
          const label = tab.locator(`[data-node-key="${section.stored}"] [title="${section.stored}"]`);
          await assertInView(label, width, `the tree's ${section.shown}`);
          assert.equal(await label.innerText(), section.shown);
        }
        assert.doesNotMatch(await tab.getByTestId("url-tree").innerText(), ENCODED_LETTER);
      });
    });
  }
}

/**
 * Where the browser lays out the Hebrew folders of a drawn URL: the left edge of each folder's
 * <bdi>, and of the same folders in a copy of the URL's text drawn plain (one text, no isolates)
 * in a left-to-right span put beside it for the comparison and taken away after.
 */
async function folderEdges(drawing) {
  return drawing.evaluate((element, folders) => {
    const isolates = Array.from(element.querySelectorAll("bdi"));
    const drawn = folders.map((folder) => isolates.find((bdi) => bdi.textContent === folder)?.getBoundingClientRect().left ?? null);
    const plain = document.createElement("span");
    plain.dir = "ltr";
    plain.textContent = element.textContent;
    element.parentElement.append(plain);
    const text = plain.firstChild;
    const path = text.data.indexOf("/" + folders[0] + "/");
    const edges = folders.map((folder) => {
      const range = document.createRange();
      const at = text.data.indexOf(folder, path);
      range.setStart(text, at);
      range.setEnd(text, at + folder.length);
      return range.getBoundingClientRect().left;
    });
    plain.remove();
    return { drawn, plain: edges, isolation: { dir: element.getAttribute("dir"), segments: isolates.map((bdi) => bdi.textContent) } };
  }, HEBREW_FOLDERS);
}

/** The text a reader selects from the element, as the browser gives it. */
const selectedText = (locator) =>
  locator.evaluate((element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    const text = selection.toString();
    selection.removeAllRanges();
    return text;
  });

/** The Hebrew URL drawn in order: its folders isolated, left to right, where plain text would put them right to left. */
function assertFoldersInOrder(edges, what) {
  assert.equal(edges.isolation.dir, "ltr", `${what}: the drawing is no left-to-right span`);
  assert.deepEqual(edges.isolation.segments.slice(-3), HEBREW_FOLDERS, `${what}: the folders are not each isolated`);
  const [first, middle, last] = edges.drawn;
  assert.ok(first < middle && middle < last, `${what}: the folders are not drawn left to right: ${JSON.stringify(edges)}`);
  // The check can fail: the same text drawn plain runs the folders right to left.
  assert.ok(edges.plain[0] > edges.plain[2], `${what}: plain text did not reverse the folders, so the check proves nothing: ${JSON.stringify(edges)}`);
}

test("the explorer draws the leader path escaped and the Hebrew folders in order, each segment isolated", async () => {
  for (const language of ["en", "ru"]) {
    await onPage("#/urls", language, 1024, "order", async (tab) => {
      await tab.locator("tr[data-row-index]").nth(PATHS.length).waitFor();
      const leaders = tab.getByRole("button", { name: origin + LEADERS.shown, exact: true });
      await assertInView(leaders, 1024, "the explorer's leader path");
      assert.equal(await leaders.innerText(), origin + LEADERS.shown);
      assert.doesNotMatch(await tab.getByTestId("url-table-scroll").innerText(), /\u2024/);
      assert.deepEqual(
        await leaders.locator("bdi").allInnerTexts(),
        ["letters", "localhost", String(site.port), "a", "%E2%80%A4%E2%80%A4", "admin"],
      );

      const hebrew = tab.getByRole("button", { name: origin + HEBREW.shown, exact: true });
      await assertInView(hebrew, 1024, "the explorer's Hebrew path");
      assert.equal(await hebrew.getAttribute("title"), origin + HEBREW.stored);
      assertFoldersInOrder(await folderEdges(hebrew.locator("[data-readable-url]")), `explorer (${language})`);
      const selected = await selectedText(hebrew);
      assert.equal(selected, origin + HEBREW.shown);
      assert.doesNotMatch(selected, BIDI_CONTROLS);

      await hebrew.screenshot({ path: join(screenshots, `display-urls-hebrew-url-${language}.png`) });
      await leaders.screenshot({ path: join(screenshots, `display-urls-leaders-url-${language}.png`) });
    }, 3);
  }
});

test("the client report draws the leader path escaped and the Hebrew folders in order, each segment isolated", async () => {
  const request = { projectId, mode: "report", format: "html", outputs: ["html"], resources: ["urls"], sections: ["cover", "issues"], locale: "en" };
  await core.ok("create_export", { request });
  const history = await core.ok("list_export_history", { projectId, limit: 1 });
  const file = history.items[0].filePath;
  const html = readFileSync(file, "utf8");
  assert.doesNotMatch(html, /\u2024/);
  assert.doesNotMatch(html, BIDI_CONTROLS);
  const context = await browser.newContext({ viewport: { width: 1024, height: 900 }, deviceScaleFactor: 2 });
  try {
    const tab = await context.newPage();
    await tab.goto(pathToFileURL(file).href);
    // The three pages without an h1 (the Greek, leader and Hebrew ones) are all examples of their finding.
    const finding = tab.locator("article.issue", { has: tab.locator("h3", { hasText: /^Missing H1$/ }) });
    assert.deepEqual((await finding.locator("ul.urls li").allInnerTexts()).sort(), [origin + GREEK.shown, origin + LEADERS.shown, origin + HEBREW.shown].sort());
    const leaders = finding.locator("ul.urls li", { hasText: origin + LEADERS.shown });
    assert.deepEqual(await leaders.locator("bdi").allInnerTexts(), ["letters", "localhost", String(site.port), "a", "%E2%80%A4%E2%80%A4", "admin"]);
    const hebrew = finding.locator("ul.urls li", { hasText: origin + HEBREW.shown });
    assertFoldersInOrder(await folderEdges(hebrew.locator("span[dir]")), "client report");
    assert.equal(await selectedText(hebrew), origin + HEBREW.shown);
    await finding.screenshot({ path: join(screenshots, "display-urls-client-report-examples.png") });
  } finally {
    await context.close();
  }
});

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
    // The Greek page alone has no title: its finding lists it as the example, in segments drawn
    // apart by markup that the page's text runs through.
    const text = html.replace(/<[^>]*>/g, "");
    assert.ok(text.includes(origin + GREEK.shown), `the ${locale} report lacks ${GREEK.shown}`);
    assert.doesNotMatch(html, ENCODED_LETTER);
  }
});
