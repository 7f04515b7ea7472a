// The workspace with the keyboard alone, in a real browser against `veldcrawl --serve` and a crawl
// of a small fixture site: the issue table's rows are one tab stop moved between with the arrow
// keys, Enter opens the third issue's drawer and a status is set there, the focus comes back to
// that row; the header's sort buttons sort only when one of them is pressed; "Add project" puts
// the focus in the form and "Create project" on the new project's page; the sidebar's chooser
// makes another project the active one. No test here clicks.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, openPage, openWorkspacePage, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "keys.localhost";
// Tab presses that may pass before a wanted control has the focus: the sidebar and the page's
// controls all stand before the table, but no page has this many stops before its table.
const TAB_LIMIT = 60;

const page = (title, body) => `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`;
// Pages with no description and a thin text: each of them has issues of its own.
const ROUTES = [
  {
    host: HOST,
    target: "/",
    body: page("Keyboard fixture home", "<h1>Home</h1>" + ["/a", "/b", "/c", "/d", "/gone"].map((path) => `<a href="${path}">Go ${path}</a>`).join(" ")),
  },
  ...["/a", "/b", "/c", "/d"].map((target) => ({ host: HOST, target, body: page(`Page ${target}`, `<p>Short text of ${target}</p>`) })),
  { host: HOST, target: "/gone", status: 404, body: page("Not found", "<h1>Missing</h1>") },
];

let core;
let site;
let browser;
let projectId;
let scanId;

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, ROUTES);
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, respectRobotsTxt: false, useSitemap: false };
  const created = await core.ok("create_project", { input: { name: "Keyboard fixture", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings } });
  projectId = created.project.id;
  const { item, summary } = await core.crawlToEnd(projectId);
  assert.equal(item.lastScanStatus, "completed");
  scanId = summary.id;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  site?.stop();
});

/** What has the focus: its tag, its issue row's id, its test id, field, status and text. */
const focusOf = (tab) =>
  tab.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return { tag: "BODY" };
    return {
      tag: active.tagName,
      issueId: active.getAttribute("data-issue-id"),
      inIssueRow: active.closest("tr[data-issue-id]")?.getAttribute("data-issue-id") ?? null,
      inHeader: active.closest("thead") !== null,
      inMain: active.closest("main") !== null,
      inAside: active.closest("aside") !== null,
      inDrawer: active.closest('[data-testid="issue-triage-drawer"]') !== null,
      field: active.getAttribute("data-field"),
      status: active.getAttribute("data-status"),
      role: active.getAttribute("role"),
      label: active.getAttribute("aria-label"),
      text: (active.textContent ?? "").trim(),
    };
  });

/** Presses Tab until `wanted` holds for the focus; answers the presses. */
async function tabUntil(tab, wanted, what) {
  for (let presses = 1; presses <= TAB_LIMIT; presses += 1) {
    await tab.keyboard.press("Tab");
    if (wanted(await focusOf(tab))) return presses;
  }
  assert.fail(`${TAB_LIMIT} Tab presses never reached ${what}; the focus is on ${JSON.stringify(await focusOf(tab))}`);
}

async function waitForFocus(tab, wanted, what) {
  for (let attempt = 0; attempt < 2400; attempt += 1) {
    const focus = await focusOf(tab);
    if (wanted(focus)) return focus;
    await tab.waitForTimeout(50);
  }
  assert.fail(`the focus never reached ${what}: ${JSON.stringify(await focusOf(tab))}`);
}

const LIST_QUERY = { limit: 25, offset: 0, severity: "all", sortBy: "priorityScore", sortDirection: "desc" };
const listed = async (issueStatus) => (await core.ok("list_issues", { query: { ...LIST_QUERY, scanId, issueStatus } })).items;

test("the third issue's drawer opens with the arrow keys and Enter, takes a status by keyboard and gives the focus back to its row", async () => {
  const open = await listed("open");
  assert.ok(open.length >= 4, `the fixture crawl has ${open.length} open issues`);
  const { context, page: tab, ipcCalls } = await openWorkspacePage(browser, core.servingUrl, projectId, "#/issues", {
    language: "en",
    viewport: { width: 1440, height: 900 },
  });
  try {
    await tab.locator("tr[data-issue-id]").nth(2).waitFor();
    const shown = await tab.locator("tbody tr[data-issue-id]").evaluateAll((rows) => rows.map((row) => row.getAttribute("data-issue-id")));
    assert.deepEqual(shown.slice(0, 3), open.slice(0, 3).map((issue) => issue.id));
    const third = open[2];
    const sorts = () => ipcCalls.filter((call) => call.name === "list_issues").length;
    const before = sorts();

    // Every header sort button is passed on the way; none sorts, and the rows are one stop.
    let headerStops = 0;
    const toRow = await tabUntil(
      tab,
      (focus) => {
        if (focus.inHeader) headerStops += 1;
        return Boolean(focus.issueId);
      },
      "an issue row",
    );
    assert.ok(headerStops >= 5, `the header had ${headerStops} stops`);
    assert.deepEqual(await focusOf(tab).then((focus) => focus.issueId), open[0].id);
    assert.equal(sorts(), before, "tabbing across the header sorted the table");
    // One more Tab leaves the table's rows: they are one stop, not one a row.
    await tab.keyboard.press("Tab");
    assert.equal((await focusOf(tab)).inIssueRow, null);
    await tab.keyboard.press("Shift+Tab");
    assert.equal((await focusOf(tab)).issueId, open[0].id);

    await tab.keyboard.press("ArrowDown");
    await tab.keyboard.press("ArrowDown");
    assert.equal((await focusOf(tab)).issueId, third.id);
    await tab.keyboard.press("Enter");
    const drawer = tab.getByTestId("issue-triage-drawer");
    await drawer.waitFor();
    await drawer.getByText(third.normalizedUrl || third.url).first().waitFor();
    assert.equal(sorts(), before, "Enter on a row queried the list");
    await waitForFocus(tab, (focus) => focus.inDrawer, "the drawer");
    const toStatus = await tabUntil(tab, (focus) => focus.status === "ignored", "the drawer's Ignored button");
    await tab.keyboard.press("Space");
    await drawer.locator('[data-status="ignored"].bg-slate-900').waitFor();
    // Read back from the program: the third issue, and only it, is ignored now.
    const ignored = await listed("ignored");
    assert.deepEqual(ignored.map((issue) => issue.id), [third.id]);
    assert.equal((await listed("open")).some((issue) => issue.id === third.id), false);

    await tab.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    // The issue left the open list: the focus comes back to the row that stands where it stood.
    const back = await waitForFocus(tab, (focus) => Boolean(focus.issueId), "an issue row");
    assert.equal(back.tag, "TR");
    console.log(`keyboard: row reached in ${toRow} Tab presses, third issue opened in 3 more keys, status in ${toStatus} Tab presses and Space`);
    await core.ok("update_issue_status", { input: { issueId: third.id, issueStatus: "open" } });
  } finally {
    await context.close();
  }
});

test("the focused row's drawer comes back to that row; Enter on the row's URL link opens no drawer", async () => {
  const { context, page: tab } = await openWorkspacePage(browser, core.servingUrl, projectId, "#/issues", {
    language: "ru",
    viewport: { width: 1024, height: 768 },
  });
  try {
    await tab.locator("tr[data-issue-id]").nth(1).waitFor();
    await tabUntil(tab, (focus) => Boolean(focus.issueId), "an issue row");
    await tab.keyboard.press("ArrowDown");
    const second = (await focusOf(tab)).issueId;
    // The row is named in Russian by its number, issue and address.
    const name = await tab.locator(`tr[data-issue-id="${second}"]`).getAttribute("aria-label");
    assert.match(name, /^Проблема 2: .+, http:\/\/keys\.localhost/);
    await tab.keyboard.press(" ");
    const drawer = tab.getByTestId("issue-triage-drawer");
    await drawer.waitFor();
    await tab.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    assert.equal((await waitForFocus(tab, (focus) => Boolean(focus.issueId), "the row")).issueId, second);
    // The arrows walk into the row: the check box, then the button that opens the live page,
    // whose Enter is its own: the page opens outside the program (a new tab in a plain browser)
    // and no drawer opens.
    await tab.keyboard.press("ArrowRight");
    assert.equal((await focusOf(tab)).role, "checkbox");
    await tab.keyboard.press("ArrowRight");
    const link = await focusOf(tab);
    assert.equal(link.inIssueRow, second);
    const cells = () =>
      tab.evaluate(
        (id) =>
          [...document.querySelectorAll(`tr[data-issue-id="${id}"] td`)].map(
            (cell) => `${cell.getAttribute("data-cell")}: ${[...cell.querySelectorAll("button")].map((button) => button.getAttribute("aria-label") ?? button.textContent).join(" | ")}`,
          ),
        second,
      );
    assert.match(link.label ?? "", /^Открыть URL http:\/\/keys\.localhost/, `${JSON.stringify(link)} in ${JSON.stringify(await cells())}`);
    const popup = context.waitForEvent("page");
    await tab.keyboard.press("Enter");
    const live = await popup;
    await live.waitForURL(/^http:\/\/keys\.localhost:\d+\//);
    await live.close();
    assert.equal(await drawer.count(), 0);
    assert.equal(await tab.locator("[role=dialog]").count(), 0);
  } finally {
    await context.close();
  }
});

test("a project is created by keyboard: Add project puts the focus in its name, Create on its page's heading", async () => {
  const { context, page: tab } = await openPage(browser, `${core.servingUrl}`, { language: "en", viewport: { width: 1280, height: 800 } });
  try {
    await tab.getByRole("button", { name: "Add project" }).first().waitFor();
    // The window's first stop leads past the sidebar into the page.
    await tab.keyboard.press("Tab");
    assert.equal((await focusOf(tab)).text, "Skip to page content");
    await tab.keyboard.press("Enter");
    assert.equal((await focusOf(tab)).tag, "MAIN");
    const toAdd = 1 + (await tabUntil(tab, (focus) => focus.inMain && /Add project/.test(focus.text), "Add project"));
    await tab.keyboard.press("Enter");
    const inForm = await waitForFocus(tab, (focus) => focus.field === "name", "the name field");
    assert.equal(inForm.inMain, true);
    await tab.keyboard.type("Keyboard made");
    await tab.keyboard.press("Tab");
    assert.equal((await focusOf(tab)).field, "startUrl");
    await tab.keyboard.type(`http://${HOST}:${site.port}/b`);
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => /^#\/projects\/[^/]+$/.test(window.location.hash) && window.location.hash !== "#/projects/new");
    const landed = await waitForFocus(tab, (focus) => focus.tag === "H1" && focus.inMain, "the new page's heading");
    assert.equal(landed.text, "Keyboard made");
    const id = decodeURIComponent((await tab.evaluate(() => window.location.hash)).slice("#/projects/".length));
    const made = (await core.ok("list_projects", { query: { status: "all" } })).items.find((entry) => entry.id === id);
    assert.equal(made?.name, "Keyboard made");
    // From the heading the next Tab stays on the new page, not at the top of the window.
    await tab.keyboard.press("Tab");
    assert.equal((await focusOf(tab)).inMain, true);
    console.log(`keyboard: a project created in ${toAdd} Tab presses and Enter to Add project, Enter, Tab and Enter (and the typing)`);
    await core.ok("delete_project", { projectId: id });
  } finally {
    await context.close();
  }
});

test("the sidebar's chooser makes another project the active one by keyboard", async () => {
  const other = await core.ok("create_project", {
    input: { name: "Another keyboard site", startUrl: "https://another.example/", tags: [], settings: fixtureSettings() },
  });
  const { context, page: tab } = await openWorkspacePage(browser, core.servingUrl, projectId, "#/dashboard", {
    language: "en",
    viewport: { width: 1280, height: 800 },
  });
  try {
    const chooser = tab.locator("aside").getByRole("combobox");
    await chooser.filter({ hasText: "Keyboard fixture" }).waitFor();
    await tab.waitForFunction(() => !document.querySelector("aside [role=combobox]")?.hasAttribute("disabled"));
    await tabUntil(tab, (focus) => focus.inAside && focus.role === "combobox", "the active project chooser");
    await tab.keyboard.press("Enter");
    await tab.getByRole("listbox").waitFor();
    // The list puts the focus on the current project once it has been placed beside the chooser.
    await tab.waitForFunction(() => {
      const placed = document.querySelector("[data-radix-popper-content-wrapper]");
      return placed !== null && !placed.style.transform.includes("-200%");
    });
    await waitForFocus(tab, (focus) => focus.role === "option" && focus.text === "Keyboard fixture", "the current project's option");
    // The options are sorted by name: "Another keyboard site" stands above.
    await tab.keyboard.press("ArrowUp");
    await waitForFocus(tab, (focus) => focus.role === "option" && focus.text === "Another keyboard site", "the other project's option");
    await tab.keyboard.press("Enter");
    await tab.getByRole("listbox").waitFor({ state: "detached" });
    await chooser.filter({ hasText: "Another keyboard site" }).waitFor();
    await tab.locator("aside").getByText("another.example", { exact: true }).waitFor();
    assert.equal(await tab.evaluate(() => localStorage.getItem("marrowfieldActiveProjectId:v1")), other.project.id);
    // The chooser keeps the focus for the next choice.
    assert.equal((await focusOf(tab)).role, "combobox");
  } finally {
    await context.close();
    await core.ok("delete_project", { projectId: other.project.id });
  }
});
