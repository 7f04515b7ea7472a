// The main road in a real browser against `veldcrawl --serve` and the fixture site: the empty crawl
// page, the project form (defaults, refusals, creating a project, editing its settings), the
// project list (its first query, sorting, the search race, quiet polling during a crawl, the action
// menu and its dialogs) and the project overview (never crawled, a full crawl, pause and resume, a
// refused resume, a crawl the program stopped with and cancelled after the restart) with the
// interface's lines in the crawl log. Screenshots of every page in both
// languages go to build/e2e-screenshots/.
//
// A test that needs a command the core does not carry yet probes it once and is skipped only when
// the core answers that it is not implemented.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, holdReplies, launchBrowser, openPage, pauseClock, screenshots, sentAt, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
let core;
let site;
let browser;
const missing = new Set();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const NOT_IMPLEMENTED = /is not implemented yet/;

// A page the analysis finds little wrong with, and one it finds much wrong with.
const goodPage = (host, title, links = []) =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title} for the browser suite</title>` +
  `<meta name="description" content="${title}: a fixture page with a description long enough for the audit to accept it as written.">` +
  `<meta name="viewport" content="width=device-width, initial-scale=1"><link rel="canonical" href="http://${host}:{port}/"></head>` +
  `<body><h1>${title}</h1><p>${"Plain words of a fixture page. ".repeat(40)}</p>` +
  links.map((href) => `<a href="${href}">${href}</a>`).join("") +
  `</body></html>`;
const poorPage = (links = []) => `<html><body><p>x</p>${links.map((href) => `<a href="${href}">${href}</a>`).join("")}</body></html>`;

const SLOW_PAGES = ["/s1", "/s2", "/s3", "/s4", "/s5", "/s6"];
const STOPPED_PAGES = Array.from({ length: 30 }, (_, index) => `/t${index}`);
const ROUTES = [
  { host: "site.localhost", target: "/", body: goodPage("site.localhost", "Fixture home", ["/about"]) },
  { host: "site.localhost", target: "/about", body: goodPage("site.localhost", "About the fixture") },
  // The slow site: its start page takes 6 s, each further page 0.7 s.
  { host: "slow.localhost", target: "/", body: poorPage(SLOW_PAGES), delayMs: 6000 },
  ...SLOW_PAGES.map((target) => ({ host: "slow.localhost", target, body: poorPage(SLOW_PAGES), delayMs: 700 })),
  // The same site with a start page of 20 s, for a list that must be read before the crawl stores
  // anything, however long a busy machine takes to open the page.
  { host: "slower.localhost", target: "/", body: poorPage(SLOW_PAGES), delayMs: 20000 },
  ...SLOW_PAGES.map((target) => ({ host: "slower.localhost", target, body: poorPage(SLOW_PAGES), delayMs: 700 })),
  // The site of a crawl the program stops with: a quick start page, then 0.6 s a page.
  { host: "stopped.localhost", target: "/", body: poorPage(STOPPED_PAGES) },
  ...STOPPED_PAGES.map((target) => ({ host: "stopped.localhost", target, body: poorPage(STOPPED_PAGES), delayMs: 600 })),
];

const siteUrl = (host) => `http://${host}:${site.port}/`;
const crawlSettings = (changes = {}) => ({ ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, ...changes });

async function ok(name, args) {
  const reply = await core.command(name, args);
  assert.ok("ok" in reply, `${name}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

async function createProject(name, startUrl, settings = crawlSettings(), tags = []) {
  return (await ok("create_project", { input: { name, startUrl, tags, settings } })).project;
}

async function projectItem(id) {
  const list = await ok("list_projects", { query: { status: "all" } });
  return list.items.find((item) => item.id === id);
}

async function waitForStatus(id, wanted, timeoutMs = 120000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const item = await projectItem(id);
    if (wanted.includes(item?.lastScanStatus)) return item;
    if (Date.now() > until) assert.fail(`project ${id} stayed ${item?.lastScanStatus}, wanted ${wanted}`);
    await sleep(250);
  }
}

/** Skips the test when the core does not carry one of `commands` yet. */
function needs(t, ...commands) {
  const absent = commands.filter((name) => missing.has(name));
  if (absent.length === 0) return false;
  t.skip(`the core does not implement ${absent.join(", ")} yet`);
  return true;
}

const hashOf = (page) => page.evaluate(() => window.location.hash);
const rowNames = (page) => page.locator("[data-project-row] td:first-child button").allTextContents();
const listQueries = (ipcCalls, from = 0) => ipcCalls.slice(from).filter((call) => call.name === "list_projects").map((call) => call.args.query);
const shot = (page, name) => page.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });

/** The screenshot `name` of the page at `hash` in Russian, once the locator `ready` shows. */
async function russianShot(hash, ready, name) {
  const { context, page } = await openPage(browser, core.servingUrl + hash, { language: "ru" });
  await ready(page).waitFor();
  await page.waitForTimeout(300);
  await shot(page, name);
  await context.close();
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, ROUTES);
  // Probe each command of the parts still to come once; every probe is harmless.
  const probes = {
    get_scan_summary: { projectId: "probe" },
    get_crawl_diagnostics: { scanId: "probe" },
    list_issues: { query: { scanId: "probe" } },
    write_crawl_log: { message: "browser suite probe" },
    pause_crawl: { projectId: "probe" },
    resume_crawl: { projectId: "probe" },
    cancel_crawl: { projectId: "probe" },
  };
  for (const [name, args] of Object.entries(probes)) {
    const reply = await core.command(name, args);
    if (typeof reply.error === "string" && NOT_IMPLEMENTED.test(reply.error)) missing.add(name);
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  site?.stop();
});

// ---- The crawl page, before any project exists --------------------------------------------

test("/crawl with no project shows the empty crawl page with a disabled Start and sends no command of its own", async () => {
  for (const [language, start] of [["en", "Start crawl"], ["ru", "Запустить скан"]]) {
    const { context, page, ipcCalls, violations } = await openPage(browser, core.servingUrl + "#/crawl", { language });
    await page.getByTestId("crawl-page").waitFor();
    const button = page.getByRole("button", { name: start });
    assert.equal(await button.isDisabled(), true);
    await page.waitForTimeout(300);
    assert.deepEqual(
      ipcCalls.map((call) => call.name),
      ["list_projects"],
      "only the shell's own project list",
    );
    await shot(page, `crawl-empty-${language}`);
    assert.deepEqual(violations, []);
    await context.close();
  }
});

// ---- The project form -----------------------------------------------------------------------

test("the create form shows the defaults, enables Save only for a name and a start URL, and shows a refusal beside its field", async () => {
  const { context, page, violations } = await openPage(browser, core.servingUrl + "#/projects/new", { language: "en" });
  const form = page.getByTestId("project-form");
  await form.waitFor();
  const value = (label) => page.getByLabel(label, { exact: true }).inputValue();
  assert.equal(await value("Max URL limit"), "1000");
  assert.equal(await value("Crawl depth"), "5");
  assert.equal(await value("Concurrency"), "4");
  assert.equal(await value("User-Agent"), "Veldcrawl Bot");
  assert.match(await page.getByRole("combobox", { name: "Crawl scope" }).textContent(), /Host \+ www/);
  assert.match(await page.getByRole("combobox", { name: "Rendering mode" }).textContent(), /Detect JS risk/);
  await shot(page, "create-project-en");

  const save = page.getByRole("button", { name: "Create project" });
  assert.equal(await save.isDisabled(), true);
  await page.getByLabel("Project name").fill("   ");
  await page.getByLabel("Start URL").fill("  ");
  assert.equal(await save.isDisabled(), true);
  await page.getByLabel("Project name").fill("Refused site");
  assert.equal(await save.isDisabled(), true);
  await page.getByLabel("Start URL").fill("ftp://refused.localhost/");
  assert.equal(await save.isDisabled(), false);
  await save.click();
  // The refusal stands beside its field, and nothing was sent.
  const startUrl = page.getByLabel("Start URL");
  await page.locator('[data-field="startUrl"][aria-invalid="true"]').waitFor();
  const help = await startUrl.getAttribute("aria-describedby");
  assert.equal(await page.locator(`[id="${help}"]`).textContent(), "Start URL must use http or https.");
  assert.equal(await page.getByTestId("form-error").count(), 0);
  assert.equal(await value("Project name"), "Refused site");
  assert.equal(await value("Start URL"), "ftp://refused.localhost/");
  assert.equal(await hashOf(page), "#/projects/new");
  const list = await ok("list_projects", { query: {} });
  assert.equal(list.items.length, 0, "nothing was stored");
  assert.deepEqual(violations, []);
  await context.close();

  await russianShot("#/projects/new", (ru) => ru.getByTestId("project-form"), "create-project-ru");
});

let createdId;

test("a project created through the form lands on its overview, stored with its tags and the default settings", async () => {
  const { context, page, ipcCalls, violations } = await openPage(browser, core.servingUrl + "#/projects/new", { language: "en" });
  await page.getByTestId("project-form").waitFor();
  await page.getByLabel("Project name").fill("Fixture site");
  await page.getByLabel("Start URL").fill(siteUrl("site.localhost"));
  await page.getByLabel("Tags").fill("seo,, client ");
  await page.getByRole("button", { name: "Create project" }).click();
  // "#/projects/new" itself has the overview's shape: wait for the hash of the created project.
  await page.waitForFunction(() => /^#\/projects\/[^/]+$/.test(window.location.hash) && window.location.hash !== "#/projects/new");
  createdId = decodeURIComponent((await hashOf(page)).slice("#/projects/".length));
  const sent = ipcCalls.find((call) => call.name === "create_project").args.input;
  assert.deepEqual(sent.tags, ["seo", "client"]);
  assert.equal(sent.settings.userAgent, "Veldcrawl Bot");
  const stored = await ok("get_project", { projectId: createdId });
  assert.equal(stored.project.name, "Fixture site");
  assert.deepEqual([...stored.project.tags].sort(), ["client", "seo"]);
  assert.equal(stored.settings.maxUrlLimit, 1000);
  assert.equal(stored.settings.crawlScope, "hostWithWww");
  assert.equal(stored.settings.renderMode, "detectOnly");
  // The overview of the new project (in this state of the core possibly its unavailable view).
  await page.locator(`[data-page="ProjectDetailsPage"] [data-project-id="${createdId}"]`).first().waitFor();
  await page.waitForTimeout(300);
  await shot(page, "project-details-en");
  assert.deepEqual(violations, []);
  await context.close();

  await russianShot(`#/projects/${createdId}`, (ru) => ru.locator(`[data-project-id="${createdId}"]`).first(), "project-details-ru");
});

test("the settings page has no tags field, keeps a stored password left blank, and its changes persist after a reload", async () => {
  const settings = crawlSettings({
    authProfile: { kind: "basic", username: "ann", password: "s3cret", bearerToken: "", hasPassword: false, hasBearerToken: false },
  });
  const project = await createProject("Settings site", siteUrl("site.localhost"), settings);
  const address = `${core.servingUrl}#/projects/${project.id}/settings`;
  const { context, page, violations } = await openPage(browser, address, { language: "en" });
  await page.getByTestId("project-form").waitFor();
  assert.equal(await page.getByLabel("Tags").count(), 0);
  const password = page.getByPlaceholder("Saved password - leave blank to keep");
  assert.equal(await password.inputValue(), "");
  const save = page.getByRole("button", { name: "Save", exact: true });
  assert.equal(await save.isDisabled(), true);
  await shot(page, "project-settings-en");

  await page.getByLabel("Concurrency").fill("2");
  await page.getByLabel("User-Agent").fill("Browser Suite Bot");
  await page.getByLabel("Include URL patterns").fill("/blog/*\n/shop/*");
  await page.getByText("Unsaved changes").waitFor();
  await save.click();
  await page.waitForFunction(() => window.location.hash === "#/projects");

  await page.goto(address);
  await page.reload();
  await page.getByTestId("project-form").waitFor();
  assert.equal(await page.getByLabel("Concurrency").inputValue(), "2");
  assert.equal(await page.getByLabel("User-Agent").inputValue(), "Browser Suite Bot");
  assert.equal(await page.getByLabel("Include URL patterns").inputValue(), "/blog/*\n/shop/*");
  const stored = await ok("get_project", { projectId: project.id });
  assert.equal(stored.settings.authProfile.kind, "basic");
  assert.equal(stored.settings.authProfile.hasPassword, true, "the blank password kept the stored one");
  assert.deepEqual(violations, []);
  await context.close();

  await russianShot(`#/projects/${project.id}/settings`, (ru) => ru.getByTestId("project-form"), "project-settings-ru");
});

// ---- The project list -----------------------------------------------------------------------

test("the list asks first by name ascending, sorts by its headers, and typing abc fast ends with the rows for abc", async () => {
  await createProject("abc shop", siteUrl("site.localhost"));
  await createProject("ab blog", siteUrl("site.localhost"));
  const { context, page, ipcCalls, violations } = await openPage(browser, core.servingUrl + "#/projects", { language: "en" });
  await page.getByTestId("projects-table").waitFor();
  await page.waitForTimeout(300);
  const first = listQueries(ipcCalls);
  assert.ok(first.length >= 1);
  for (const query of first) assert.deepEqual(query, { sortBy: "name", sortDirection: "asc" });
  await shot(page, "projects-en");

  const header = (name) => page.locator("thead").getByRole("button", { name });
  const lastQuery = async (expected) => {
    await page.waitForFunction(() => !document.querySelector('[data-testid="projects-skeleton"]'));
    assert.deepEqual(listQueries(ipcCalls).at(-1), expected);
  };
  await header("Health").click();
  await lastQuery({ sortBy: "healthScore", sortDirection: "desc" });
  await header("Health").click();
  await lastQuery({ sortBy: "healthScore", sortDirection: "asc" });
  await header("Project").click();
  await lastQuery({ sortBy: "name", sortDirection: "desc" });
  assert.equal(await page.locator('th[data-sort="name"]').getAttribute("aria-sort"), "descending");

  // The answer for "ab" is held back until after the one for "abc" has arrived.
  const ab = await holdReplies(page, "list_projects", (args) => args.query?.search === "ab");
  const box = page.getByPlaceholder("Search projects or URLs...");
  await box.pressSequentially("abc");
  await page.waitForFunction(() => document.querySelectorAll("[data-project-row]").length === 1);
  assert.deepEqual(await rowNames(page), ["abc shop"]);
  assert.equal(ab.held(), 1);
  await ab.release();
  assert.deepEqual(await rowNames(page), ["abc shop"]);
  assert.deepEqual(
    listQueries(ipcCalls)
      .map((query) => query.search)
      .filter((search) => search !== undefined),
    ["a", "ab", "abc"],
  );
  assert.deepEqual(violations, []);
  await context.close();

  await russianShot("#/projects", (ru) => ru.getByTestId("projects-table"), "projects-ru");
});

test("while a crawl runs the list refreshes every 1.5 s without a skeleton and without reordering, and stops when it ends", async () => {
  // A finished crawl of a good page, and a project about to crawl a slow, poor one.
  const done = await createProject("Done site", siteUrl("site.localhost"));
  await ok("start_crawl", { projectId: done.id });
  const doneItem = await waitForStatus(done.id, ["completed"]);
  const slow = await createProject("Slow site", siteUrl("slower.localhost"), crawlSettings({ concurrency: 1 }));
  const query = { status: "all", sortBy: "issuesCount", sortDirection: "asc" };
  await ok("start_crawl", { projectId: slow.id });

  const { context, page, violations } = await openPage(browser, core.servingUrl + "#/projects", { language: "en", clock: true });
  await page.getByTestId("projects-table").waitFor();
  // Issues ascending; only the two crawl projects are shown.
  await page.getByRole("combobox", { name: "Status" }).click();
  await page.getByRole("option", { name: "All statuses" }).click();
  const header = page.locator("thead").getByRole("button", { name: "Issues" });
  await header.click();
  await header.click();
  // The rows are read once the answer to the search has arrived (a refresh may overtake it).
  const searched = page.waitForResponse((response) => {
    const sent = JSON.parse(response.request().postData() ?? "{}").query ?? {};
    return response.url().endsWith("/ipc/list_projects") && sent.search === " site" && sent.sortBy === "issuesCount" && sent.sortDirection === "asc";
  });
  await page.getByPlaceholder("Search projects or URLs...").fill(" site");
  await searched;
  await page.waitForFunction(() => !document.querySelector('[data-testid="projects-skeleton"]'));
  const shown = (await rowNames(page)).filter((name) => name === "Done site" || name === "Slow site");
  assert.deepEqual(shown, ["Slow site", "Done site"], "the running project has no issues yet");
  const progress = page.locator(`[data-project-row="${slow.id}"] [data-progress]`);
  assert.equal(await progress.count(), 1);

  await page.evaluate(() => {
    window.__skeletons = 0;
    new MutationObserver(() => {
      if (document.querySelector('[data-testid="projects-skeleton"]')) window.__skeletons += 1;
    }).observe(document.body, { childList: true, subtree: true });
    window.__crawlEnded = false;
    for (const name of ["crawl:completed", "crawl:failed"]) window.addEventListener(name, () => (window.__crawlEnded = true));
  });
  await pauseClock(page);
  const from = (await sentAt(page, "list_projects")).length;
  // Two refreshes while the crawl runs; the crawl ends; the next refresh shows the end.
  for (let i = 0; i < 2; i += 1) await page.clock.runFor(1500);
  const slowItem = await waitForStatus(slow.id, ["completed", "failed", "cancelled"], 90000);
  // The page has the core's end event as well: it reloads on one only when it is not refreshing.
  const until = Date.now() + 120000;
  while (!(await page.evaluate(() => window.__crawlEnded))) {
    assert.ok(Date.now() < until, "the page received the end of the crawl");
    await sleep(100);
  }
  await page.clock.runFor(1500);
  await progress.waitFor({ state: "detached" });
  // A minute of the page's clock sends nothing more.
  await page.clock.runFor(60000);
  const times = (await sentAt(page, "list_projects")).slice(from);
  assert.equal(times.length, 3, "three refreshes, then none");
  assert.deepEqual(times.slice(1).map((at, index) => at - times[index]), [1500, 1500]);
  assert.equal(await page.evaluate(() => window.__skeletons), 0);
  // The core now orders the slow project after the done one; the rows stay where they were.
  assert.ok(slowItem.issuesCount > doneItem.issuesCount, `issues ${slowItem.issuesCount} vs ${doneItem.issuesCount}`);
  const coreOrder = (await ok("list_projects", { query: { ...query, search: " site" } })).items.map((item) => item.name);
  assert.ok(coreOrder.indexOf("Done site") < coreOrder.indexOf("Slow site"));
  assert.deepEqual((await rowNames(page)).filter((name) => name === "Done site" || name === "Slow site"), ["Slow site", "Done site"]);
  assert.deepEqual(violations, []);
  await context.close();
});

test("archive is disabled for a running and for an archived project; delete asks first and a failed delete keeps its dialog open", async () => {
  const archived = await createProject("Archived site", siteUrl("site.localhost"));
  assert.equal(await ok("archive_project", { projectId: archived.id }), true);
  const running = await createProject("Running site", siteUrl("slow.localhost"), crawlSettings({ concurrency: 1 }));
  const never = await createProject("Idle site", siteUrl("site.localhost"));
  await ok("start_crawl", { projectId: running.id });
  const { context, page, violations } = await openPage(browser, core.servingUrl + "#/projects", { language: "en" });
  await page.getByTestId("projects-table").waitFor();
  const archiveItem = async (id) => {
    await page.locator(`[data-project-row="${id}"] [data-action=menu]`).click();
    const item = page.getByRole("menu").locator('[data-item="archiveProject"]');
    const disabled = await item.isDisabled();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-item")), "openAudit", "the first item has the focus");
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    return disabled;
  };
  assert.equal(await archiveItem(running.id), true, "running");
  assert.equal(await archiveItem(never.id), false, "never crawled");
  // The focus is back on the menu button after Escape.
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-action")), "menu");
  await page.getByRole("combobox", { name: "Status" }).click();
  await page.getByRole("option", { name: "Archived" }).click();
  await page.locator(`[data-project-row="${archived.id}"]`).waitFor();
  assert.equal(await archiveItem(archived.id), true, "archived");

  // A refusal of the delete: the dialog stays open and shows the text it received.
  const refusal = "database is locked";
  await page.route("**/ipc/delete_project", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ error: refusal }) }));
  await page.locator(`[data-project-row="${archived.id}"] [data-action=menu]`).click();
  await page.getByRole("menu").locator('[data-item="deleteProject"]').click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: "Delete" }).click();
  await dialog.getByRole("alert").filter({ hasText: refusal }).waitFor();
  assert.equal(await dialog.isVisible(), true);
  await page.unroute("**/ipc/delete_project");
  // Confirmed again with the core answering: the project is gone.
  await dialog.getByRole("button", { name: "Delete" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.locator(`[data-project-row="${archived.id}"]`).waitFor({ state: "detached" });
  assert.equal(await projectItem(archived.id), undefined);
  assert.deepEqual(violations, []);
  await context.close();
  await waitForStatus(running.id, ["completed", "failed", "cancelled"], 90000);
});

test("a start from the list writes the interface's lines around the core's own in the crawl log", async (t) => {
  if (needs(t, "write_crawl_log")) return;
  const project = await createProject("Logged site", siteUrl("site.localhost"));
  const { context, page } = await openPage(browser, core.servingUrl + "#/projects", { language: "en" });
  await page.locator(`[data-project-row="${project.id}"] [data-action=crawl]`).click();
  const resolvedLine = new RegExp(` frontend startCrawl wrapper resolved projectId=${project.id} scanId=([0-9a-f-]+) status=running$`, "m");
  const until = Date.now() + 120000;
  while (!resolvedLine.test(core.crawlLog())) {
    assert.ok(Date.now() < until, "the resolved line was written");
    await sleep(100);
  }
  await context.close();
  const lines = core.crawlLog().split("\n");
  const at = (pattern) => lines.findIndex((line) => pattern.test(line));
  const invoked = at(new RegExp(` frontend startCrawl wrapper invoked projectId=${project.id}$`));
  const requested = at(new RegExp(` start_crawl requested project_id=${project.id} `));
  const created = at(new RegExp(` start_crawl created scan project_id=${project.id} scan_id=`));
  const scanId = lines[created]?.match(/scan_id=([0-9a-f-]+)/)?.[1];
  const resolved = at(new RegExp(` frontend startCrawl wrapper resolved projectId=${project.id} scanId=${scanId} status=running$`));
  assert.ok(invoked >= 0 && requested > invoked && created > requested && resolved > created, JSON.stringify({ invoked, requested, created, resolved }));
  await waitForStatus(project.id, ["completed", "failed", "cancelled"]);
});

// ---- The project overview -------------------------------------------------------------------

test("a never-crawled project's overview shows Not scanned and dashes, calls two commands, and Export hands the project to the reports page", async (t) => {
  if (needs(t, "get_scan_summary")) return;
  const { context, page, ipcCalls, violations } = await openPage(browser, `${core.servingUrl}#/projects/${createdId}`, { language: "en" });
  await page.evaluate(() => {
    window.__intents = [];
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (this === window.sessionStorage) window.__intents.push([key, value]);
      return setItem.call(this, key, value);
    };
  });
  await page.getByTestId("crawl-state").waitFor();
  assert.equal(await page.getByTestId("card-status").locator("[data-value]").textContent(), "Not scanned");
  assert.equal(await page.getByTestId("progress-panel").count(), 0);
  for (const id of ["coverage", "tile-indexable", "tile-density"]) {
    assert.equal(await page.getByTestId(id).locator("[data-value]").textContent(), "-", id);
  }
  assert.deepEqual(
    ipcCalls.map((call) => call.name).filter((name) => name !== "list_projects"),
    ["get_project", "get_scan_summary"],
  );
  await page.locator("[data-action=export]").click();
  await page.waitForFunction(() => window.location.hash === "#/reports");
  const intents = await page.evaluate(() => window.__intents);
  assert.deepEqual(intents.map(([key, value]) => [key, JSON.parse(value)]), [
    ["marrowfieldReportsRouteIntent:v1", { projectId: createdId, source: "projectOverview" }],
  ]);
  assert.deepEqual(violations, []);
  await context.close();
});

test("a crawl started from the overview shows progress, completes, and shows the summary's figures and the new health score without a reload", async (t) => {
  if (needs(t, "get_scan_summary", "get_crawl_diagnostics", "list_issues")) return;
  const project = await createProject("Overview site", siteUrl("slow.localhost"), crawlSettings({ concurrency: 2 }));
  const { context, page, violations } = await openPage(browser, `${core.servingUrl}#/projects/${project.id}`, { language: "en" });
  await page.getByTestId("crawl-state").waitFor();
  await page.locator('[data-action=crawl][data-crawl-action="start"]').click();
  await page.getByTestId("progress-panel").waitFor();
  assert.equal(await page.getByTestId("card-status").locator("[data-value]").textContent(), "Running");
  await page.getByTestId("progress-panel").waitFor({ state: "detached" });
  await page.getByTestId("card-status").locator("[data-value]", { hasText: "Completed" }).waitFor();
  const summary = await ok("get_scan_summary", { projectId: project.id });
  const stored = await ok("get_project", { projectId: project.id });
  const figure = (id) => page.getByTestId(id).locator("[data-value]").textContent();
  const grouped = (n) => new Intl.NumberFormat("ru-RU").format(n);
  assert.equal(await figure("card-crawled"), grouped(summary.totalCrawled));
  assert.equal(await figure("card-issues"), grouped(summary.issueCounts.total));
  // The health card follows the crawl's end without a reload.
  const score = summary.scanTrend?.currentHealthScore ?? stored.project.healthScore;
  assert.equal(typeof score, "number");
  await page.getByTestId("health-value").filter({ hasText: `${score}%` }).waitFor();
  await shot(page, "project-details-crawled-en");
  assert.deepEqual(violations, []);
  await context.close();
});

test("the dashboard shows the health score of a first crawl when it ends, open during the crawl or opened after it, without a reload", async (t) => {
  if (needs(t, "get_scan_summary")) return;
  const health = (page) => page.getByTestId("dashboard-hero-tile").first().locator("div").nth(1);
  const storedScore = async (id) => {
    const { project } = await ok("get_project", { projectId: id });
    assert.equal(typeof project.healthScore, "number", "the crawl stored a health score");
    return String(project.healthScore);
  };

  // Open while the first crawl runs: the crawl's end brings the score.
  const watched = await createProject("Dashboard watched", siteUrl("site.localhost"));
  const first = await openPage(browser, `${core.servingUrl}#/dashboard`, { language: "en" });
  try {
    await first.page.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), watched.id);
    await first.page.reload();
    await first.page.getByTestId("dashboard-page").waitFor();
    assert.equal(await health(first.page).textContent(), "-");
    await ok("start_crawl", { projectId: watched.id });
    await waitForStatus(watched.id, ["completed"]);
    const score = await storedScore(watched.id);
    await first.page.getByTestId("dashboard-hero-tile").first().getByText(score, { exact: true }).waitFor({ timeout: 15000 });
    assert.equal(await first.page.getByTestId("dashboard-card").first().locator("div").nth(1).textContent(), score);
    assert.deepEqual(first.violations, []);
  } finally {
    await first.context.close();
  }

  // Crawled from its overview, then the dashboard opened from the sidebar: the project's record
  // that the workspace holds has the new score too.
  const crawled = await createProject("Dashboard after", siteUrl("site.localhost"));
  const second = await openPage(browser, `${core.servingUrl}#/projects/${crawled.id}`, { language: "en" });
  try {
    await second.page.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), crawled.id);
    await second.page.reload();
    await second.page.getByTestId("crawl-state").waitFor();
    await second.page.locator('[data-action=crawl][data-crawl-action="start"]').click();
    await second.page.getByTestId("card-status").locator("[data-value]", { hasText: "Completed" }).waitFor({ timeout: 90000 });
    const score = await storedScore(crawled.id);
    await second.page.getByTestId("health-value").filter({ hasText: `${score}%` }).waitFor({ timeout: 15000 });
    await second.page.evaluate(() => (window.location.hash = "#/dashboard"));
    await second.page.getByTestId("dashboard-page").waitFor();
    await second.page.getByTestId("dashboard-hero-tile").first().getByText(score, { exact: true }).waitFor({ timeout: 15000 });
    assert.deepEqual(second.violations, []);
  } finally {
    await second.context.close();
  }
});

test("a slower crawl pauses and resumes from the overview", async (t) => {
  if (needs(t, "get_scan_summary", "get_crawl_diagnostics", "list_issues", "pause_crawl", "resume_crawl")) return;
  const project = await createProject("Pausing site", siteUrl("slow.localhost"), crawlSettings({ concurrency: 1 }));
  const { context, page, violations } = await openPage(browser, `${core.servingUrl}#/projects/${project.id}`, { language: "en" });
  await page.getByTestId("crawl-state").waitFor();
  const crawlButton = (action) => page.locator(`[data-action=crawl][data-crawl-action="${action}"]`);
  await crawlButton("start").click();
  await crawlButton("pause").waitFor();
  await crawlButton("pause").click();
  await crawlButton("resume").waitFor();
  await page.locator("[data-action=cancel]").waitFor();
  assert.equal((await ok("get_scan_summary", { projectId: project.id })).status, "paused");
  // Until the crawl task has seen the pause (it may be inside a slow fetch), a resume answers the
  // paused scan and starts nothing; the user presses Continue again.
  const until = Date.now() + 120000;
  for (;;) {
    await crawlButton("resume").click();
    try {
      // One look of a poll, not a hang guard: the loop above bounds the whole wait.
      await crawlButton("pause").waitFor({ timeout: 2000 });
      break;
    } catch (error) {
      if (Date.now() > until) throw error;
    }
  }
  assert.equal((await ok("get_scan_summary", { projectId: project.id })).status, "running");
  await waitForStatus(project.id, ["completed"], 90000);
  await page.getByTestId("card-status").locator("[data-value]", { hasText: "Completed" }).waitFor();
  assert.deepEqual(violations, []);
  await context.close();
});

test("a refused resume writes the rejected line and shows the core's text above the figures, keeping the page", async (t) => {
  if (needs(t, "get_scan_summary", "get_crawl_diagnostics", "list_issues", "pause_crawl", "resume_crawl", "cancel_crawl", "write_crawl_log")) return;
  const project = await createProject("Refused resume", siteUrl("slow.localhost"), crawlSettings({ concurrency: 1 }));
  await ok("start_crawl", { projectId: project.id });
  await ok("pause_crawl", { projectId: project.id });
  const { context, page } = await openPage(browser, `${core.servingUrl}#/projects/${project.id}`, { language: "en" });
  await page.locator('[data-action=crawl][data-crawl-action="resume"]').waitFor();
  // Behind the page's back the paused scan is cancelled: nothing is left to resume.
  await ok("cancel_crawl", { projectId: project.id });
  await page.locator('[data-action=crawl][data-crawl-action="resume"]').click();
  const text = "No paused or failed scan found for this project.";
  const panel = page.getByTestId("crawl-action-error");
  await panel.filter({ hasText: text }).waitFor();
  assert.equal(await page.getByTestId("project-unavailable").count(), 0);
  await page.getByTestId("crawl-state").waitFor();
  const above = await page.evaluate(() => {
    const alert = document.querySelector('[data-testid="crawl-action-error"]');
    const figures = document.querySelector('[data-testid="card-status"]');
    return Boolean(alert && figures && alert.compareDocumentPosition(figures) & Node.DOCUMENT_POSITION_FOLLOWING);
  });
  assert.equal(above, true);
  await shot(page, "project-details-refused-en");
  await context.close();
  assert.ok(core.crawlLog().includes(`frontend resumeCrawl wrapper rejected projectId=${project.id} error=${text}`));
});

test("a crawl the program stopped with, cancelled after the restart, shows its stored pages with their issues and score", async (t) => {
  if (needs(t, "get_scan_summary", "get_crawl_diagnostics", "list_issues", "cancel_crawl")) return;
  const project = await createProject("Stopped with the program", siteUrl("stopped.localhost"), crawlSettings({ concurrency: 1 }));
  await ok("start_crawl", { projectId: project.id });
  const until = Date.now() + 120000;
  while ((await ok("get_scan_summary", { projectId: project.id }))?.totalCrawled < 3) {
    assert.ok(Date.now() < until, "the crawl stored no pages");
    await sleep(200);
  }
  const { root, port } = core;
  await core.halt();
  core = await startVeldcrawl(program, { root, port });
  // The restart finds the crawl interrupted and keeps it paused, with the pages it had stored.
  const stopped = await ok("get_scan_summary", { projectId: project.id });
  assert.equal(stopped.status, "paused");
  assert.ok(stopped.totalCrawled >= 3, JSON.stringify(stopped));
  const { context, page, violations } = await openPage(browser, `${core.servingUrl}#/projects/${project.id}`, { language: "en" });
  await page.locator('[data-action=crawl][data-crawl-action="resume"]').waitFor();
  await page.locator("[data-action=cancel]").click();
  await page.getByRole("dialog").getByRole("button", { name: "Cancel crawl" }).click();
  await page.getByTestId("card-status").locator("[data-value]", { hasText: "Cancelled" }).waitFor();
  const summary = await ok("get_scan_summary", { projectId: project.id });
  const stored = (await ok("get_project", { projectId: project.id })).project;
  assert.ok(summary.totalCrawled >= stopped.totalCrawled);
  // Every stored page lacks a title: the cancel analysed those the crawl had stored.
  assert.ok(summary.topIssues.some((issue) => issue.issueType === "missing_title" && issue.affectedUrlCount >= 3), JSON.stringify(summary.topIssues));
  assert.equal(typeof stored.healthScore, "number");
  await page.getByTestId("health-value").filter({ hasText: `${stored.healthScore}%` }).waitFor();
  const preview = page.getByTestId("issue-preview");
  await preview.getByText("Missing title").first().waitFor();
  assert.equal(await preview.getByText("No crawl data yet").count(), 0);
  await shot(page, "project-details-stopped-cancelled-en");
  assert.deepEqual(violations, []);
  await context.close();
});
