// The reports page and its export history in a real browser against `veldcrawl --serve`, on two
// crawls of a small fixture site started by the suite: the route intent from the project overview,
// mode switches, the XLSX datasets, the logo checks, the report preferences saved per keystroke
// and restored after a reload, preview errors, presets, an HTML report and a CSV created and
// listed, an export opened in a browser tab, history paging and a deleted file. The opener is a
// stand-in script that records what it is asked to show. Screenshots in both languages go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, holdReplies, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "reports.localhost";
const INTENT_KEY = "marrowfieldReportsRouteIntent:v1";
const RAW_KEY = /\b(reportBuilder|reportCatalog|reportDiagnostic|common|nav)\.[A-Za-z]+/;
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#0F6B78"/></svg>';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (tab, name) => tab.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });
const page = (title, body) =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head><body><h1>${title}</h1>${body}</body></html>`;
const ROUTES = [
  { host: HOST, target: "/", body: page("Reports home", '<a href="/a">A</a> <a href="/b">B</a> <a href="/gone">Gone</a>') },
  { host: HOST, target: "/a", body: page("Page A", '<a href="/">Home</a>') },
  { host: HOST, target: "/b", body: "<!doctype html><html><head></head><body><p>No title here</p></body></html>" },
  { host: HOST, target: "/gone", status: 404, body: page("Gone", "") },
];

let core;
let site;
let browser;
let openerFolder;
let openerLog;
let projectId;
let otherProjectId;

async function ok(name, args) {
  const reply = await core.command(name, args);
  assert.ok("ok" in reply, `${name}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

async function crawledProject(name) {
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, respectRobotsTxt: false, useSitemap: false };
  const created = await ok("create_project", { input: { name, startUrl: `http://${HOST}:${site.port}/`, tags: [], settings } });
  const id = created.project.id;
  await ok("start_crawl", { projectId: id });
  const until = Date.now() + 180000;
  for (;;) {
    const list = await ok("list_projects", { query: { status: "all" } });
    const item = list.items.find((entry) => entry.id === id);
    if (["completed", "failed", "cancelled"].includes(item?.lastScanStatus)) {
      assert.equal(item.lastScanStatus, "completed");
      return id;
    }
    if (Date.now() > until) assert.fail(`the crawl of ${name} stayed ${item?.lastScanStatus}`);
    await sleep(300);
  }
}

/** Stored preferences that give the default report request (every other key falls back). */
const resetPreferences = (changes = {}) =>
  ok("save_report_preferences", { settings: { mode: "report", format: "html", outputs: ["html"], resources: ["urls"], ...changes } });

/** The reports page with `active` made the active project once, before a reload. */
async function openReports({ language = "en", active = projectId } = {}) {
  const opened = await openPage(browser, `${core.servingUrl}#/reports`, { language, viewport: { width: 1440, height: 1000 } });
  await opened.page.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), active);
  await opened.page.reload();
  await builderReady(opened.page);
  return opened;
}

async function builderReady(tab) {
  await tab.getByTestId("report-builder").waitFor();
  await tab.waitForFunction(() => {
    const field = document.querySelector('[data-step="01"] button[role="combobox"]');
    return field && !field.disabled;
  });
}

const callsOf = (ipcCalls, name, from = 0) => ipcCalls.slice(from).filter((call) => call.name === name);
const lastSave = (ipcCalls) => callsOf(ipcCalls, "save_report_preferences").at(-1)?.args.settings;

async function waitFor(predicate, what, timeoutMs = 120000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > until) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function exportEnabled(tab) {
  await tab.waitForFunction(() => !document.querySelector('[data-testid="export-button"]').disabled);
}

const openerLines = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  openerFolder = mkdtempSync(join(tmpdir(), "veldcrawl-opener-"));
  openerLog = join(openerFolder, "opened.log");
  const opener = join(openerFolder, "opener.sh");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
  chmodSync(opener, 0o755);
  process.env.VELDCRAWL_OPENER = opener;
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, ROUTES);
  projectId = await crawledProject("Reports fixture");
  otherProjectId = await crawledProject("Second reports fixture");
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
  site?.stop();
  if (openerFolder) rmSync(openerFolder, { recursive: true, force: true });
});

test("a route intent from the project overview is used once and gone after a reload; one from elsewhere is removed and ignored", async () => {
  await resetPreferences();
  const { context, page: tab, ipcCalls } = await openReports({ active: projectId });
  try {
    // The overview writes the intent just before it moves to the reports page.
    await tab.evaluate((id) => (window.location.hash = `#/projects/${id}`), otherProjectId);
    await tab.locator("[data-action=export]").click();
    await tab.waitForFunction(() => window.location.hash === "#/reports");
    await builderReady(tab);
    await waitFor(() => callsOf(ipcCalls, "list_internal_linking_scans").some((call) => call.args.projectId === otherProjectId), "the second project's scans");
    await waitFor(() => lastSave(ipcCalls)?.projectId === otherProjectId, "a save for the second project");
    assert.equal(await tab.evaluate((key) => sessionStorage.getItem(key), INTENT_KEY), null);
    await tab.reload();
    await builderReady(tab);
    assert.equal(await tab.evaluate((key) => sessionStorage.getItem(key), INTENT_KEY), null);

    // An intent from another source names the first project: it is removed and changes nothing.
    await tab.evaluate(([key, id]) => sessionStorage.setItem(key, JSON.stringify({ projectId: id, source: "dashboard" })), [INTENT_KEY, projectId]);
    const from = ipcCalls.length;
    await tab.reload();
    await builderReady(tab);
    await waitFor(() => callsOf(ipcCalls, "list_internal_linking_scans", from).length > 0, "the scans after the reload");
    assert.deepEqual(
      callsOf(ipcCalls, "list_internal_linking_scans", from).map((call) => call.args.projectId),
      [otherProjectId],
    );
    assert.equal(await tab.evaluate((key) => sessionStorage.getItem(key), INTENT_KEY), null);
  } finally {
    await context.close();
  }
});

test("data mode and back resets outputs and sections and keeps the URL columns; XLSX offers only its datasets", async () => {
  await resetPreferences();
  const { context, page: tab, ipcCalls } = await openReports();
  try {
    await tab.getByRole("checkbox", { name: /^PDF report/ }).click();
    await tab.getByRole("checkbox", { name: "Priority map" }).click();
    await tab.getByRole("tab", { name: /^Data export/ }).click();
    await tab.getByRole("checkbox", { name: "Normalized URL" }).click();
    await waitFor(() => lastSave(ipcCalls)?.columns?.urls?.includes("normalized_url"), "the added column saved");
    const urlColumns = lastSave(ipcCalls).columns.urls;

    const cards = () => tab.locator("[data-dataset]").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("data-dataset")));
    const catalog = await ok("get_export_catalog", {});
    const offered = (format) => catalog.resources.filter((entry) => entry.id !== "trackerTasks" && entry.formats.includes(format)).map((entry) => entry.id);
    assert.deepEqual(await cards(), offered("csv"));
    await tab.getByRole("button", { name: "XLSX", exact: true }).click();
    assert.deepEqual(await cards(), offered("xlsx"));
    assert.equal((await cards()).includes("trackerTasks"), false);
    await waitFor(() => lastSave(ipcCalls)?.format === "xlsx", "the XLSX format saved");
    assert.deepEqual(lastSave(ipcCalls).outputs, []);
    await shot(tab, "reports-data-en");

    await tab.getByRole("tab", { name: /^Client report/ }).click();
    await waitFor(() => lastSave(ipcCalls)?.mode === "report", "report mode saved");
    const saved = lastSave(ipcCalls);
    assert.deepEqual(saved.outputs, ["html"]);
    assert.deepEqual(saved.sections, catalog.sections.filter((section) => section.default).map((section) => section.id));
    assert.deepEqual(saved.columns.urls, urlColumns);
    assert.equal(await tab.getByRole("checkbox", { name: "Priority map" }).getAttribute("aria-checked"), "true");
  } finally {
    await context.close();
  }
});

test("a 3 MB logo is refused with no core call; a second logo chosen during the first check wins", async () => {
  await resetPreferences();
  const { context, page: tab, ipcCalls } = await openReports();
  try {
    const input = tab.locator('input[type="file"]');
    await input.setInputFiles({ name: "huge.png", mimeType: "image/png", buffer: Buffer.alloc(3 * 1024 * 1024, 1) });
    await tab.getByTestId("report-error").filter({ hasText: "The logo must be smaller than 2 MB." }).waitFor();
    assert.equal(callsOf(ipcCalls, "validate_report_logo").length, 0);

    // The first check is held back until the second has been answered.
    const first = await holdReplies(tab, "validate_report_logo", (args) => JSON.stringify(args).includes("image/png"));
    await input.setInputFiles({ name: "dot.png", mimeType: "image/png", buffer: Buffer.from(PNG, "base64") });
    await waitFor(() => first.held() === 1, "the first check");
    await input.setInputFiles({ name: "mark.svg", mimeType: "image/svg+xml", buffer: Buffer.from(SVG) });
    await waitFor(() => callsOf(ipcCalls, "validate_report_logo").length === 2, "the second check");
    const logo = tab.getByRole("img", { name: "Logo uploaded" });
    await logo.waitFor();
    assert.match(await logo.getAttribute("src"), /^data:image\/svg\+xml/);
    await first.release();
    assert.match(await logo.getAttribute("src"), /^data:image\/svg\+xml/);
    assert.match(lastSave(ipcCalls).branding.logoDataUrl, /^data:image\/svg\+xml/);
    assert.equal(await tab.getByTestId("report-error").count(), 0);
  } finally {
    await context.close();
  }
});

test("typing an agency name saves once per keystroke in order, and the field shows it after a reload", async () => {
  await resetPreferences();
  const { context, page: tab, ipcCalls } = await openReports();
  try {
    const from = ipcCalls.length;
    await tab.getByRole("textbox", { name: "Agency name" }).pressSequentially("abc");
    await waitFor(() => callsOf(ipcCalls, "save_report_preferences", from).length >= 3, "three saves");
    await sleep(500);
    const names = callsOf(ipcCalls, "save_report_preferences", from).map((call) => call.args.settings.branding.agencyName);
    assert.deepEqual(names, ["a", "ab", "abc"]);
    const stored = await ok("get_report_preferences", {});
    assert.equal(stored.settings.branding.agencyName, "abc");
    await tab.reload();
    await builderReady(tab);
    assert.equal(await tab.getByRole("textbox", { name: "Agency name" }).inputValue(), "abc");
  } finally {
    await context.close();
  }
});

test("preview errors keep the export button disabled, in the interface language", async () => {
  await resetPreferences({ branding: { accentColor: "red" } });
  const { context, page: tab } = await openReports();
  try {
    await tab.locator("[data-preview-error]").filter({ hasText: "The accent color must use the #RRGGBB format" }).waitFor();
    assert.equal(await tab.getByTestId("export-button").isDisabled(), true);
    assert.equal(await tab.getByRole("checkbox", { name: /^HTML report/ }).getAttribute("aria-checked"), "true");
  } finally {
    await context.close();
  }
});

test("a saved preset is selected; clicking its chip again resets the builder", async () => {
  await resetPreferences();
  const { context, page: tab, ipcCalls } = await openReports();
  try {
    await tab.getByRole("textbox", { name: "Agency name" }).fill("Preset agency");
    await tab.getByRole("checkbox", { name: /^PDF report/ }).click();
    await tab.getByRole("textbox", { name: "Preset name" }).fill("Weekly e2e");
    await tab.getByRole("button", { name: "Save", exact: true }).click();
    const chip = tab.getByTestId("preset-chips").getByRole("button", { name: "Weekly e2e", exact: true });
    await tab.waitForFunction(() => [...document.querySelectorAll('[data-testid="preset-chips"] button[aria-pressed="true"]')].some((b) => b.textContent === "Weekly e2e"));
    const presets = await ok("list_export_presets", {});
    const preset = presets.find((entry) => entry.name === "Weekly e2e");
    assert.deepEqual(preset.request.outputs, ["html", "pdf"]);
    assert.equal(preset.request.branding.agencyName, "Preset agency");

    await chip.click();
    await waitFor(async () => (await chip.getAttribute("aria-pressed")) === "false", "the chip released");
    assert.equal(await tab.getByRole("textbox", { name: "Agency name" }).inputValue(), "");
    assert.equal(await tab.getByRole("textbox", { name: "Preset name" }).inputValue(), "");
    await waitFor(() => JSON.stringify(lastSave(ipcCalls)?.outputs) === '["html"]', "the reset saved");
    assert.deepEqual(lastSave(ipcCalls).branding, { accentColor: "#0F6B78" });

    // Delete it again through its confirmation.
    await tab.getByRole("button", { name: "Delete preset Weekly e2e" }).click();
    const dialog = tab.getByRole("dialog");
    await dialog.getByText("Preset “Weekly e2e” will be deleted.").waitFor();
    await shot(tab, "reports-delete-preset-en");
    await dialog.getByRole("button", { name: "Delete", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    // The trash button went with its preset: the preset name field has the focus.
    await tab.waitForFunction(() => document.querySelector(`label[for="${document.activeElement?.id}"]`)?.textContent === "Preset name");
    assert.equal((await ok("list_export_presets", {})).some((entry) => entry.name === "Weekly e2e"), false);
  } finally {
    await context.close();
  }
});

test("an HTML client report and a CSV of URLs are created; the banner names each file, which exists and heads the history", async () => {
  await resetPreferences();
  const { context, page: tab } = await openReports();
  try {
    const created = [];
    for (const mode of ["report", "data"]) {
      if (mode === "data") await tab.getByRole("tab", { name: /^Data export/ }).click();
      await exportEnabled(tab);
      await tab.getByTestId("export-button").click();
      const name = tab.getByTestId("export-result-file");
      await name.waitFor();
      const fileName = await name.innerText();
      assert.match(fileName, mode === "report" ? /\.html$/ : /\.csv$/);
      const history = await ok("list_export_history", { projectId, limit: 1 });
      assert.equal(history.items[0].fileName, fileName);
      assert.ok(existsSync(history.items[0].filePath), history.items[0].filePath);
      await tab.locator("[data-history-row]").first().filter({ hasText: fileName }).waitFor();
      created.push(history.items[0]);
    }
    assert.equal(created[1].rowCount, 4);

    const before = openerLines().length;
    await tab.getByTestId("export-result").getByRole("button", { name: "Show in folder" }).click();
    await waitFor(() => openerLines().length > before, "the opener asked to show the folder");
    assert.equal(openerLines().at(-1), dirname(created[1].filePath));
    await tab.getByRole("button", { name: "All export files" }).click();
    await waitFor(() => openerLines().length > before + 1, "the opener asked for the export folder");
    assert.equal(openerLines().at(-1), join(core.root, "Reports"));
    await shot(tab, "reports-result-en");
  } finally {
    await context.close();
  }
});

test("Open in the loopback host, with the popup blocker of a real browser, shows the export in a new tab in a sandbox of its own, from the result and from Previous exports; a file gone says why", async () => {
  await resetPreferences();
  const strict = await launchBrowser({ blockPopups: true });
  const { context, page: tab, ipcCalls } = await openPage(strict, `${core.servingUrl}#/reports`, { language: "en", viewport: { width: 1440, height: 1000 } });
  try {
    await tab.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projectId);
    await tab.reload();
    await builderReady(tab);

    await exportEnabled(tab);
    await tab.getByTestId("export-button").click();
    const fileName = await tab.getByTestId("export-result-file").innerText();
    assert.match(fileName, /\.html$/);
    const written = (await ok("list_export_history", { projectId, limit: 1 })).items[0];
    const opens = [
      ["the result", () => tab.getByTestId("export-result").getByRole("button", { name: "Open", exact: true })],
      ["Previous exports", () => tab.locator(`[data-history-row="${written.fileName}"]`).getByRole("button", { name: "Open", exact: true })],
    ];
    for (const [where, button] of opens) {
      // The host's check of the file answers only once the click no longer counts as a user
      // activation, as on a busy host: a tab opened after the answer would be blocked.
      let answer;
      const checked = new Promise((resolve) => (answer = resolve));
      await tab.route("**/export-file?**", async (route) => {
        if (route.request().method() === "HEAD") await checked;
        await route.continue();
      });
      const opening = context.waitForEvent("page");
      const served = context.waitForEvent("response", (response) => response.url().includes("/export-file?") && response.request().method() === "GET");
      await button().click();
      await tab.waitForFunction(() => !navigator.userActivation.isActive, null, { polling: 100, timeout: 60000 });
      answer();
      const report = await opening;
      await tab.unroute("**/export-file?**");
      const response = await served;
      await report.waitForURL(/\/export-file\?/);
      await report.waitForLoadState();
      assert.equal(new URL(report.url()).pathname, "/export-file", where);
      assert.equal(new URL(report.url()).searchParams.get("path"), written.filePath, where);
      assert.equal(response.status(), 200, where);
      assert.ok((await response.body()).equals(readFileSync(written.filePath)), where);
      assert.match(response.headers()["content-security-policy"], /^sandbox; /, where);
      assert.match(await report.title(), /Reports fixture/, where);
      // An opaque origin and no way back to the interface's window.
      assert.equal(await report.evaluate(() => window.origin), "null", where);
      assert.equal(await report.evaluate(() => window.opener), null, where);
      await report.close();
    }
    assert.equal(callsOf(ipcCalls, "open_export_file").length, 0);

    unlinkSync(written.filePath);
    const opening = context.waitForEvent("page");
    await tab.getByTestId("export-result").getByRole("button", { name: "Open", exact: true }).click();
    // The tab opened with the click closes again when the host refuses the file.
    const refused = await opening;
    if (!refused.isClosed()) await refused.waitForEvent("close");
    await tab.locator("[data-sonner-toast]").filter({ hasText: "failed to resolve export file path" }).waitFor();
    assert.equal(context.pages().length, 1);
  } finally {
    await context.close();
    await strict.close();
  }
});

test("history: 26 exports give two pages, an export made on page 2 brings the panel to page 1 first; a deleted file is marked", async () => {
  await resetPreferences();
  const request = { projectId, mode: "data", format: "csv", outputs: [], resources: ["urls"], columns: { urls: ["url", "status"] }, sections: [] };
  let total = (await ok("list_export_history", { projectId })).total;
  for (; total < 26; total += 1) await ok("create_export", { request });
  const { context, page: tab } = await openReports();
  try {
    const history = tab.getByTestId("export-history");
    const pages = Math.ceil(total / 25);
    await history.getByText(`Page 1 of ${pages}`).waitFor();
    await history.getByRole("button", { name: "Next" }).click();
    await history.getByText(`Page 2 of ${pages}`).waitFor();
    await tab.getByRole("tab", { name: /^Data export/ }).click();
    await exportEnabled(tab);
    await tab.getByTestId("export-button").click();
    const fileName = await tab.getByTestId("export-result-file").innerText();
    await history.getByText(`Page 1 of ${Math.ceil((total + 1) / 25)}`).waitFor();
    await tab.locator("[data-history-row]").first().filter({ hasText: fileName }).waitFor();

    const newest = (await ok("list_export_history", { projectId, limit: 1 })).items[0];
    unlinkSync(newest.filePath);
    await history.getByRole("button", { name: "Refresh history" }).click();
    const row = tab.locator(`[data-history-row="${newest.fileName}"]`);
    await row.getByText("File missing").waitFor();
    for (const button of await row.getByRole("button").all()) assert.equal(await button.isDisabled(), true);
    assert.equal(await tab.locator("[data-history-row]").nth(1).getByRole("button", { name: "Open" }).isDisabled(), false);
    await shot(tab, "reports-history-en");
  } finally {
    await context.close();
  }
});

test("the page, the data mode and the preset dialog in Russian and English show no raw dictionary key", async () => {
  await ok("save_export_preset", { name: "Языки", request: { projectId, format: "html", resources: ["urls"], outputs: ["html"], sections: ["cover"] } });
  for (const language of ["ru", "en"]) {
    await resetPreferences();
    const { context, page: tab, violations } = await openReports({ language });
    try {
      await tab.getByTestId("export-history").waitFor();
      assert.doesNotMatch(await tab.locator("body").innerText(), RAW_KEY, `report mode in ${language}`);
      await shot(tab, `reports-report-${language}`);
      await tab.getByRole("tab").nth(1).click();
      await tab.locator("[data-dataset]").first().waitFor();
      assert.doesNotMatch(await tab.locator("body").innerText(), RAW_KEY, `data mode in ${language}`);
      await shot(tab, `reports-data-${language}`);
      await tab.getByTestId("preset-chips").locator("button[aria-label]").first().click();
      const dialog = tab.getByRole("dialog");
      await dialog.waitFor();
      assert.doesNotMatch(await dialog.innerText(), RAW_KEY, `the preset dialog in ${language}`);
      await shot(tab, `reports-preset-dialog-${language}`);
      await tab.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      // The focus goes back to the trash button that opened the dialog.
      await tab.waitForFunction(() => document.activeElement?.matches('[data-testid="preset-chips"] button[aria-label]'));
      assert.deepEqual(violations, []);
    } finally {
      await context.close();
    }
  }
});
