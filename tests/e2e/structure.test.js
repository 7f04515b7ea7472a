// The structure page in a real browser against `veldcrawl --serve` and a crawl of its own fixture
// site started by the suite: a catalogue section of 250 child pages, a blog of 120 linked posts,
// a chain of deep pages and a page reached only by a nofollow link. The tree's branches, "Show
// more" and search, the pages list's offsets, pager and newest reply, a page's priority, donors
// and texts, the thresholds, and the page, drawer and dialogs in both languages without a raw
// dictionary key. Screenshots go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, holdReplies, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "structure.localhost";
const CATALOG_ITEMS = 250;
const POSTS = 120;

const html = (title, body) =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head><body>` +
  `<header><nav><a href="/">Home</a> <a href="/blog/">Blog</a> <a href="/catalog/">Catalog</a></nav></header>` +
  `<main>${body}</main></body></html>`;

const post = (n) => `/blog/post-${n}`;
const ROUTES = [
  {
    host: HOST,
    target: "/",
    body: html("Structure home", '<h1>Home</h1><a href="/deep/a/">Deep start</a> <a href="/quiet" rel="nofollow">Quiet</a>'),
  },
  {
    host: HOST,
    target: "/blog/",
    // Post 1 is linked with an empty anchor only.
    body: html("Blog", Array.from({ length: POSTS }, (_, n) => (n === 1 ? `<a href="${post(n)}"></a>` : `<a href="${post(n)}">Post ${n}</a>`)).join(" ")),
  },
  ...Array.from({ length: POSTS }, (_, n) => ({
    host: HOST,
    target: post(n),
    body: html(
      `Post ${n} about linking`,
      `<article><h1>Post ${n}</h1><p>Internal linking notes, part ${n}.</p>` +
        `<a href="${post((n + 1) % POSTS)}">Next post ${(n + 1) % POSTS}</a> <a href="${post((n + 2) % POSTS)}">Later post</a></article>`,
    ),
  })),
  {
    host: HOST,
    target: "/catalog/",
    body: html("Catalog", Array.from({ length: CATALOG_ITEMS }, (_, n) => `<a href="/catalog/item-${n}">Item ${n}</a>`).join(" ")),
  },
  ...Array.from({ length: CATALOG_ITEMS }, (_, n) => ({ host: HOST, target: `/catalog/item-${n}`, body: html(`Item ${n}`, `<h1>Item ${n}</h1>`) })),
  { host: HOST, target: "/deep/a/", body: html("Deep a", '<a href="/deep/a/b/">Deeper</a>') },
  { host: HOST, target: "/deep/a/b/", body: html("Deep b", '<a href="/deep/a/b/c/">Deeper</a>') },
  { host: HOST, target: "/deep/a/b/c/", body: html("Deep c", '<a href="/deep/a/b/c/d">Deepest</a>') },
  { host: HOST, target: "/deep/a/b/c/d", body: html("Deep d", "<p>The end.</p>") },
  { host: HOST, target: "/quiet", body: html("Quiet page", "<p>Reached by a nofollow link only.</p>") },
];

let core;
let site;
let browser;
let projectId;
let emptyProjectId;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (tab, name) => tab.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });
const RAW_KEY = /\b(structureLinking|urlDetails|table|common|nav)\.[A-Za-z]+\b/;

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

/** The structure page in `language` with `project` active. */
async function openStructure(language = "en", project = projectId) {
  const opened = await openPage(browser, `${core.servingUrl}#/structure`, { language, viewport: { width: 1440, height: 900 } });
  await opened.context.addInitScript((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), project);
  await opened.page.reload();
  return opened;
}

const callsNamed = (ipcCalls, name, from = 0) => ipcCalls.slice(from).filter((call) => call.name === name).map((call) => call.args);

async function waitFor(check, what) {
  for (let tries = 0; tries < 2400; tries += 1) {
    const value = await check();
    if (value) return value;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function chooseOption(scope, tab, label, option) {
  await scope.getByRole("combobox", { name: label }).click();
  await tab.getByRole("option", { name: option, exact: true }).click();
}

/** Scrolls the tree to its end so the last rows and the "Show more" row are drawn; rows measured
 * on the way change the height, so it scrolls again until the end holds. */
async function scrollTreeToEnd(tab) {
  const tree = tab.getByTestId("url-tree");
  for (let tries = 0; tries < 40; tries += 1) {
    const atEnd = await tree.evaluate((element) => {
      const end = element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
      element.scrollTop = element.scrollHeight;
      return end;
    });
    if (atEnd && tries > 0) return;
    await sleep(100);
  }
}

async function openPagesTab(tab) {
  await tab.getByRole("tab", { name: "Pages" }).click();
  await tab.getByTestId("pages-table").waitFor();
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, ROUTES);
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, respectRobotsTxt: false, useSitemap: false, crawlDepth: 8 };
  const created = await ok("create_project", { input: { name: "Structure fixture", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings } });
  projectId = created.project.id;
  const empty = await ok("create_project", { input: { name: "Never crawled", startUrl: `http://empty.${HOST}:${site.port}/`, tags: [], settings } });
  emptyProjectId = empty.project.id;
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

test("a project without a full scan shows No completed scan", async () => {
  const { context, page: tab } = await openStructure("en", emptyProjectId);
  try {
    await tab.getByText("No completed scan", { exact: true }).waitFor();
    await tab.getByText("Run a full crawl with internal link collection enabled.").waitFor();
  } finally {
    await context.close();
  }
});

test("a branch of 250 children shows 100 and Show more; two presses show all 250; expanding it again sends no call", async () => {
  const { context, page: tab, ipcCalls } = await openStructure();
  try {
    const catalog = tab.locator('[data-node-key="/catalog/"]');
    await catalog.waitFor();
    await catalog.getByRole("button", { name: "Expand section" }).click();
    const branchCalls = () => callsNamed(ipcCalls, "list_site_structure_nodes").filter((args) => args.query.parentNodeKey === "/catalog/");
    const lastChild = tab.locator('[role="treeitem"][aria-level="2"]').last();
    // The end of the list moves while a page of the branch arrives: scroll again until the row is there.
    const scrollUntil = async (locator) => {
      for (let tries = 0; tries < 1000 && (await locator.count()) === 0; tries += 1) {
        await scrollTreeToEnd(tab);
        await sleep(100);
      }
      await locator.waitFor();
    };
    for (const shown of [100, 200]) {
      await scrollUntil(tab.locator(`[role="treeitem"][aria-level="2"][aria-posinset="${shown}"]`));
      assert.equal(await lastChild.getAttribute("aria-setsize"), "250");
      await tab.getByRole("button", { name: "Show more" }).click();
    }
    await scrollUntil(tab.locator('[role="treeitem"][aria-level="2"][aria-posinset="250"]'));
    assert.equal(await tab.getByRole("button", { name: "Show more" }).count(), 0);
    assert.equal(branchCalls().length, 3);
    assert.equal(branchCalls()[0].query.limit, 100);
    assert.ok(branchCalls()[1].query.cursor, "the second page is asked with the cursor");

    await tab.getByTestId("url-tree").evaluate((tree) => (tree.scrollTop = 0));
    await catalog.getByRole("button", { name: "Collapse section" }).click();
    await catalog.getByRole("button", { name: "Expand section" }).click();
    await tab.locator('[role="treeitem"][aria-level="2"]').first().waitFor();
    await sleep(300);
    assert.equal(branchCalls().length, 3);
    // Windowed: far fewer rows are drawn than the 250 loaded.
    assert.ok((await tab.locator('[role="treeitem"]').count()) < 60);
  } finally {
    await context.close();
  }
});

test("typing blog fast sends one search; clearing it restores the tree", async () => {
  const { context, page: tab, ipcCalls } = await openStructure();
  try {
    await tab.locator('[data-node-key="/catalog/"]').first().waitFor();
    const field = tab.getByRole("textbox", { name: "Search URL tree" });
    // The page's clock stands still while "blog" is typed, so a busy machine cannot space the
    // keystrokes wider than the search's pause; then it runs past the pause once.
    await tab.clock.install();
    await tab.clock.pauseAt(Date.now() + 60_000);
    await field.pressSequentially("blog", { delay: 20 });
    assert.equal(callsNamed(ipcCalls, "search_site_structure_nodes").length, 0, "no search while typing");
    await tab.clock.runFor(300);
    await tab.clock.resume();
    await waitFor(() => callsNamed(ipcCalls, "search_site_structure_nodes").length > 0, "the search");
    await tab.locator('[data-node-key="/blog/"]').first().waitFor();
    await sleep(400);
    assert.deepEqual(
      callsNamed(ipcCalls, "search_site_structure_nodes").map((args) => args.query.query),
      ["blog"],
    );
    assert.equal(await tab.locator('[data-node-key="/catalog/"]').count(), 0);
    await field.fill("");
    await tab.locator('[data-node-key="/catalog/"]').first().waitFor();
  } finally {
    await context.close();
  }
});

test("pages: each keystroke reloads from offset 0, a sort keeps the page; 120 posts give pages 1, 2, 3 and 1–50 of 120", async () => {
  const { context, page: tab, ipcCalls } = await openStructure();
  try {
    await openPagesTab(tab);
    const search = tab.getByRole("textbox", { name: "Search URL or title" });
    await search.fill("post-");
    await tab.getByTestId("pages-range").filter({ hasText: "1–50 of 120" }).waitFor();
    const pager = tab.getByTestId("pages-pager");
    assert.deepEqual(await pager.getByRole("button", { name: /^\d+$/ }).allInnerTexts(), ["1", "2", "3"]);
    await pager.getByRole("button", { name: "3", exact: true }).click();
    await tab.getByTestId("pages-range").filter({ hasText: "101–120 of 120" }).waitFor();
    await pager.getByRole("button", { name: "2", exact: true }).click();
    await tab.getByTestId("pages-range").filter({ hasText: "51–100 of 120" }).waitFor();

    let from = ipcCalls.length;
    await tab.getByRole("button", { name: "Weight", exact: true }).click();
    await waitFor(() => callsNamed(ipcCalls, "list_internal_linking_pages", from).length === 1, "the sorted list");
    assert.deepEqual(
      (({ sortBy, sortDirection, offset }) => ({ sortBy, sortDirection, offset }))(callsNamed(ipcCalls, "list_internal_linking_pages", from)[0].query),
      { sortBy: "pagerank", sortDirection: "asc", offset: 50 },
    );

    from = ipcCalls.length;
    await search.focus();
    await search.press("End");
    await search.pressSequentially("11", { delay: 80 });
    await waitFor(() => callsNamed(ipcCalls, "list_internal_linking_pages", from).length >= 2, "a list call per keystroke");
    const typed = callsNamed(ipcCalls, "list_internal_linking_pages", from).map((args) => [args.query.search, args.query.offset]);
    assert.deepEqual(typed, [["post-1", 0], ["post-11", 0]]);
    await shot(tab, "structure-pages-en");
  } finally {
    await context.close();
  }
});

test("a delayed older pages reply is dropped", async () => {
  const { context, page: tab } = await openStructure();
  try {
    await openPagesTab(tab);
    const held = await holdReplies(tab, "list_internal_linking_pages", (args) => args.query?.search === "item-");
    const search = tab.getByRole("textbox", { name: "Search URL or title" });
    await search.fill("item-");
    await waitFor(() => held.held() === 1, "the held reply");
    await search.fill("post-7");
    await tab.locator('[data-testid="pages-table"] tbody tr').filter({ hasText: "/blog/post-7" }).first().waitFor();
    await held.release();
    const rows = await tab.locator('[data-testid="pages-table"] tbody tr').allInnerTexts();
    assert.ok(rows.length > 0 && rows.every((row) => row.includes("/blog/post-7")), rows.join("\n"));
  } finally {
    await context.close();
  }
});

test("priority: the start page shows Key · auto; Important is stored and Normal removes it", async () => {
  const { context, page: tab } = await openStructure();
  try {
    await openPagesTab(tab);
    await tab.getByRole("textbox", { name: "Search URL or title" }).fill("Structure home");
    const row = tab.locator('[data-testid="pages-table"] tbody tr').first();
    await row.filter({ hasText: "Key · auto" }).waitFor();
    await row.click();
    const drawer = tab.getByTestId("analysis-drawer");
    await drawer.getByRole("combobox", { name: "Page priority" }).waitFor();
    await chooseOption(drawer, tab, "Page priority", "Important");
    await drawer.getByRole("combobox", { name: "Page priority" }).filter({ hasText: "Important" }).waitFor();
    await tab.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    await row.filter({ hasText: /^(?!.*auto).*Important/s }).waitFor();

    await row.click();
    await chooseOption(drawer, tab, "Page priority", "Normal");
    await tab.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    await row.filter({ hasText: "Key · auto" }).waitFor();
    const scanId = (await ok("get_internal_linking_summary", { projectId })).scanId;
    const listed = await ok("list_internal_linking_pages", { query: { projectId, scanId, search: "Structure home" } });
    assert.equal(listed.items[0].priority, "normal");
    assert.equal(listed.items[0].autoPriority, "key");
  } finally {
    await context.close();
  }
});

test("with Donors open another row loads its own; the core's texts read in English, an empty anchor as No anchor text", async () => {
  const { context, page: tab, ipcCalls } = await openStructure();
  try {
    await openPagesTab(tab);
    await tab.getByRole("textbox", { name: "Search URL or title" }).fill("post-1");
    const rows = tab.locator('[data-testid="pages-table"] tbody tr');
    const rowOf = (path) => rows.filter({ has: tab.getByText(path, { exact: true }) }).first();
    const postOne = rowOf("/blog/post-1");
    await postOne.click();
    const drawer = tab.getByTestId("analysis-drawer");
    await drawer.getByTestId("relations-table").waitFor();
    // Post 1 is linked from the blog with an empty anchor.
    await drawer.getByText("No anchor text").first().waitFor();
    await drawer.getByRole("tab", { name: "Donors" }).click();
    await drawer.getByTestId("donors-table").waitFor();
    await drawer.getByText(/Same URL section/).first().waitFor();
    assert.doesNotMatch(await drawer.innerText(), /[А-Яа-яЁё]/);
    await shot(tab, "structure-drawer-en");
    await tab.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    // Focus goes back to the row that opened the drawer.
    const openedFrom = await postOne.getAttribute("data-url-id");
    await waitFor(() => tab.evaluate((id) => document.activeElement?.getAttribute("data-url-id") === id, openedFrom), "the focus back on the row");

    const from = ipcCalls.length;
    const postTen = rowOf("/blog/post-10");
    const urlId = await postTen.getAttribute("data-url-id");
    await postTen.click();
    await drawer.getByTestId("donors-table").waitFor();
    const donorCalls = callsNamed(ipcCalls, "list_link_donor_recommendations", from);
    assert.deepEqual(donorCalls.map((args) => args.query.urlId), [urlId]);
    assert.equal(callsNamed(ipcCalls, "list_internal_linking_relations", from).length, 0);
  } finally {
    await context.close();
  }
});

test("the URL details open above the drawer: Escape closes them first, then the drawer", async () => {
  const { context, page: tab } = await openStructure();
  try {
    await openPagesTab(tab);
    await tab.locator('[data-testid="pages-table"] tbody tr').first().click();
    const drawer = tab.getByTestId("analysis-drawer");
    await drawer.getByRole("button", { name: "Open URL" }).click();
    const overlay = tab.getByTestId("url-details-overlay");
    await overlay.waitFor();
    await sleep(300);
    assert.equal(await drawer.count(), 1);
    await tab.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });
    await sleep(300);
    assert.equal(await drawer.count(), 1, "the drawer stays open");
    await tab.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
  } finally {
    await context.close();
  }
});

test("0 donors saved shows 1", async () => {
  const { context, page: tab } = await openStructure();
  try {
    await tab.getByRole("button", { name: "Configure analysis thresholds" }).click();
    let dialog = tab.getByTestId("thresholds-dialog");
    await dialog.getByRole("spinbutton", { name: "Minimum contextual donors" }).fill("0");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    await tab.getByRole("button", { name: "Configure analysis thresholds" }).click();
    dialog = tab.getByTestId("thresholds-dialog");
    assert.equal(await dialog.getByRole("spinbutton", { name: "Minimum contextual donors" }).inputValue(), "1");
    const summary = await ok("get_internal_linking_summary", { projectId });
    assert.equal(summary.settings.minContextualDonors, 1);
    // Focus goes back to the button that opened the dialog.
    await tab.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await waitFor(
      () => tab.evaluate(() => document.activeElement?.getAttribute("aria-label") === "Configure analysis thresholds"),
      "the focus back on the thresholds button",
    );
  } finally {
    await context.close();
  }
});

test("the page, the drawer and both dialogs in Russian and English show no raw dictionary key", async () => {
  for (const language of ["ru", "en"]) {
    const { context, page: tab } = await openStructure(language);
    try {
      const labels =
        language === "ru"
          ? { pages: "Страницы", thresholds: "Настроить пороги анализа", export: "Экспорт текущего вида" }
          : { pages: "Pages", thresholds: "Configure analysis thresholds", export: "Export current view" };
      await tab.getByRole("treeitem").first().waitFor();
      await tab.getByTestId("sections-table").locator("tbody tr").first().waitFor();
      assert.doesNotMatch(await tab.locator("body").innerText(), RAW_KEY);
      await shot(tab, `structure-sections-${language}`);

      await tab.getByRole("tab", { name: labels.pages }).click();
      await tab.getByTestId("pages-table").waitFor();
      assert.doesNotMatch(await tab.locator("body").innerText(), RAW_KEY);
      await tab.locator('[data-testid="pages-table"] tbody tr').first().click();
      const drawer = tab.getByTestId("analysis-drawer");
      await drawer.getByTestId("analysis-conclusion").waitFor();
      for (const name of language === "ru" ? ["Исходящие", "Анкоры", "Доноры"] : ["Outgoing", "Anchors", "Donors"]) {
        await drawer.getByRole("tab", { name }).click();
        await drawer.locator("table").waitFor();
        assert.doesNotMatch(await drawer.innerText(), RAW_KEY);
      }
      await shot(tab, `structure-drawer-${language}`);
      await tab.keyboard.press("Escape");
      await drawer.waitFor({ state: "detached" });

      await tab.getByRole("button", { name: labels.thresholds }).click();
      const thresholds = tab.getByTestId("thresholds-dialog");
      await thresholds.waitFor();
      assert.doesNotMatch(await thresholds.innerText(), RAW_KEY);
      await shot(tab, `structure-thresholds-${language}`);
      await tab.keyboard.press("Escape");
      await thresholds.waitFor({ state: "detached" });

      await tab.getByRole("button", { name: labels.export }).click();
      const exportDialog = tab.getByTestId("export-dialog");
      await exportDialog.waitFor();
      assert.doesNotMatch(await exportDialog.innerText(), RAW_KEY);
      await shot(tab, `structure-export-${language}`);
      await tab.keyboard.press("Escape");
      await exportDialog.waitFor({ state: "detached" });
    } finally {
      await context.close();
    }
  }
});
