// A page whose HTML could not be read, in a real browser against `veldcrawl --serve`: one crawl of
// a small fixture site whose page "/unread" makes its parse helper crash (the build's fake helper,
// see harness.js). The URL explorer shows that page's indexability as unknown, and its details
// overlay says "Not read" with the reason in place of the fields its HTML would have given, in
// English and in Russian; the page beside it, read, shows its own values. Screenshots go to
// build/e2e-screenshots/.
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
