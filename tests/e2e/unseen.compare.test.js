// A crawl cancelled half-way, compared with the full crawl before it, in a real browser against
// `veldcrawl --serve`: one project crawled in full, then again one page at a time and cancelled
// while the fifth page is held by the fixture site (released by the test once the cancel is in),
// then in full once more. The core resolves nothing of the pages the cancelled scan never reached
// and finds nothing new there the time after; the dashboard of the cancelled scan names its status
// beside the previous scan's date, says in the comparison that the pages one scan did not see and
// the findings of the whole crawl are left out, and that the report would cover only what the scan
// reached, in English and in Russian. Screenshots go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { request } from "node:http";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "unseen-compare.localhost";
const PAGES = ["/p1", "/p2", "/p3", "/p4", "/p5", "/p6", "/p7", "/p8"];
const HELD = "/p4";
const RELEASE = "/release";

const html = (title, body) =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title} of the cancelled-crawl fixture</title></head>` +
  `<body><h1>${title}</h1><p>The words of ${title}, a page of its own.</p>${body}</body></html>`;

// Home links to eight pages; the fifth page fetched waits, while the site is held, until the test
// asks for RELEASE.
const routes = (held) => [
  { host: HOST, target: "/", body: html("Home", PAGES.map((href) => `<a href="${href}">Go ${href}</a>`).join(" ")) },
  ...PAGES.map((target) => ({ host: HOST, target, body: html(`Page ${target}`, ""), ...(held && target === HELD ? { holdUntil: RELEASE } : {}) })),
  { host: HOST, target: RELEASE, body: html("Release", "") },
];

let core;
let site;
let browser;
let projectId;
let full;
let cancelled;

const ok = (name, args) => core.ok(name, args);

// Asks the fixture site for `target` of HOST, as a crawl would.
const ask = (target) =>
  new Promise((resolve, reject) => {
    const call = request({ host: "127.0.0.1", port: site.port, path: target, headers: { Host: `${HOST}:${site.port}` } }, (response) => {
      response.resume();
      response.on("end", resolve);
    });
    call.on("error", reject);
    call.end();
  });

// Polls until `done` holds for the project's summary (the crawl's own progress, not a clock).
async function summaryWhen(done, what) {
  const until = Date.now() + 240000;
  for (;;) {
    const summary = await ok("get_scan_summary", { projectId });
    if (done(summary)) return summary;
    if (Date.now() > until) throw new Error(`the summary never showed ${what}: ${JSON.stringify(summary)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, routes(false));
  const settings = { ...fixtureSettings(), concurrency: 1, requestDelayMs: 0, perHostDelayMs: 0, respectRobotsTxt: false, useSitemap: false };
  const created = await ok("create_project", { input: { name: "Cancelled comparison", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings } });
  projectId = created.project.id;
  full = (await core.crawlToEnd(projectId)).summary;

  // The second crawl: held at the fifth page, cancelled there, then released.
  const port = site.port;
  await site.stop();
  site = await startSite(siteProgram, routes(true), { port });
  await ok("start_crawl", { projectId });
  await summaryWhen((summary) => summary?.id !== full.id && summary.totalCrawled >= 4, "four pages stored");
  await ok("cancel_crawl", { projectId });
  await ask(RELEASE);
  // The command marks the scan cancelled at once; the crawl then stops at its next control check
  // and analyses what it stored, which the summary shows as analysed.
  cancelled = await summaryWhen((summary) => summary?.id !== full.id && summary.status === "cancelled" && summary.analysed === true, "the cancel");
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  await site?.stop();
});

test("the core resolves nothing of the pages the cancelled scan never reached", () => {
  assert.equal(full.totalCrawled, 9);
  assert.ok(cancelled.totalCrawled >= 4 && cancelled.totalCrawled < 9, `pages of the cancelled scan: ${cancelled.totalCrawled}`);
  assert.equal(cancelled.analysed, true);
  assert.equal(cancelled.scanComparison?.previousScanId, full.id);
  assert.equal(cancelled.scanComparison.resolvedIssues, 0);
  assert.equal(cancelled.scanComparison.newIssues, 0);
  assert.equal(cancelled.scanComparison.unseenUrlsLeftOut, 9 - cancelled.totalCrawled);
  assert.equal(cancelled.scanComparison.scanIncomplete, true);
});

const TEXTS = {
  en: {
    latest: "Cancelled · Previous scan: ",
    unseen: (count) => `${count} pages that one of the scans did not reach or had not analysed yet are left out of the comparison`,
    incomplete:
      "One of the scans did not complete: issues that depend on the whole crawl (duplicates, links, canonicals, resources) are not compared.",
    report: "The scan did not complete: the report covers only what it reached.",
  },
  ru: {
    latest: "Отменен · Предыдущий скан: ",
    unseen: (count) => `Страницы, до которых одно из сканирований не дошло или которые оно не успело проанализировать, не сравнивались: ${count}`,
    incomplete:
      "Одно из сканирований не завершено: проблемы, зависящие от всего обхода (дубли, ссылки, канонические адреса, ресурсы), не сравнивались.",
    report: "Сканирование не завершено: отчет охватит только то, до чего оно дошло.",
  },
};

for (const [language, text] of Object.entries(TEXTS)) {
  test(`in ${language} the dashboard of the cancelled scan names its status and says what was left out`, async () => {
    const { context, page: tab, violations } = await openPage(browser, `${core.servingUrl}#/dashboard`, { language, viewport: { width: 1440, height: 900 } });
    try {
      await tab.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projectId);
      await tab.reload();
      const unseen = tab.getByTestId("comparison-unseen");
      await unseen.waitFor();
      assert.equal((await unseen.innerText()).trim(), text.unseen(9 - cancelled.totalCrawled));
      assert.equal((await tab.getByTestId("comparison-incomplete").innerText()).trim(), text.incomplete);
      const latest = await tab.getByTestId("dashboard-hero-tile").nth(4).innerText();
      assert.ok(latest.includes(text.latest), latest);
      const report = await tab.locator('[data-focus="report"]').innerText();
      assert.ok(report.includes(text.report), report);
      await tab.screenshot({ path: join(screenshots, `unseen-compare-dashboard-${language}.png`) });
      assert.deepEqual(violations, []);
    } finally {
      await context.close();
    }
  });
}

test("the full crawl after the cancelled one finds nothing new on the pages the cancelled one never reached", async () => {
  const port = site.port;
  await site.stop();
  site = await startSite(siteProgram, routes(false), { port });
  const again = (await core.crawlToEnd(projectId)).summary;
  assert.equal(again.scanComparison?.previousScanId, cancelled.id);
  assert.equal(again.scanComparison.newIssues, 0);
  assert.equal(again.scanComparison.resolvedIssues, 0);
  assert.equal(again.scanComparison.unseenUrlsLeftOut, 9 - cancelled.totalCrawled);
  assert.equal(again.scanTrend.issueTotalDelta, 0);
});
