// One language on screen, in a real browser against `veldcrawl --serve` and one crawl of a small
// fixture site with a redirect chain, a robots.txt block, an unreachable link, an external link
// and an hreflang alternate without a return link. In Russian the dashboard, the project overview,
// the issues page with its drawer, the URL explorer with its details overlay and the resources page
// show none of the English texts that the core's values and type keys would bring; in English the
// issue subtitles read the dictionary and no label is Russian. Screenshots of every page in both
// languages at 1920 px go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "lang.localhost";

const page = (title, body, head = "") =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title>${head}</head>` +
  `<body><h1>${title}</h1><p>${"Plain words of a fixture page about languages. ".repeat(20)}</p>${body}</body></html>`;

const ROUTES = [
  {
    host: HOST,
    target: "/",
    body: page(
      "Languages fixture home",
      '<a href="/r1">Moved</a> <a href="/private/page">Private</a> <a href="/category/shoes">Shoes</a> ' +
        '<a href="/alt">Alternate</a> <a href="/broken">Broken</a> <a href="http://lang.localhost:1/down">Down</a> ' +
        '<a href="http://other.localhost:{port}/">Elsewhere</a>',
      '<link rel="stylesheet" href="/site.css">',
    ),
  },
  { host: HOST, target: "/robots.txt", contentType: "text/plain", body: "User-agent: *\nDisallow: /private\n" },
  { host: HOST, target: "/r1", redirect: "/r2" },
  { host: HOST, target: "/r2", redirect: "/r3" },
  { host: HOST, target: "/r3", body: page("End of the chain", '<a href="/">Home</a>') },
  { host: HOST, target: "/category/shoes", body: page("Shoes category", '<a href="/">Home</a>') },
  // An hreflang alternate that does not link back.
  { host: HOST, target: "/alt", body: page("Alternate page", '<a href="/de">Deutsch</a>', '<link rel="alternate" hreflang="de" href="/de">') },
  { host: HOST, target: "/de", body: page("Deutsche Seite", '<a href="/">Start</a>') },
  // Announced as chunked but sent whole: the transfer fails, and the page is a fetch error.
  { host: HOST, target: "/broken", headers: [["Transfer-Encoding", "chunked"]], body: "not a chunked body" },
  { host: HOST, target: "/site.css", contentType: "text/css", body: "body { margin: 0 }" },
];

// English that a Russian page must not show: type keys in words, the core's skip reasons and fact
// texts, raw enumeration values and template keys, and the English unit beside Russian ones.
const ENGLISH_IN_RUSSIAN = [
  /Http Page/,
  /Redirect Chain/,
  /Hreflang Missing Return Tag/,
  /Network Error/i,
  /External Host/i,
  /Robots Disallowed/i,
  /Canonical state/,
  /\bself (yes|no)\b/,
  /\bmissing (yes|no)\b/,
  /\bIndexable\s+(Yes|No)\b/,
  /\bdetect_only\b/,
  /\d{2}:\d{2}:\d{2}\.\d{4,}/,
  /\bms\b/,
];

let core;
let site;
let browser;
let projectId;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (tab, name) => tab.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });

async function ok(name, args) {
  const reply = await core.command(name, args);
  assert.ok("ok" in reply, `${name}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

async function waitForCrawl(id, timeoutMs = 240000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const list = await ok("list_projects", { query: { status: "all" } });
    const item = list.items.find((entry) => entry.id === id);
    if (["completed", "failed", "cancelled"].includes(item?.lastScanStatus)) return item;
    if (Date.now() > until) assert.fail(`the crawl of ${id} stayed ${item?.lastScanStatus}`);
    await sleep(500);
  }
}

/** A workspace page at `hash` in `language`, 1920 px wide, with the suite's project active. */
async function openWorkspace(hash, language) {
  const opened = await openPage(browser, `${core.servingUrl}#/projects`, { language, viewport: { width: 1920, height: 1080 } });
  await opened.page.evaluate(
    ([id]) => {
      localStorage.setItem("marrowfieldActiveProjectId:v1", id);
      // Every issue of the scan on one page, whatever its triage status.
      localStorage.setItem(`marrowfieldIssueTablePreferences:v1:${id}`, JSON.stringify({ query: { issueStatus: "all", limit: 100 } }));
    },
    [projectId],
  );
  await opened.page.evaluate((target) => (window.location.hash = target), hash);
  await opened.page.reload();
  return opened;
}

function assertRussianOnly(text, where) {
  for (const pattern of ENGLISH_IN_RUSSIAN) assert.doesNotMatch(text, pattern, `${where} shows ${pattern}`);
}

// The first row whose title (the first line of its title cell) is `title`.
const issueRow = (tab, title) =>
  tab.locator("tr[data-issue-id]").filter({ has: tab.locator('[data-cell="issueTitle"]', { hasText: new RegExp(`^${title}`) }) }).first();

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, ROUTES);
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, respectRobotsTxt: true, useSitemap: false, renderMode: "detectOnly" };
  const created = await ok("create_project", { input: { name: "Languages fixture", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings } });
  projectId = created.project.id;
  await ok("start_crawl", { projectId });
  const item = await waitForCrawl(projectId);
  assert.equal(item.lastScanStatus, "completed");
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  site?.stop();
});

test("in Russian the dashboard, the overview, the issues page and its drawer show no English from types, reasons or templates", async () => {
  const { context, page: tab } = await openWorkspace("#/dashboard", "ru");
  try {
    await tab.getByTestId("dashboard-card").first().waitFor();
    await sleep(500);
    await shot(tab, "languages-dashboard-ru");
    assertRussianOnly(await tab.locator("body").innerText(), "the dashboard");

    await tab.evaluate((id) => (window.location.hash = `#/projects/${encodeURIComponent(id)}`), projectId);
    await tab.getByText("Запрещены в robots.txt").first().waitFor();
    await shot(tab, "languages-overview-ru");
    assertRussianOnly(await tab.locator("body").innerText(), "the project overview");

    await tab.evaluate(() => (window.location.hash = "#/issues"));
    await tab.locator("tr[data-issue-id]").first().waitFor();
    await shot(tab, "languages-issues-ru");
    assertRussianOnly(await tab.locator("body").innerText(), "the issues page");

    // The type picker lists every type of the scan under its Russian title and description.
    await tab.getByRole("combobox", { name: "Тип" }).click();
    const listbox = tab.getByRole("listbox");
    await listbox.waitFor();
    const types = await listbox.innerText();
    for (const title of ["Сетевая ошибка", "Цепочка редиректов", "HTTP страница", "Нет обратного hreflang", "URL заблокированы robots.txt"]) {
      assert.ok(types.includes(title), `the type picker lacks ${title}: ${types}`);
    }
    assertRussianOnly(types, "the type picker");
    await tab.getByPlaceholder("Поиск типа...").fill("Цепочка редиректов");
    await tab.getByRole("option", { name: /^Цепочка редиректов/ }).first().click();

    const chain = issueRow(tab, "Цепочка редиректов");
    await chain.waitFor();
    assert.match(await chain.locator('[data-cell="issueTitle"]').innerText(), /несколько редиректов/);
    assertRussianOnly(await tab.locator("body").innerText(), "the redirect-chain rows");
    await chain.locator('[data-cell="issueTitle"] button').click();
    const drawer = tab.getByTestId("issue-triage-drawer");
    await drawer.getByTestId("issue-redirect-chain").waitFor();
    const text = await drawer.innerText();
    assert.match(text, /Почему это важно\s+URL проходит через несколько редиректов/i);
    assert.match(text, /Что исправить\s+Устраните проблему "Цепочка редиректов"/i);
    // The task draft names the page template by its label, never by the stored key.
    assert.match(text, /на уровне шаблона "(Главная|Категории|Товарные страницы|Статьи|Разделы блога|Страницы услуг|Прочие страницы)"/);
    await shot(tab, "languages-issues-drawer-ru");
    assertRussianOnly(text, "the redirect-chain drawer");
    await tab.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });

    await tab.getByRole("combobox", { name: "Тип" }).click();
    await tab.getByPlaceholder("Поиск типа...").fill("Сетевая ошибка");
    await tab.getByRole("option", { name: /^Сетевая ошибка/ }).first().click();
    await issueRow(tab, "Сетевая ошибка").waitFor();
    assertRussianOnly(await tab.locator("body").innerText(), "the network-error rows");
  } finally {
    await context.close();
  }
});

test("in Russian the URL explorer, its details overlay and the resources page read Russian facts, times and units", async () => {
  const { context, page: tab } = await openWorkspace("#/urls", "ru");
  try {
    const home = `http://${HOST}:${site.port}/`;
    const open = tab.getByRole("button", { name: home, exact: true });
    await open.first().waitFor();
    await shot(tab, "languages-urls-ru");
    assertRussianOnly(await tab.locator("body").innerText(), "the URL explorer");

    await open.first().click();
    const overlay = tab.getByTestId("url-details-overlay");
    await overlay.locator('[role="tab"]').first().waitFor();
    const tabs = overlay.locator('[role="tab"]');
    const seen = [];
    for (let index = 0; index < (await tabs.count()); index += 1) {
      await tabs.nth(index).click();
      await overlay.locator(`[data-group-panel="${await tabs.nth(index).getAttribute("data-group")}"]`).waitFor();
      const text = await overlay.innerText();
      seen.push(text);
      assertRussianOnly(text, `the details group ${await tabs.nth(index).innerText()}`);
      if (await overlay.locator("[data-fact-table]").count()) await shot(tab, `languages-url-details-${index}-ru`);
    }
    const all = seen.join("\n");
    assert.match(all, /Состояние canonical\s+свой: (да|нет) · отсутствует: (да|нет) · другой: (да|нет)/);
    assert.match(all, /Статус рендера\s+Только определение/);
    assert.match(all, /Создано\s+\d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}/);
    assert.match(all, /\d+ мс/);
    await tab.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });

    for (const hash of ["#/resources", "#/resources/css"]) {
      await tab.evaluate((target) => (window.location.hash = target), hash);
      await tab.getByTestId("resource-tiles").waitFor();
      if (hash.endsWith("css")) await tab.getByTestId("resource-table").getByText("site.css").first().waitFor();
      else await tab.getByText("Ресурсы сайта анализируются отдельно").waitFor();
      await shot(tab, `languages-${hash.slice(2).replace("/", "-")}-ru`);
      assertRussianOnly(await tab.locator("body").innerText(), `the page ${hash}`);
    }
  } finally {
    await context.close();
  }
});

test("in English the issue subtitles read the dictionary and no accessible name is Russian", async () => {
  const { context, page: tab } = await openWorkspace("#/issues", "en");
  try {
    await tab.locator("tr[data-issue-id]").first().waitFor();
    await tab.getByRole("combobox", { name: "Type" }).click();
    const types = await tab.getByRole("listbox").innerText();
    assert.ok(types.includes("Network error"), types);
    assert.doesNotMatch(types, /Missing Og Description|Http Page|Redirect Chain|Hreflang Missing Return Tag|Network Error/);
    await tab.getByPlaceholder("Search type...").fill("Missing Open Graph description");
    await tab.getByRole("option", { name: /^Missing Open Graph description/ }).first().click();
    const og = issueRow(tab, "Missing Open Graph description");
    await og.waitFor();
    assert.match(await og.locator('[data-cell="issueTitle"]').innerText(), /^Missing Open Graph description\s+\S/);
    const body = await tab.locator("body").innerText();
    assert.doesNotMatch(body, /Missing Og Description/);
    const names = await tab.evaluate(() => [...document.querySelectorAll("[aria-label]")].map((node) => node.getAttribute("aria-label")));
    const russian = names.filter((name) => /[А-Яа-яЁё]/.test(name));
    assert.deepEqual(russian, [], "Russian accessible names on the English issues page");
    assert.ok(names.some((name) => name.startsWith(`Open URL http://${HOST}`)), "the URL cells' open buttons");
    await shot(tab, "languages-issues-en");

    await tab.getByRole("combobox", { name: "Type" }).click();
    await tab.getByPlaceholder("Search type...").fill("Redirect chain");
    await tab.getByRole("option", { name: /^Redirect chain/ }).first().click();
    await issueRow(tab, "Redirect chain").locator('[data-cell="issueTitle"] button').click();
    const drawer = tab.getByTestId("issue-triage-drawer");
    await drawer.getByTestId("issue-redirect-chain").waitFor();
    assert.match(await drawer.innerText(), /Why it matters\s+The URL passes through several redirects/i);
    await shot(tab, "languages-issues-drawer-en");
    await tab.keyboard.press("Escape");

    for (const hash of ["#/dashboard", `#/projects/${encodeURIComponent(projectId)}`, "#/urls", "#/resources"]) {
      await tab.evaluate((target) => (window.location.hash = target), hash);
      await sleep(1500);
      await shot(tab, `languages-${hash.includes("projects") ? "overview" : hash.slice(2)}-en`);
    }
  } finally {
    await context.close();
  }
});
