// The dashboard, the issues page, its triage drawer and its dialogs in a real browser against
// `veldcrawl --serve` and a crawl of a fixture site started by the suite: the dashboard's hand-over,
// the first list query, sorting and chips, the latest search reply winning, bulk triage, the
// drawer's status, note, redirect chain and Russian fields, the duplicate-pages and page-resources
// dialogs, the source viewer at an anchor-less link, and an inherited offset past the end.
// Screenshots in both languages go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, holdReplies, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "iss.localhost";
const SMALL_IMAGES = 248;
const HOPS = 10;
// The anchor-less link stands on line 9 of "/lines", the JSON-LD block with its syntax error on 6.
const ANCHORLESS_LINE = 9;

const page = (title, body, head = "") =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;
const words = (count, seed) => Array.from({ length: count }, (_, index) => `${seed}${index % 7}`).join(" ");
const SHARED_BODY = `<h1>Shared heading</h1><p>${words(80, "shared")}</p>`;

const LINES_PAGE = [
  "<!doctype html>",
  '<html lang="en"><head><meta charset="utf-8">',
  "<title>Lines of the fixture page with known faults</title>",
  '<meta name="description" content="A page whose faults stand on known lines of its source.">',
  "</head><body><h1>Known lines</h1>",
  '<script type="application/ld+json">{"@context": "https://schema.org", "@type": "Thing",, }</script>',
  `<p>${words(60, "line")}</p>`,
  '<a href="/">Home</a>',
  '<a href="/abc-target"></a>',
  "</body></html>",
].join("\n");

const HEAVY_PAGE = page(
  "Heavy fixture page with many resources",
  "<h1>Heavy</h1>" +
    Array.from({ length: SMALL_IMAGES }, (_, index) => `<img src="/img/s${index}.png" alt="Small ${index}">`).join("\n") +
    '\n<img src="/img/large.png" alt="Large">\n<script src="/big.js"></script>',
);

// 10 KB images, a 600 KB image and a 400 KB script: over 2 MB on one page.
const smallImage = Buffer.alloc(10000, 1).toString("base64");
const ROUTES = [
  {
    host: HOST,
    target: "/",
    body: page(
      "Issues fixture home",
      "<h1>Home</h1>" +
        ["/dup-a", "/dup-b", "/dup-c", "/heavy", "/lines", "/missing", "/hop0", "/noindex", "/canon", "/abc-page", "/ab-only"]
          .map((path) => `<a href="${path}">Go ${path}</a>`)
          .join(" "),
    ),
  },
  ...["/dup-a", "/dup-b", "/dup-c"].map((target) => ({ host: HOST, target, body: page("Shared title of three pages", SHARED_BODY) })),
  { host: HOST, target: "/heavy", body: HEAVY_PAGE },
  { host: HOST, target: "/lines", body: LINES_PAGE },
  { host: HOST, target: "/missing", status: 404, body: page("Not found", "<h1>Missing</h1>") },
  ...Array.from({ length: HOPS }, (_, index) => ({ host: HOST, target: `/hop${index}`, redirect: `/hop${index + 1}` })),
  { host: HOST, target: `/hop${HOPS}`, body: page("End of the redirect chain", `<h1>End</h1><p>${words(60, "end")}</p>`) },
  { host: HOST, target: "/noindex", body: page("Noindex page", "<h1>Noindex</h1>", '<meta name="robots" content="noindex">') },
  { host: HOST, target: "/canon", body: page("Canonicalized page", "<h1>Canon</h1>", '<link rel="canonical" href="/">') },
  { host: HOST, target: "/abc-page", body: page("Search fixture", "<p>x</p>") },
  { host: HOST, target: "/ab-only", body: page("Search fixture two", "<p>y</p>") },
  { host: HOST, target: "/abc-target", body: page("Anchor target", "<h1>Target</h1>") },
  ...Array.from({ length: SMALL_IMAGES }, (_, index) => ({ host: HOST, target: `/img/s${index}.png`, bodyBase64: smallImage, contentType: "image/png" })),
  { host: HOST, target: "/img/large.png", bodyBase64: Buffer.alloc(600000, 2).toString("base64"), contentType: "image/png" },
  { host: HOST, target: "/big.js", body: `const filler = "${"x".repeat(400000)}";`, contentType: "application/javascript" },
];

let core;
let site;
let browser;
let projectId;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (tab, name) => tab.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });
const RAW_KEY = /\b(issuesPage|dashboard|issueTypes|table|common|nav|urlInventory|projects|projectDetails|summary)\.[A-Za-z_]+\b/;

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

/** A page of the workspace at `hash` with the suite's project active and no stored issue query. */
async function openWorkspace(hash, { language = "en", stored, project = projectId } = {}) {
  const opened = await openPage(browser, `${core.servingUrl}#/projects`, { language, viewport: { width: 1440, height: 900 } });
  await opened.page.evaluate(
    ([id, query]) => {
      localStorage.setItem("marrowfieldActiveProjectId:v1", id);
      if (query) localStorage.setItem(`marrowfieldIssueTablePreferences:v1:${id}`, JSON.stringify({ query }));
    },
    [project, stored],
  );
  await opened.page.evaluate((target) => (window.location.hash = target), hash);
  await opened.page.reload();
  return opened;
}

const listCalls = (ipcCalls, from = 0) => ipcCalls.slice(from).filter((call) => call.name === "list_issues").map((call) => call.args.query);

async function waitFor(check, what, tries = 2400) {
  for (let attempt = 0; attempt < tries; attempt += 1) {
    const value = await check();
    if (value) return value;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

const waitForList = (ipcCalls, predicate, what, from = 0) =>
  waitFor(() => listCalls(ipcCalls, from).find(predicate), `a list_issues call ${what}: ${JSON.stringify(listCalls(ipcCalls))}`);

async function chooseOption(tab, label, option) {
  await tab.getByRole("combobox", { name: label }).click();
  await tab.getByRole("option", { name: option }).first().click();
}

async function chooseType(tab, issueType, label) {
  await tab.getByRole("combobox", { name: "Type" }).click();
  await tab.getByPlaceholder("Search type...").fill(label);
  await tab.getByRole("option", { name: new RegExp(`^${label}`) }).first().click();
  return issueType;
}

const rows = (tab) => tab.locator("tr[data-issue-id]");
const range = (tab) => tab.getByTestId("issues-range");

function assertNoRawKeys(text, where) {
  assert.doesNotMatch(text, RAW_KEY, `a raw dictionary key on ${where}`);
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, ROUTES);
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, respectRobotsTxt: false, useSitemap: false };
  const created = await ok("create_project", { input: { name: "Issues fixture", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings } });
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

test("the dashboard's loading-errors entry opens the issues page with group http, ignoring and then overwriting the stored query", async () => {
  const stored = { severity: "critical", issueStatus: "all", limit: 50, search: "stored" };
  const { context, page: tab, ipcCalls } = await openWorkspace("#/dashboard", { stored });
  try {
    const entry = tab.getByRole("button", { name: /Fix pages with loading errors/ });
    await entry.waitFor();
    await shot(tab, "dashboard-en");
    assertNoRawKeys(await tab.locator("body").innerText(), "the dashboard");
    await entry.click();
    const first = await waitForList(ipcCalls, () => true, "after the hand-over");
    assert.equal(first.issueTypeGroup, "http");
    assert.equal(first.severity, "all");
    assert.equal(first.limit, 25);
    assert.equal("search" in first, false);
    await rows(tab).first().waitFor();
    assert.equal(await tab.evaluate(() => sessionStorage.getItem("marrowfieldIssuesRouteState")), null);
    const saved = JSON.parse(await tab.evaluate((id) => localStorage.getItem(`marrowfieldIssueTablePreferences:v1:${id}`), projectId));
    assert.equal(saved.query.issueTypeGroup, "http");
    assert.equal(saved.query.severity, "all");
    assert.equal(saved.query.limit, 25);
    assert.equal(await tab.locator('[data-severity="all"]').getAttribute("aria-pressed"), "true");
    // The group the list is filtered by stands in the controls, beside a type select reading "All".
    const chip = tab.getByTestId("issues-group-filter");
    assert.match(await chip.innerText(), /HTTP and loading errors/);
    assert.equal((await tab.getByRole("combobox", { name: "Type" }).innerText()).trim(), "All");
    const handedOverTotal = await range(tab).innerText();

    // Opened again from the sidebar, the page has no group filter left.
    const sidebar = tab.locator("aside");
    await sidebar.locator('[data-nav="nav.dashboard"]').click();
    await tab.getByTestId("dashboard-page").waitFor();
    let from = ipcCalls.length;
    await sidebar.locator('[data-nav="nav.issues"]').click();
    const reopened = await waitForList(ipcCalls, () => true, "after reopening from the sidebar", from);
    assert.equal("issueTypeGroup" in reopened, false, JSON.stringify(reopened));
    await rows(tab).first().waitFor();
    assert.equal(await chip.count(), 0);

    // Handed over once more, the chip's clear button lifts the filter.
    await sidebar.locator('[data-nav="nav.dashboard"]').click();
    await entry.click();
    await chip.waitFor();
    await tab.waitForFunction((text) => document.querySelector("[data-testid=issues-range]")?.textContent === text, handedOverTotal);
    from = ipcCalls.length;
    await chip.getByRole("button", { name: "Clear filter: HTTP and loading errors" }).click();
    const cleared = await waitForList(ipcCalls, () => true, "after clearing the group", from);
    assert.equal("issueTypeGroup" in cleared, false, JSON.stringify(cleared));
    await chip.waitFor({ state: "detached" });
    await tab.waitForFunction((text) => document.querySelector("[data-testid=issues-range]")?.textContent !== text, handedOverTotal);
  } finally {
    await context.close();
  }
});

test("the first list query carries the defaults; headers sort asc, desc, asc; a chip resets type and group", async () => {
  const { context, page: tab, ipcCalls } = await openWorkspace("#/issues");
  try {
    const first = await waitForList(ipcCalls, () => true, "at all");
    const summary = await ok("get_scan_summary", { projectId });
    assert.deepEqual(first, {
      scanId: summary.id,
      limit: 25,
      offset: 0,
      severity: "all",
      issueStatus: "open",
      sortBy: "priorityScore",
      sortDirection: "desc",
    });
    await rows(tab).first().waitFor();
    await shot(tab, "issues-en");
    assertNoRawKeys(await tab.locator("body").innerText(), "the issues page");

    await chooseType(tab, "duplicate_content", "Duplicate content");
    await waitForList(ipcCalls, (query) => query.issueType === "duplicate_content", "for the type");
    let from = ipcCalls.length;
    await tab.locator('th[data-column="url"] button').click();
    await waitForList(ipcCalls, (query) => query.sortBy === "url" && query.sortDirection === "asc", "sorted up", from);
    from = ipcCalls.length;
    await tab.locator('th[data-column="url"] button').click();
    await waitForList(ipcCalls, (query) => query.sortBy === "url" && query.sortDirection === "desc", "sorted down", from);
    from = ipcCalls.length;
    await tab.locator('th[data-column="canonical"] button').click();
    await waitForList(ipcCalls, (query) => query.sortBy === "url" && query.sortDirection === "asc", "sorted up again", from);
    assert.equal(await tab.locator('th[data-column="url"]').getAttribute("aria-sort"), "ascending");

    from = ipcCalls.length;
    await tab.locator('[data-severity="warning"]').click();
    const chip = await waitForList(ipcCalls, (query) => query.severity === "warning", "for the chip", from);
    assert.equal("issueType" in chip, false);
    assert.equal("issueTypeGroup" in chip, false);
    assert.equal(chip.offset, 0);
  } finally {
    await context.close();
  }
});

test("typing abc shows the rows for abc although the reply for ab comes last", async () => {
  const { context, page: tab, ipcCalls } = await openWorkspace("#/issues");
  try {
    await rows(tab).first().waitFor();
    const scanId = listCalls(ipcCalls)[0].scanId;
    const totalOf = async (search) =>
      (await ok("list_issues", { query: { scanId, limit: 25, severity: "all", issueStatus: "open", search } })).total;
    const [abTotal, abcTotal] = [await totalOf("ab"), await totalOf("abc")];
    assert.ok(abTotal > abcTotal && abcTotal > 0, `ab ${abTotal}, abc ${abcTotal}`);
    const ab = await holdReplies(tab, "list_issues", (args) => args.query?.search === "ab");
    await tab.getByTestId("issues-search").pressSequentially("abc", { delay: 80 });
    await range(tab).filter({ hasText: new RegExp(`/ ${abcTotal}$`) }).waitFor();
    assert.equal(ab.held(), 1);
    await ab.release();
    assert.match(await range(tab).innerText(), new RegExp(`/ ${abcTotal}$`));
  } finally {
    await context.close();
  }
});

test("ticking 3 rows and choosing Ignored sends one bulk call; the rows leave the open list; the drawer waits while rows are ticked", async () => {
  const { context, page: tab, ipcCalls } = await openWorkspace("#/issues");
  try {
    await rows(tab).nth(3).waitFor();
    const ids = [];
    for (const index of [0, 1, 2]) {
      const row = rows(tab).nth(index);
      ids.push(await row.getAttribute("data-issue-id"));
      await row.getByRole("checkbox").click();
    }
    await tab.getByRole("button", { name: "Triage", exact: true }).click();
    const drawer = tab.getByTestId("issue-triage-drawer");
    await drawer.waitFor();
    for (const status of ["open", "ignored", "false_positive", "fixed"]) assert.equal(await drawer.locator(`[data-status="${status}"]`).isDisabled(), true);
    assert.equal(await drawer.locator("textarea").isDisabled(), true);
    await tab.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });

    const from = ipcCalls.length;
    await chooseOption(tab, "Selected issue actions", "Ignored");
    await waitForList(ipcCalls, () => true, "after the bulk change", from);
    const bulk = ipcCalls.slice(from).filter((call) => call.name === "bulk_update_issue_status");
    assert.equal(bulk.length, 1);
    assert.deepEqual([...bulk[0].args.input.issueIds].sort(), [...ids].sort());
    assert.equal(bulk[0].args.input.issueStatus, "ignored");
    await waitFor(async () => {
      const shown = await rows(tab).evaluateAll((elements) => elements.map((element) => element.getAttribute("data-issue-id")));
      return shown.length > 0 && ids.every((id) => !shown.includes(id));
    }, "the ignored rows to leave");
  } finally {
    await context.close();
  }
});

test("drawer: a status change reloads the list and keeps the triaged issue, whose note the next save writes; a 2000-character note; a 10-hop chain shows 8 hops", async () => {
  const { context, page: tab, ipcCalls } = await openWorkspace("#/issues");
  try {
    await rows(tab).nth(1).waitFor();
    const firstId = await rows(tab).first().getAttribute("data-issue-id");
    const secondId = await rows(tab).nth(1).getAttribute("data-issue-id");
    await rows(tab).first().locator('[data-cell="issueTitle"] button').click();
    const drawer = tab.getByTestId("issue-triage-drawer");
    await drawer.waitFor();
    await shot(tab, "issues-drawer-en");
    assertNoRawKeys(await drawer.innerText(), "the drawer");

    let from = ipcCalls.length;
    await drawer.locator('[data-status="fixed"]').click();
    await waitForList(ipcCalls, () => true, "after the status change", from);
    await tab.locator(`tr[data-issue-id="${secondId}"]`).waitFor();
    await waitFor(async () => (await tab.locator(`tr[data-issue-id="${firstId}"]`).count()) === 0, "the fixed issue to leave the list");
    // The drawer keeps the issue just triaged, now fixed, and says that it left the list.
    await drawer.locator('[data-status="fixed"].bg-slate-900').waitFor();
    await tab.locator("[data-sonner-toast]").filter({ hasText: "Triage status: Fixed" }).waitFor();
    assert.match(await drawer.getByTestId("issue-moved-notice").innerText(), /is now Fixed .*left the list\. It stays here/);
    assert.equal(await tab.locator('tr[data-issue-id][data-selected="true"]').count(), 0);

    const note = drawer.locator("textarea");
    await note.fill("n".repeat(2000));
    await note.press("x");
    assert.equal(await drawer.getByTestId("note-counter").innerText(), "2000/2000");
    assert.equal((await note.inputValue()).length, 2000);
    from = ipcCalls.length;
    await drawer.getByRole("button", { name: "Save note" }).click();
    await waitFor(() => ipcCalls.slice(from).some((call) => call.name === "update_issue_note"), "the note save");
    await tab.locator("[data-sonner-toast]").filter({ hasText: "Note saved" }).waitFor();
    const notes = ipcCalls.slice(from).filter((call) => call.name === "update_issue_note");
    assert.deepEqual(notes.map((call) => call.args.input.issueId), [firstId]);
    const saved = await ok("get_issue_details", { issueId: firstId });
    assert.equal(saved.issue.issueStatus, "fixed");
    assert.equal(saved.issue.issueNote, "n".repeat(2000));
    assert.equal((await ok("get_issue_details", { issueId: secondId })).issue.issueNote ?? "", "");
    await sleep(500);
    assert.equal(listCalls(ipcCalls, from).length, 0);
    await tab.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    // Closed, the drawer let go of it: the list's first row is the selected one again.
    await tab.locator(`tr[data-issue-id="${secondId}"][data-selected="true"]`).waitFor();

    // The redirect chain of the first hop.
    await tab.getByTestId("issues-search").fill("/hop0");
    const hopRow = tab.locator("tr[data-issue-id]").filter({ hasText: "/hop0" }).first();
    await hopRow.waitFor();
    await hopRow.locator('[data-cell="issueTitle"] button').click();
    await drawer.getByTestId("issue-redirect-chain").waitFor();
    assert.equal(await drawer.locator("[data-hop]").count(), 8);
  } finally {
    await context.close();
  }
});

test("in Russian the drawer reads Статус индексации; pages, drawer and dialogs show no raw keys", async () => {
  const { context, page: tab } = await openWorkspace("#/issues", { language: "ru" });
  try {
    await rows(tab).first().locator('[data-cell="issueTitle"] button').click();
    const drawer = tab.getByTestId("issue-triage-drawer");
    await drawer.getByTestId("issue-url-field").filter({ hasText: "Статус индексации" }).first().waitFor();
    await shot(tab, "issues-drawer-ru");
    assertNoRawKeys(await drawer.innerText(), "the Russian drawer");
    await tab.keyboard.press("Escape");
    await shot(tab, "issues-ru");
    assertNoRawKeys(await tab.locator("body").innerText(), "the Russian issues page");
    await tab.evaluate(() => (window.location.hash = "#/dashboard"));
    await tab.getByTestId("dashboard-page").waitFor();
    await shot(tab, "dashboard-ru");
    assertNoRawKeys(await tab.locator("body").innerText(), "the Russian dashboard");
  } finally {
    await context.close();
  }
});

test("dialogs: three duplicate pages with the current one marked; 250 resources paged by 100 and sorted by size", async () => {
  const { context, page: tab, ipcCalls } = await openWorkspace("#/issues", { stored: { issueStatus: "all" } });
  try {
    await rows(tab).first().waitFor();
    await chooseType(tab, "duplicate_title", "Duplicate title");
    await waitForList(ipcCalls, (query) => query.issueType === "duplicate_title", "for duplicate titles");
    await tab.getByRole("button", { name: "3 pages" }).first().click();
    const duplicates = tab.getByTestId("duplicate-pages-dialog");
    await duplicates.locator("[data-duplicate-row]").nth(2).waitFor();
    assert.equal(await duplicates.locator("[data-duplicate-row]").count(), 3);
    assert.equal(await duplicates.locator('[data-duplicate-row][data-current="true"]').count(), 1);
    assert.equal(await duplicates.getByText("Current", { exact: true }).count(), 1);
    await shot(tab, "issues-duplicates-en");
    await tab.keyboard.press("Escape");
    await duplicates.waitFor({ state: "detached" });

    await chooseType(tab, "heavy_page_resources", "Heavy page resources");
    await waitForList(ipcCalls, (query) => query.issueType === "heavy_page_resources", "for heavy pages");
    // The rows of duplicate titles may still be on screen until the new answer arrives.
    await tab.getByRole("button", { name: "3 pages" }).first().waitFor({ state: "detached" });
    await rows(tab).first().locator('[data-cell="evidence"] button').click();
    const resources = tab.getByTestId("page-resources-dialog");
    const footer = resources.getByTestId("resources-range");
    await footer.filter({ hasText: "1-100 of 250" }).waitFor();
    const pages = resources.getByTestId("resources-pages");
    assert.deepEqual(await pages.locator("button:not([aria-label]), span").allInnerTexts(), ["1", "2", "3"]);
    await pages.getByRole("button", { name: "3", exact: true }).click();
    await footer.filter({ hasText: "201-250 of 250" }).waitFor();
    assert.equal(await pages.getByRole("button", { name: "Next page" }).isDisabled(), true);
    await shot(tab, "issues-resources-en");
    const from = ipcCalls.length;
    await resources.locator('[data-sort="contentLength"]').click();
    await waitFor(
      () =>
        ipcCalls
          .slice(from)
          .some((call) => call.name === "list_page_resources" && call.args.query.sortBy === "contentLength" && call.args.query.sortDirection === "asc" && call.args.query.offset === 0),
      "the ascending size sort",
    );
    await footer.filter({ hasText: "1-100 of 250" }).waitFor();
  } finally {
    await context.close();
  }
});

test("the anchor-less link's line button opens the viewer on that line", async () => {
  const { context, page: tab, ipcCalls } = await openWorkspace("#/issues", { stored: { issueStatus: "all" } });
  try {
    await rows(tab).first().waitFor();
    await chooseType(tab, "link_missing_anchor_text", "Link missing anchor");
    await waitForList(ipcCalls, (query) => query.issueType === "link_missing_anchor_text", "for anchor-less links");
    const button = rows(tab).first().locator(`[data-cell="evidence"] button[data-source-line="${ANCHORLESS_LINE}"]`);
    await button.click();
    const viewer = tab.getByTestId("page-source-viewer");
    await viewer.locator('[data-highlighted="true"]').first().waitFor();
    const call = ipcCalls.find((entry) => entry.name === "get_page_source");
    assert.match(call.args.url, /\/lines$/);
    assert.equal(call.args.target.missingAnchor, true);
    assert.match(call.args.target.targetUrl, /\/abc-target$/);
    assert.equal(await viewer.locator('[data-highlighted="true"]').first().getAttribute("data-source-line"), String(ANCHORLESS_LINE));
    await shot(tab, "issues-source-en");
  } finally {
    await context.close();
  }
});

test("an inherited offset past the end of the list shows the first page", async () => {
  const { context, page: tab, ipcCalls } = await openWorkspace("#/issues", { stored: { offset: 500, limit: 25 } });
  try {
    const first = await waitForList(ipcCalls, () => true, "at all");
    assert.equal(first.offset, 500);
    await waitForList(ipcCalls, (query) => query.offset === 0, "from the top");
    await range(tab).filter({ hasText: /^1-/ }).waitFor();
    const saved = JSON.parse(await tab.evaluate((id) => localStorage.getItem(`marrowfieldIssueTablePreferences:v1:${id}`), projectId));
    assert.equal(saved.query.offset, 0);
  } finally {
    await context.close();
  }
});

test("a 1,000-row page of a seeded scan scrolls with at most 40 rows in the DOM", async () => {
  // The seeding writes into the application's database, which the running program holds.
  await core.halt();
  const seeded = JSON.parse(
    execFileSync(join(dirname(program), "veldcrawl-dev"), ["seed-scan", "--root", core.root, "--pages", "500", "--issues-per-page", "2", "--name", "Seeded issues"], {
      encoding: "utf8",
    }),
  );
  core = await startVeldcrawl(program, { root: core.root, port: core.port });
  const { context, page: tab } = await openWorkspace("#/issues", { project: seeded.projectId, stored: { limit: 1000 } });
  try {
    await range(tab).filter({ hasText: "1-1000 / 1000" }).waitFor();
    const scrolled = await tab.evaluate(async () => {
      const scroller = document.querySelector('[data-testid="issue-table-scroll"]');
      let most = 0;
      for (let top = 0; top <= scroller.scrollHeight; top += Math.floor(scroller.clientHeight / 2)) {
        scroller.scrollTop = top;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        most = Math.max(most, document.querySelectorAll("tr[data-issue-id]").length);
      }
      const numbers = [...document.querySelectorAll("tr[data-issue-id] td:first-child")].map((cell) => Number(cell.textContent));
      return { most, last: Math.max(...numbers), height: scroller.scrollHeight };
    });
    assert.ok(scrolled.most > 0 && scrolled.most <= 40, `${scrolled.most} rows in the DOM`);
    assert.equal(scrolled.last, 1000);
    assert.ok(scrolled.height >= 64 * 1000, `the table is ${scrolled.height} px high`);
  } finally {
    await context.close();
  }
});

test("the dialogs and the image preview in both languages show no raw dictionary key", async () => {
  for (const language of ["en", "ru"]) {
    const open = (issueType) => openWorkspace("#/issues", { language, stored: { issueType, issueStatus: "all" } });
    let opened = await open("duplicate_title");
    try {
      await opened.page.locator('tr[data-issue-id] [data-cell="evidence"] button').first().click();
      const dialog = opened.page.getByTestId("duplicate-pages-dialog");
      await dialog.locator("[data-duplicate-row]").first().waitFor();
      assertNoRawKeys(await dialog.innerText(), `the ${language} duplicate-pages dialog`);
      await shot(opened.page, `issues-duplicates-${language}`);
    } finally {
      await opened.context.close();
    }
    opened = await open("heavy_page_resources");
    try {
      await opened.page.locator('tr[data-issue-id] [data-cell="evidence"] button').first().click();
      const dialog = opened.page.getByTestId("page-resources-dialog");
      await dialog.locator("[data-resource-row]").first().waitFor();
      assertNoRawKeys(await dialog.innerText(), `the ${language} page-resources dialog`);
      await shot(opened.page, `issues-resources-${language}`);
    } finally {
      await opened.context.close();
    }
    opened = await open("large_image_resource");
    try {
      await opened.page.locator('tr[data-issue-id] [data-cell="object"] button').first().click();
      const dialog = opened.page.getByTestId("large-image-dialog");
      await dialog.waitFor();
      // The crawled image is not requested: a placeholder with its address stands in for it.
      await dialog.locator("[data-image-placeholder]").waitFor();
      assert.equal(await dialog.locator("img").count(), 0);
      assertNoRawKeys(await dialog.innerText(), `the ${language} image preview`);
      await shot(opened.page, `issues-image-${language}`);
    } finally {
      await opened.context.close();
    }
  }
});
