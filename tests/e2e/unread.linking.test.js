// The internal-linking view of a real crawl in which two pages could not be read (their parse
// helper ends on "fake-helper:crash", see harness.js): the linking summary leaves them out and
// counts them, its header says so and that PageRank is computed without their links, and the
// section of the unread pages says how many of its pages were left out, in both languages. A crawl whose
// pages were all read shows none of these notices.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, openPage, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "unread-linking.localhost";
const READ_HOST = "read-linking.localhost";

const html = (title, body) =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head><body><main>${body}</main></body></html>`;

// Home links to two read pages that link back and to a read folder page, which links to two
// pages that cannot be read: without their links known, they would be counted as dead ends.
const routes = (host, unreadable) => [
  { host, target: "/", body: html("Home", '<h1>Home</h1><a href="/a">A</a> <a href="/b">B</a> <a href="/docs/">Docs</a>') },
  { host, target: "/a", body: html("Page A", '<h1>A</h1><a href="/">Home</a> <a href="/b">B</a>') },
  { host, target: "/b", body: html("Page B", '<h1>B</h1><a href="/">Home</a> <a href="/a">A</a>') },
  { host, target: "/docs/", body: html("Docs", '<h1>Docs</h1><a href="/">Home</a> <a href="/docs/c">C</a> <a href="/docs/d">D</a>') },
  ...["/docs/c", "/docs/d"].map((target) => ({
    host,
    target,
    body: html(`Page ${target}`, unreadable ? "<p>fake-helper:crash</p>" : '<p>Read.</p><a href="/">Home</a>'),
  })),
];

let core;
let site;
let browser;
let projectId;
let readProjectId;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const ok = (name, args) => core.ok(name, args);

async function crawl(name, host) {
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, respectRobotsTxt: false, useSitemap: false };
  const created = await ok("create_project", { input: { name, startUrl: `http://${host}:${site.port}/`, tags: [], settings } });
  const { item } = await core.crawlToEnd(created.project.id);
  assert.equal(item.lastScanStatus, "completed");
  return created.project.id;
}

async function openStructure(language, project) {
  const opened = await openPage(browser, `${core.servingUrl}#/structure`, { language, viewport: { width: 1440, height: 900 } });
  await opened.context.addInitScript((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), project);
  await opened.page.reload();
  await opened.page.getByTestId("structure-tiles").waitFor();
  return opened;
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program, { unreadablePages: true });
  site = await startSite(siteProgram, [...routes(HOST, true), ...routes(READ_HOST, false)]);
  projectId = await crawl("Unread linking", HOST);
  readProjectId = await crawl("Read linking", READ_HOST);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  site?.stop();
});

test("the linking summary leaves the unread pages out, counts them and finds no dead end among them", async () => {
  const summary = await ok("get_internal_linking_summary", { projectId });
  assert.equal(summary.unreadPages, 2);
  assert.equal(summary.eligiblePages, 4);
  assert.equal(summary.deadEndPages, 0);
  const read = await ok("get_internal_linking_summary", { projectId: readProjectId });
  assert.equal(read.unreadPages, 0);
  assert.equal(read.eligiblePages, 6);
});

const TEXTS = {
  en: {
    pages: "Pages that could not be read: 2. Their links are unknown, so these pages are left out of the linking figures.",
    pagerank: "PageRank is computed without the links on the pages that could not be read.",
    section: "Not read, left out: 2",
  },
  ru: {
    pages: "Страницы, которые не удалось прочитать: 2. Их ссылки неизвестны, поэтому эти страницы не учтены в показателях перелинковки.",
    pagerank: "PageRank рассчитан без ссылок со страниц, которые не удалось прочитать.",
    section: "Не прочитаны и не учтены: 2",
  },
};

for (const language of ["en", "ru"]) {
  test(`the linking header says how many pages were left out and that PageRank lacks their links (${language})`, async () => {
    const { context, page: tab } = await openStructure(language, projectId);
    try {
      assert.equal((await tab.getByTestId("linking-unread-pages").innerText()).trim(), TEXTS[language].pages);
      assert.equal((await tab.getByTestId("linking-unread-pagerank").innerText()).trim(), TEXTS[language].pagerank);
      const docs = tab.locator('[data-section-key="/docs/"] [data-testid="section-unread"]');
      await docs.waitFor();
      assert.equal((await docs.innerText()).trim(), TEXTS[language].section);
    } finally {
      await context.close();
    }
  });
}

test("a scan whose pages were all read shows no unread notice", async () => {
  const { context, page: tab, ipcCalls } = await openStructure("en", readProjectId);
  try {
    await tab.locator('[data-section-key="/docs/"]').waitFor();
    // The header and the sections are drawn from their replies: both have answered by now.
    for (const name of ["get_internal_linking_summary", "list_internal_linking_sections"]) {
      for (let tries = 0; tries < 2400 && !ipcCalls.some((call) => call.name === name); tries += 1) await sleep(50);
      assert.ok(ipcCalls.some((call) => call.name === name), `${name} was called`);
    }
    // The row's figures are drawn once the sections' reply is in.
    await tab.locator('[data-section-key="/docs/"] td').nth(2).getByText("3", { exact: true }).waitFor();
    assert.equal(await tab.getByTestId("linking-unread").count(), 0);
    assert.equal(await tab.getByTestId("section-unread").count(), 0);
  } finally {
    await context.close();
  }
});
