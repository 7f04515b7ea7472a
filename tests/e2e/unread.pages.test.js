// A page whose HTML could not be read, in a real browser against `veldcrawl --serve`: one crawl of
// a small fixture site whose page "/unread" makes its parse helper crash (the build's fake helper,
// see harness.js). The URL explorer shows that page's indexability as unknown, and its details
// overlay says "Not read" with the reason in place of the fields its HTML would have given, in
// English and in Russian; the page beside it, read, shows its own values. No filter on what a parse
// finds lists it but the content filter's "not read", and the dashboard's indexability bar draws it
// as its unknown part. Screenshots go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const shot = (page, name) => page.screenshot({ path: join(screenshots, `${name}.png`) });
const HOST = "unread.localhost";

const page = (title, body = "") =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head>` +
  `<body><h1>${title}</h1><p>${"Plain words of a fixture page. ".repeat(20)}</p>${body}</body></html>`;
const ROUTES = [
  { host: HOST, target: "/", body: page("Unread home", '<a href="/unread">unread</a> <a href="/read">read</a>') },
  { host: HOST, target: "/unread", body: page("Never seen", "<p>fake-helper:crash</p>") },
  { host: HOST, target: "/read", body: page("Read page") },
];

let core;
let site;
let browser;
let projectId;
let scanId;

const ok = (name, args) => core.ok(name, args);

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program, { unreadablePages: true });
  site = await startSite(siteProgram, ROUTES);
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, useSitemap: false };
  const created = await ok("create_project", {
    input: { name: "Unread fixture", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings },
  });
  projectId = created.project.id;
  const { item, summary } = await core.crawlToEnd(projectId);
  assert.equal(item.lastScanStatus, "completed");
  scanId = summary.id;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  await site?.stop();
});

const address = (path) => `http://${HOST}:${site.port}${path}`;

test("the core lists the unread page under the unknown status and nowhere else", async () => {
  const listed = async (query) => (await ok("list_scan_urls", { query: { scanId, limit: 50, offset: 0, ...query } })).items.map((row) => row.normalizedUrl);
  assert.deepEqual(await listed({ indexabilityStatus: "unknown" }), [address("/unread")]);
  assert.deepEqual((await listed({ indexabilityStatus: "indexable" })).sort(), [address("/"), address("/read")]);
  assert.deepEqual(await listed({ smartViewId: "non_indexable" }), []);
  assert.deepEqual(await listed({ smartViewId: "thin_content", indexabilityStatus: "unknown" }), []);
});

test("the core's filters on what a parse finds leave the unread page out, and its figures count it apart", async () => {
  const listed = async (query) =>
    (await ok("list_scan_urls", { query: { scanId, limit: 50, offset: 0, ...query } })).items.map((row) => row.normalizedUrl).sort();
  const read = [address("/"), address("/read")];
  // The read pages hold some 120 words and no resources; "/read" links nowhere.
  assert.deepEqual(await listed({ contentBucket: "thin" }), read);
  assert.deepEqual(await listed({ maxResourceTotalSize: 0 }), read);
  assert.deepEqual(await listed({ maxOutlinksCount: 0 }), [address("/read")]);
  assert.deepEqual(await listed({ indexable: false }), []);
  assert.deepEqual(await listed({ contentBucket: "not_read" }), [address("/unread")]);
  assert.deepEqual(await listed({ resourceBucket: "not_read", statusCode: 200 }), [address("/unread")]);
  const summary = await ok("get_scan_summary", { projectId });
  const states = summary.indexabilityStatusDistribution;
  assert.deepEqual(states, { indexable: 2, noindex: 0, canonicalized: 0, redirected: 0, redirectLoop: 0, total: 3, unknown: 1 });
  assert.deepEqual(summary.indexabilityDistribution, { indexable: 2, nonIndexable: 0 });
  const own = summary.segments.find((segment) => segment.segment === "/unread/");
  assert.equal(own.unreadUrls, 1);
  assert.equal(own.indexableUrls, 0);
  const segments = await ok("list_url_segments", { projectId });
  const listedSegment = segments.find((segment) => segment.segment === "/unread/");
  assert.equal(listedSegment.unreadUrls, 1);
  assert.equal(listedSegment.nonIndexableUrls, 0);
  assert.equal(listedSegment.avgResourceSize, null);
  // The export's non-indexable pages are the dashboard's: none.
  const counts = await ok("preview_report_export_filters", { projectId, filters: { indexability: "nonIndexable" } });
  assert.equal(counts.urlsCount, summary.indexabilityDistribution.nonIndexable);
});

const FIGURES = {
  en: { filters: "Filters", content: "Page content", notRead: "Page not read", chip: "Content: page not read", unknown: "Unknown (not read)" },
  ru: { filters: "Фильтры", content: "Контент страницы", notRead: "Страница не прочитана", chip: "Контент: страница не прочитана", unknown: "Неизвестно (не прочитаны)" },
};

for (const [language, text] of Object.entries(FIGURES)) {
  test(`in ${language} the dashboard's indexability bar has the unread page's part and the explorer's content filter lists it as not read`, async () => {
    const { context, page: tab, violations } = await openPage(browser, `${core.servingUrl}#/dashboard`, { language, viewport: { width: 1440, height: 900 } });
    try {
      await tab.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projectId);
      await tab.reload();
      const legend = tab.locator('[data-legend="unknown"]');
      await legend.waitFor();
      assert.match(await legend.innerText(), new RegExp(text.unknown.replace(/[()]/g, "\\$&")));
      assert.equal((await legend.locator("[data-figure-value]").innerText()).trim(), "1");
      assert.equal(await tab.locator('[data-testid="indexability-bar"] [data-segment="unknown"]').count(), 1);
      await shot(tab, `unread-dashboard-${language}`);

      await tab.goto(`${core.servingUrl}#/urls`);
      await tab.getByRole("button", { name: address("/read"), exact: true }).waitFor();
      await tab.getByRole("button", { name: text.filters, exact: true }).click();
      await tab.getByRole("combobox", { name: text.content, exact: true }).click();
      await tab.getByRole("option", { name: text.notRead, exact: true }).click();
      await tab.locator('[data-chip="contentBucket"]', { hasText: text.chip }).waitFor();
      await tab.getByRole("button", { name: address("/read"), exact: true }).waitFor({ state: "detached" });
      const rows = tab.locator("tr[data-row-index]");
      assert.equal(await rows.count(), 1);
      assert.match(await rows.first().innerText(), new RegExp(address("/unread").replace(/[.]/g, "\\.")));
      await shot(tab, `unread-content-filter-${language}`);
      assert.deepEqual(violations, []);
    } finally {
      await context.close();
    }
  });
}

const LANGUAGES = {
  en: { unknown: "Unknown (not read)", notRead: "Not read: Pages that could not be parsed", words: "Words" },
  ru: { unknown: "Неизвестно (страница не прочитана)", notRead: "Не прочитана: Страницы, которые не удалось разобрать", words: "Слова" },
};

for (const [language, text] of Object.entries(LANGUAGES)) {
  test(`in ${language} the explorer shows the unread page's indexability as unknown and its details say it was not read`, async () => {
    const { context, page: tab, violations } = await openPage(browser, `${core.servingUrl}#/urls`, { language, viewport: { width: 1920, height: 1080 } });
    try {
      // The indexation columns, where the indexability status stands third.
      await tab.evaluate((id) => {
        localStorage.setItem("marrowfieldActiveProjectId:v1", id);
        localStorage.setItem(`marrowfieldUrlOverviewPreferences:v1:${id}`, JSON.stringify({ columnPresetId: "indexation", columnPresetSchemaVersion: 2 }));
      }, projectId);
      await tab.reload();
      const row = tab.locator("tr[data-row-index]").filter({ has: tab.getByRole("button", { name: address("/unread"), exact: true }) });
      await row.waitFor();
      assert.match(await row.innerText(), new RegExp(text.unknown.replace(/[()]/g, "\\$&")));
      const readRow = tab.locator("tr[data-row-index]").filter({ has: tab.getByRole("button", { name: address("/read"), exact: true }) });
      assert.doesNotMatch(await readRow.innerText(), new RegExp(text.unknown.replace(/[()]/g, "\\$&")));
      await shot(tab, `unread-explorer-${language}`);

      await row.getByRole("button", { name: address("/unread"), exact: true }).click();
      const overlay = tab.getByTestId("url-details-overlay");
      const notice = overlay.getByTestId("url-not-read");
      await notice.waitFor();
      assert.equal((await notice.innerText()).trim(), text.notRead);
      assert.equal((await overlay.getByRole("heading", { level: 2 }).first().innerText()).trim(), text.notRead);
      await overlay.getByText(text.unknown, { exact: true }).first().waitFor();
      const words = overlay.locator("dt", { hasText: new RegExp(`^${text.words}$`) }).locator("xpath=following-sibling::dd[1]");
      assert.equal((await words.innerText()).trim(), text.notRead);
      // The fetch's facts still show: its status.
      await overlay.getByText("200", { exact: true }).first().waitFor();
      await shot(tab, `unread-details-${language}`);
      await tab.keyboard.press("Escape");
      await overlay.waitFor({ state: "detached" });

      // The page beside it, read, shows its own title and no notice.
      await readRow.getByRole("button", { name: address("/read"), exact: true }).click();
      await overlay.getByRole("heading", { name: "Read page" }).first().waitFor();
      assert.equal(await overlay.getByTestId("url-not-read").count(), 0);
      assert.deepEqual(violations, []);
    } finally {
      await context.close();
    }
  });
}
