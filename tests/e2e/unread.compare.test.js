// The health score and the comparison of two scans when pages could not be read, in a real
// browser against `veldcrawl --serve`: one project crawled twice on the same addresses, first with
// every page read, then with two pages whose parse helper ends on "fake-helper:crash" (see
// harness.js). The dashboard shows the score, says beside it that the two pages are not in it,
// says in the comparison that only the server's answer was compared for them, and beside the
// score's change that they are not in it, in English and in Russian. Screenshots go to
// build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "unread-compare.localhost";
const UNREAD = ["/c", "/d"];

// Pages with few issues, so that the score of the read ones lies between 0 and 100, where a score
// shown for a scan without one could not pass for it.
const html = (target, title, body) =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title} of the comparison fixture</title>` +
  `<meta name="viewport" content="width=device-width, initial-scale=1"><link rel="canonical" href="${target}">` +
  `<meta name="description" content="${title}: a page of the small fixture site that two scans of one project compare, read or not.">` +
  `<meta property="og:title" content="${title}"><meta property="og:description" content="${title} of the fixture."><meta name="twitter:card" content="summary">` +
  `</head><body><h1>${title}</h1><p>${"Plain words of a page that two scans compare. ".repeat(20)}</p>${body}</body></html>`;

// Home links to four pages; on the second visit two of them cannot be read.
const routes = (unreadable) => [
  { host: HOST, target: "/", body: html("/", "Home", ["/a", "/b", ...UNREAD].map((href) => `<a href="${href}">Go ${href}</a>`).join(" ")) },
  ...["/a", "/b", ...UNREAD].map((target) => ({
    host: HOST,
    target,
    body: html(target, `Page ${target}`, unreadable && UNREAD.includes(target) ? "<p>fake-helper:crash</p>" : '<a href="/">Home</a>'),
  })),
];

let core;
let site;
let browser;
let projectId;
let firstSummary;
let summary;
let score;

const shot = (tab, name) => tab.screenshot({ path: join(screenshots, `${name}.png`) });

const ok = (name, args) => core.ok(name, args);

/** Crawls the project once more and answers the new scan's summary once the crawl has ended. */
async function crawl() {
  const { item, summary: latest } = await core.crawlToEnd(projectId);
  assert.equal(item.lastScanStatus, "completed");
  return latest;
}

const unreadTotal = (reply) => (reply.unreadPages ?? []).reduce((sum, entry) => sum + entry.count, 0);

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program, { unreadablePages: true });
  site = await startSite(siteProgram, routes(false));
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, respectRobotsTxt: false, useSitemap: false };
  const created = await ok("create_project", { input: { name: "Unread comparison", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings } });
  projectId = created.project.id;
  firstSummary = await crawl();
  // The second visit serves the same addresses, two of them with pages that cannot be read.
  const port = site.port;
  await site.stop();
  site = await startSite(siteProgram, routes(true), { port });
  summary = await crawl();
  score = (await ok("get_project", { projectId })).project.healthScore;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  await site?.stop();
});

test("the core counts the two unread pages of the second scan, leaves them out of the comparison and still scores the scan", () => {
  assert.equal(unreadTotal(firstSummary), 0);
  assert.equal(firstSummary.scanComparison, null);
  assert.equal(unreadTotal(summary), 2);
  assert.equal(summary.totalCrawled, 5);
  assert.equal(summary.scanComparison?.previousScanId, firstSummary.id);
  assert.equal(summary.scanComparison.unreadUrlsLeftOut, 2);
  assert.ok(Number.isInteger(score) && score > 0 && score < 100, `the score of the read pages: ${score}`);
  assert.equal(summary.scanTrend?.currentHealthScore, score);
  assert.equal(summary.scanTrend.unreadUrlsLeftOut, 2);
  assert.ok(Number.isInteger(summary.scanTrend.healthScoreDelta), `the change over the pages both read: ${summary.scanTrend.healthScoreDelta}`);
});

const TEXTS = {
  en: {
    score: "2 pages that could not be read are not in the score",
    comparison: "2 pages could not be fetched or read in this scan or the one before, so only what their request gave (status, headers, redirects, an error) is compared for them",
    change: "2 pages that could not be read in this scan or the one before are not in the change",
  },
  ru: {
    score: "Страницы, которые не удалось прочитать, не учтены в оценке: 2",
    comparison: "Страницы, которые не удалось загрузить или прочитать в этом или предыдущем сканировании, сравнивались только по результату запроса (код, заголовки, переадресация, ошибка): 2",
    change: "Страницы, которые не удалось прочитать в этом или предыдущем сканировании, не учтены в изменении: 2",
  },
};

for (const [language, text] of Object.entries(TEXTS)) {
  test(`in ${language} the dashboard shows the score, that the two unread pages are not in it nor in its change, and that only their fetch was compared`, async () => {
    const { context, page: tab, violations } = await openPage(browser, `${core.servingUrl}#/dashboard`, { language, viewport: { width: 1440, height: 900 } });
    try {
      await tab.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projectId);
      await tab.reload();
      const notice = tab.getByTestId("comparison-unread");
      await notice.waitFor();
      assert.equal((await notice.innerText()).trim(), text.comparison);
      // The headline figure and the scored card both show the score and the note beside it.
      for (const place of ["dashboard-hero-tile", "dashboard-card"]) {
        const health = tab.locator(`[data-testid="${place}"][data-figure="health"]`);
        assert.equal((await health.locator("[data-figure-value]").innerText()).trim(), String(score), place);
        assert.equal((await health.getByTestId("unread-score-note").innerText()).trim(), text.score, place);
      }
      assert.equal(await tab.getByTestId("unread-score-note").count(), 2);
      // Beside the score's change, on the scored card and in the comparison's Health trend tile.
      const changeNotes = tab.getByTestId("score-change-left-out");
      assert.equal(await changeNotes.count(), 2);
      for (const note of await changeNotes.all()) assert.equal((await note.innerText()).trim(), text.change);
      await shot(tab, `unread-compare-dashboard-${language}`);
      assert.deepEqual(violations, []);
    } finally {
      await context.close();
    }
  });
}
