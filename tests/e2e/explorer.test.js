// The URL explorer in a real browser against `veldcrawl --serve`, on a fixture site of 120 pages that
// the suite crawls first (one page titled "A|B", heavy pages, a 6 MiB page, images, styles, scripts
// and a PDF): smart views and chips, the search race, paging, copying, the selected recrawl and its
// poll, the CSV export, column sets, both languages without raw keys; and the table harness
// scrolling 100,000 rows. Screenshots go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, holdReplies, launchBrowser, newContext, openPage, pauseClock, screenshots, sentAt, serveHarness, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (page, name) => page.screenshot({ path: join(screenshots, `${name}.png`) });

let core;
let site;
let browser;
let projectId;
let scanId;

// ---- The fixture site ---------------------------------------------------------------------

const HOST = "explorer.localhost";
const NUMBERED = 117; // with the home page, "A|B" and the 6 MiB page: 120 HTML pages
const HEAVY = new Set([3, 4, 5]);
const page = (title, body = "") =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title>` +
  `<meta name="description" content="${title}: a page of the URL explorer fixture site, described at length.">` +
  `<link rel="stylesheet" href="/css/site.css"><script src="/js/app.js"></script></head>` +
  `<body><h1>${title}</h1><p>${"Words of a fixture page for the explorer. ".repeat(30)}</p>${body}</body></html>`;
const numbered = (n) => `/p/${String(n).padStart(3, "0")}`;

function routes() {
  const links = [...Array.from({ length: NUMBERED }, (_, index) => numbered(index + 1)), "/ab", "/big", "/doc/guide.pdf"];
  const list = [
    { host: HOST, target: "/", body: page("Explorer home", links.map((href) => `<a href="${href}">${href}</a>`).join(" ")) },
    { host: HOST, target: "/ab", body: page("A|B", '<img src="/img/small.png" alt="small">') },
    // 6 MiB of markup: the page is stored and listed like any other.
    { host: HOST, target: "/big", body: page("Big page", `<div>${"<span>big page text</span>\n".repeat(6 * 1024 * 1024 / 28)}</div>`) },
    { host: HOST, target: "/css/site.css", contentType: "text/css", body: "body { margin: 0 }" },
    { host: HOST, target: "/js/app.js", contentType: "application/javascript", body: "console.log('fixture');" },
    { host: HOST, target: "/img/small.png", contentType: "image/png", bodyBase64: "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==" },
    // 1.5 MB images make their pages heavy.
    { host: HOST, target: "/img/hero.jpg", contentType: "image/jpeg", body: "j".repeat(1536 * 1024) },
    { host: HOST, target: "/doc/guide.pdf", contentType: "application/pdf", body: "%PDF-1.4\n%fixture\n" },
  ];
  for (let n = 1; n <= NUMBERED; n += 1) {
    const image = HEAVY.has(n) ? '<img src="/img/hero.jpg" alt="hero">' : '<img src="/img/small.png" alt="small">';
    // The first three answer slowly, so that their recrawl is still pending at the next poll.
    list.push({ host: HOST, target: numbered(n), body: page(`Fixture page ${n}`, image), ...(n <= 3 ? { delayMs: 3000 } : {}) });
  }
  return list;
}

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
    if (Date.now() > until) assert.fail(`the fixture crawl stayed ${item?.lastScanStatus}`);
    await sleep(500);
  }
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, routes());
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, crawlDepth: 3 };
  const created = await ok("create_project", {
    input: { name: "Explorer fixture", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings },
  });
  projectId = created.project.id;
  await ok("start_crawl", { projectId });
  const done = await waitForCrawl(projectId);
  assert.equal(done.lastScanStatus, "completed");
  scanId = (await ok("get_scan_summary", { projectId })).id;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  site?.stop();
});

/** The explorer of the fixture project in `language`, its first rows shown. */
async function openExplorer(language = "en", options = {}) {
  const opened = await openPage(browser, `${core.servingUrl}#/urls`, { language, ...options });
  await opened.page.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projectId);
  await opened.page.reload();
  await opened.page.locator("tr[data-row-index]").first().waitFor();
  return opened;
}

const tableQueries = (ipcCalls, from = 0) =>
  ipcCalls.slice(from).filter((call) => call.name === "list_scan_urls").map((call) => call.args.query);
const rangeText = (page) => page.getByTestId("url-range-label").innerText();

async function eventually(check, timeoutMs = 120000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > until) throw error;
      await sleep(200);
    }
  }
}

// ---- Views and chips ------------------------------------------------------------------------

test("heavy_pages brings the resources preset sorted by resourceTotalSize descending; its chip's removal keeps the columns", async () => {
  const { context, page, ipcCalls, violations } = await openExplorer("en");
  await page.getByRole("button", { name: /^View: / }).click();
  await page.locator('[data-view="heavy_pages"]').click();
  await eventually(async () => {
    const last = tableQueries(ipcCalls).at(-1);
    assert.equal(last.smartViewId, "heavy_pages");
    assert.equal(last.sortBy, "resourceTotalSize");
    assert.equal(last.sortDirection, "desc");
    assert.equal(last.offset, 0);
  });
  await page.locator('th[data-column="resource_total_size"]').waitFor();
  // The three pages with a 1.5 MB image, heaviest first.
  await eventually(async () => assert.equal(await rangeText(page), "1-3 / 3"));
  await shot(page, "url-explorer-heavy-pages-en");
  await page.locator('[data-chip="activeViewId"]').click();
  await eventually(async () => {
    const last = tableQueries(ipcCalls).at(-1);
    assert.equal(last.smartViewId, "all_urls");
    assert.equal(last.sortBy, "resourceTotalSize");
  });
  assert.equal(await page.locator('th[data-column="resource_total_size"]').count(), 1);
  assert.deepEqual(violations, []);
  await context.close();
});

test("typing abc sends three loads and shows the rows for abc even when the reply for ab comes last", async () => {
  const { context, page, ipcCalls } = await openExplorer("en");
  const ab = await holdReplies(page, "list_scan_urls", (args) => args.query?.search === "ab");
  const from = ipcCalls.length;
  await page.getByRole("searchbox").pressSequentially("abc", { delay: 60 });
  await eventually(async () => assert.deepEqual(tableQueries(ipcCalls, from).map((query) => query.search), ["a", "ab", "abc"]));
  // No page has "abc" in its address, title or H1; the reply for ab arrives after that.
  await page.getByText("No URLs in the current view.").waitFor();
  assert.equal(ab.held(), 1);
  await ab.release();
  assert.equal(await page.getByText("No URLs in the current view.").count(), 1);
  assert.equal(await rangeText(page), "No URLs in this view");
  await context.close();
});

test("120 rows at 50 a page read 51-100 / 120 and then 101-120 / 120", async () => {
  const { context, page } = await openExplorer("en");
  await eventually(async () => assert.equal(await rangeText(page), "1-50 / 120"));
  await page.getByRole("button", { name: "2", exact: true }).click();
  await eventually(async () => assert.equal(await rangeText(page), "51-100 / 120"));
  await page.getByRole("button", { name: "3", exact: true }).click();
  await eventually(async () => assert.equal(await rangeText(page), "101-120 / 120"));
  await shot(page, "url-explorer-page-3-en");
  await context.close();
});

test("Copy MD of the page titled A|B writes A\\|B to the clipboard", async () => {
  const { context, page } = await openExplorer("en");
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: core.origin });
  await page.getByRole("searchbox").fill("A|B");
  await page.getByRole("checkbox", { name: /^Select http:\/\/explorer\.localhost:\d+\/ab$/ }).click();
  await page.getByRole("button", { name: "Copy selected rows as Markdown table" }).click();
  const text = await eventually(async () => {
    const value = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(value, /A\\\|B/);
    return value;
  });
  assert.match(text.split("\n")[2], /^200 \| http:\/\/explorer\.localhost:\d+\/ab \| A\\\|B \| indexable \| 1$/);
  await context.close();
});

test("a recrawl of 3 rows shows spinners and polls every 2,500 ms until every id is seen without a pending refresh", async () => {
  const { context, page, ipcCalls } = await openExplorer("en", { clock: true });
  const loads = () => sentAt(page, "list_scan_urls");
  const spinners = () => page.getByRole("status", { name: "URL is being refreshed" }).count();
  for (const n of [1, 2, 3]) {
    await page.getByRole("checkbox", { name: new RegExp(`^Select http://explorer\\.localhost:\\d+/p/00${n}$`) }).click();
  }
  // Rows are sorted by URL: the home page, then /ab, /big and the numbered pages.
  await page.getByRole("combobox", { name: "Selected URL actions" }).click();
  await page.getByRole("option", { name: /Recrawl/ }).click();
  const start = page.getByRole("button", { name: "Start recrawl" });
  await start.waitFor();
  await pauseClock(page);
  const from = (await loads()).length;
  await start.click();
  const recrawl = await eventually(async () => {
    const call = ipcCalls.find((entry) => entry.name === "recrawl_selected_urls");
    assert.ok(call);
    return call;
  });
  assert.equal(recrawl.args.urlIds.length, 3);
  // The reload right after the recrawl.
  await eventually(async () => assert.equal((await loads()).length, from + 1));
  await eventually(async () => assert.ok((await spinners()) >= 1));
  await shot(page, "url-explorer-recrawl-en");
  const pending = (row) => ["queued", "running"].includes(row.refreshStatus);
  /** Runs the page's clock to its next poll; answers the recrawled rows of that poll's reply. */
  const poll = async () => {
    const reply = page.waitForResponse((response) => response.url().endsWith("/ipc/list_scan_urls"));
    await page.clock.runFor(2500);
    return (await (await reply).json()).ok.items.filter((row) => recrawl.args.urlIds.includes(row.id));
  };
  await poll();
  // The core ends the refresh of the three rows; the page sees it at its next poll.
  const query = ipcCalls.find((entry) => entry.name === "list_scan_urls" && entry.at >= recrawl.at).args.query;
  await eventually(async () => {
    const rows = (await ok("list_scan_urls", { query })).items.filter((row) => recrawl.args.urlIds.includes(row.id));
    assert.equal(rows.length, 3);
    assert.ok(!rows.some(pending), JSON.stringify(rows));
  }, 120000);
  for (;;) {
    const rows = await poll();
    assert.equal(rows.length, 3);
    if (!rows.some(pending)) break;
  }
  await eventually(async () => assert.equal(await spinners(), 0));
  // A minute of the page's clock sends nothing more.
  await page.clock.runFor(60000);
  const times = (await loads()).slice(from);
  assert.ok(times.length >= 3, `loads after the recrawl: ${times.length}`);
  const gaps = times.slice(1).map((at, index) => at - times[index]);
  assert.deepEqual(gaps, gaps.map(() => 2500), "one load every 2,500 ms from the reload after the recrawl, then none");
  await context.close();
});

test("a CSV export writes the file its message names with that row count", async () => {
  const { context, page } = await openExplorer("en");
  await page.getByRole("button", { name: /^Export$/ }).click();
  await page.getByRole("button", { name: "Export CSV" }).click();
  const message = page.getByTestId("url-export-message");
  await message.waitFor();
  const text = await message.innerText();
  const match = /^(url-overview-\d{8}-\d{6}\.csv) · (\d+) URL/.exec(text.trim());
  assert.ok(match, text);
  assert.equal(match[2], "120");
  const path = join(core.root, "Reports", "Exports", match[1]);
  assert.ok(existsSync(path), path);
  const lines = readFileSync(path, "utf8").replace(/^\uFEFF/, "").trim().split(/\r?\n/);
  assert.equal(lines.length, 1 + 120);
  await context.close();
});

test("saving a column set named audit while Audit exists updates Audit", async () => {
  const { context, page } = await openExplorer("en");
  const saveSet = async (name) => {
    await page.getByRole("button", { name: "Visible columns" }).click();
    const menu = page.getByRole("dialog", { name: "Column set" });
    await menu.getByRole("button", { name: "Save set" }).first().click();
    await menu.getByRole("textbox").fill(name);
    await menu.getByRole("textbox").press("Enter");
    await page.keyboard.press("Escape");
  };
  await saveSet("Audit");
  // Back on a preset, "audit" names the existing set: it takes the columns and becomes active.
  await page.getByRole("button", { name: "Visible columns" }).click();
  await page.getByRole("combobox", { name: "Choose preset" }).click();
  await page.getByRole("option", { name: "SEO audit" }).click();
  await page.keyboard.press("Escape");
  await saveSet("audit");
  const stored = await page.evaluate((id) => JSON.parse(localStorage.getItem(`marrowfieldUrlOverviewPreferences:v1:${id}`)), projectId);
  assert.deepEqual(stored.customColumnSets.map((set) => set.name), ["Audit"]);
  assert.equal(stored.activeColumnSetId, `custom:${stored.customColumnSets[0].id}`);
  await context.close();
});

test("the explorer in Russian and English shows no raw dictionary key", async () => {
  for (const language of ["ru", "en"]) {
    const { context, page, violations } = await openExplorer(language);
    await page.getByRole("button", { name: language === "ru" ? /^Вид: / : /^View: / }).click();
    await page.waitForTimeout(500);
    const text = await page.locator("body").innerText();
    assert.doesNotMatch(text, /\b(urlInventory|common|nav|urlDetails)\.[A-Za-z]+/, `raw key on the ${language} page`);
    await shot(page, `url-explorer-views-${language}`);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: language === "ru" ? "Видимые столбцы" : "Visible columns" }).click();
    const menuText = await page.locator("body").innerText();
    assert.doesNotMatch(menuText, /\b(urlInventory|common)\.[A-Za-z]+/);
    await shot(page, `url-explorer-columns-${language}`);
    assert.deepEqual(violations, []);
    await context.close();
  }
});

// ---- The table harness at scale -------------------------------------------------------------

test("the harness scrolls 100,000 rows x 40 columns end to end with at most 40 rows in the DOM", async () => {
  const harness = await serveHarness();
  try {
    const context = await newContext(browser, { viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    await page.goto(`${harness.origin}/url-table.html?rows=100000&columns=40`);
    await page.locator("tr[data-row-index]").first().waitFor();
    const result = await page.evaluate(async () => {
      const scroller = document.querySelector('[data-testid="url-table-scroll"]');
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      let most = 0;
      let columnsMost = 0;
      // 150 stops from the top to the bottom, the horizontal position moving along with them.
      const step = Math.ceil(scroller.scrollHeight / 150);
      for (let top = 0; top < scroller.scrollHeight; top += step) {
        scroller.scrollTop = top;
        scroller.scrollLeft = (top / scroller.scrollHeight) * (scroller.scrollWidth - scroller.clientWidth);
        await frame();
        await frame();
        most = Math.max(most, document.querySelectorAll("tr[data-row-index]").length);
        columnsMost = Math.max(columnsMost, document.querySelectorAll("thead th[data-column]").length);
      }
      scroller.scrollTop = scroller.scrollHeight;
      await frame();
      await frame();
      const rows = [...document.querySelectorAll("tr[data-row-index]")].map((row) => Number(row.getAttribute("data-row-index")));
      return { most, columnsMost, last: Math.max(...rows) };
    });
    assert.ok(result.most <= 40, `rows in the DOM: ${result.most}`);
    assert.ok(result.columnsMost < 40, `columns in the DOM: ${result.columnsMost}`);
    assert.equal(result.last, 99999);
    await page.screenshot({ path: join(screenshots, "url-table-harness-end.png") });
    await context.close();
  } finally {
    harness.stop();
  }
});
