// The resources page, the URL details overlay and the page source viewer in a real browser
// against `veldcrawl --serve` and a crawl of the fixture site started by the suite: the category
// each route sends, the status filters, paging, column resizing, a source page's line opening the
// viewer there, search in the source, a 6 MiB page, the overlay's groups and the Escape order,
// and crawled images never requested. Screenshots in both languages go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl [VELDCRAWL_SITE_SERVER=path/to/veldcrawl-site-server] node --test
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
const HOST = "res.localhost";
const GALLERY_IMAGES = 205;
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const origin = `http://${HOST}:{port}`;

// Cut at its tags, "/lines" has rows starting at lines 38 (the image tag, whose src sits on line
// 40), 41 and 45 there; five of its rows mention href.
const LINES_PAGE = [
  "<!doctype html>",
  '<html lang="en"><head><meta charset="utf-8"><title>Lines fixture</title>',
  '<link rel="stylesheet" href="/s.css">',
  `<link rel="canonical" href="${origin}/lines">`,
  "</head><body><h1>Lines fixture</h1>",
  '<a href="/">Home</a> <a href="/big">Big</a> <a href="/gallery">Gallery</a>',
  ...Array.from({ length: 31 }, (_, index) => `<p>Filler line ${index + 7}.</p>`),
  '<img alt="Line forty"',
  '  width="10"',
  `  src="${origin}/img/l40.png"`,
  "><p>Text after the image",
  "words",
  "words",
  "words",
  `</p><img src="data:image/png;base64,${PNG}" alt="Inline dot">`,
  "</body></html>",
].join("\n");

const BIG_FILLER = "<p>Filler of the big page, long enough to be many rows of source.</p>\n";
const BIG_PAGE =
  '<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>Big fixture</title></head><body>\n' +
  `<img src="${origin}/img/big.png" alt="Big">\n` +
  BIG_FILLER.repeat(Math.ceil((6 * 1024 * 1024) / BIG_FILLER.length)) +
  "</body></html>\n";

const page = (title, body) =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`;

const ROUTES = [
  {
    host: HOST,
    target: "/",
    body: page(
      "Resources home",
      '<h1>Home</h1><a href="/lines">Lines</a> <a href="/big">Big</a> <a href="/gallery">Gallery</a> <a href="/doc.pdf">Doc</a>' +
        '<script src="/app.js"></script>',
    ),
  },
  { host: HOST, target: "/lines", body: LINES_PAGE, headers: [["X-Robots-Tag", "noarchive"]] },
  { host: HOST, target: "/big", body: BIG_PAGE },
  {
    host: HOST,
    target: "/gallery",
    body: page("Gallery", Array.from({ length: GALLERY_IMAGES }, (_, index) => `<img src="/g/${index}.png" alt="">`).join("")),
  },
  ...["/img/l40.png", "/img/big.png"].map((target) => ({ host: HOST, target, bodyBase64: PNG, contentType: "image/png" })),
  { host: HOST, target: "/s.css", body: "body { color: black; }", contentType: "text/css" },
  { host: HOST, target: "/app.js", body: "const a = 1;", contentType: "application/javascript" },
  { host: HOST, target: "/doc.pdf", body: "%PDF-1.4\n%%EOF\n", contentType: "application/pdf" },
];

let core;
let site;
let browser;
let projectId;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (tab, name) => tab.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });
const RAW_KEY = /\b(resourcesPage|urlDetails|table|common|nav)\.[A-Za-z]+\b/;

async function ok(name, args) {
  const reply = await core.command(name, args);
  assert.ok("ok" in reply, `${name}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

async function waitForCrawl(id, timeoutMs = 180000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const list = await ok("list_projects", { query: { status: "all" } });
    const item = list.items.find((entry) => entry.id === id);
    if (["completed", "failed", "cancelled"].includes(item?.lastScanStatus)) return item;
    if (Date.now() > until) assert.fail(`the crawl of ${id} stayed ${item?.lastScanStatus}`);
    await sleep(500);
  }
}

/** A page of the workspace at `hash` with the suite's project active; site requests are recorded. */
async function openWorkspace(hash, language = "en") {
  const opened = await openPage(browser, `${core.servingUrl}${hash}`, { language, viewport: { width: 1440, height: 900 } });
  await opened.context.addInitScript((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projectId);
  const siteRequests = [];
  opened.page.on("request", (request) => {
    if (new URL(request.url()).port === String(site.port)) siteRequests.push(request.url());
  });
  await opened.page.reload();
  return { ...opened, siteRequests };
}

const resourceCalls = (ipcCalls, from = 0) =>
  ipcCalls.slice(from).filter((call) => call.name === "list_scan_resources").map((call) => call.args.query);

async function waitForCall(ipcCalls, predicate, what) {
  for (let tries = 0; tries < 2400; tries += 1) {
    const found = resourceCalls(ipcCalls).find(predicate);
    if (found) return found;
    await sleep(50);
  }
  assert.fail(`no list_scan_resources call ${what}: ${JSON.stringify(resourceCalls(ipcCalls))}`);
}

async function chooseOption(tab, label, option) {
  await tab.getByRole("combobox", { name: label }).click();
  await tab.getByRole("option", { name: option, exact: true }).click();
}

/** The images list filtered to one resource, and its source-pages dialog opened. */
async function openSourcePages(tab, fileName) {
  await tab.getByRole("textbox", { name: "Search URL, Content-Type or source page..." }).fill(fileName);
  const row = tab.locator(`[data-resource-row$="${fileName}"]`);
  await row.waitFor();
  await row.getByRole("button", { name: /^Show pages containing this resource/ }).click();
  const dialog = tab.getByTestId("source-pages-dialog");
  await dialog.waitFor();
  return dialog;
}

function assertNoRawKeys(text, where) {
  assert.doesNotMatch(text, RAW_KEY, `a raw dictionary key on ${where}`);
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, ROUTES);
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, respectRobotsTxt: false, useSitemap: false };
  const created = await ok("create_project", { input: { name: "Resources fixture", startUrl: `http://${HOST}:${site.port}/`, tags: [], settings } });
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

test("each category route sends the core's category; the status filters send codes or errorOnly", async () => {
  const { context, page: tab, ipcCalls } = await openWorkspace("#/resources/images");
  try {
    await waitForCall(ipcCalls, (query) => query.category === "image", "for images");
    await tab.getByRole("heading", { name: "Images", level: 2 }).waitFor();
    await tab.evaluate(() => (window.location.hash = "#/resources/documents"));
    await waitForCall(ipcCalls, (query) => query.category === "document", "for documents");
    await tab.locator('[data-resource-row$="/doc.pdf"]').waitFor();

    let from = ipcCalls.length;
    await chooseOption(tab, "HTTP status", "Fetch error");
    const errorQuery = await waitForCall(ipcCalls.slice(from), (query) => query.errorOnly === true, "with errorOnly");
    assert.equal("statusCodes" in errorQuery, false);
    assert.equal(errorQuery.category, "document");

    from = ipcCalls.length;
    await chooseOption(tab, "HTTP status", "2xx Success");
    const success = await waitForCall(ipcCalls.slice(from), (query) => Array.isArray(query.statusCodes), "with status codes");
    assert.deepEqual(success.statusCodes, Array.from({ length: 100 }, (_, index) => 200 + index));
    assert.equal("errorOnly" in success, false);
    await tab.locator('[data-resource-row$="/doc.pdf"]').waitFor();
    assertNoRawKeys(await tab.locator("body").innerText(), "the documents list");
  } finally {
    await context.close();
  }
});

test("paging: page 5 of 9 shows 1, ..., 4, 5, 6, ..., 9 and the range of its rows", async () => {
  const { context, page: tab, ipcCalls, siteRequests } = await openWorkspace("#/resources/images");
  try {
    await tab.locator("[data-resource-row]").first().waitFor();
    await chooseOption(tab, "Rows per page", "25");
    await waitForCall(ipcCalls, (query) => query.limit === 25, "with 25 rows");
    const footer = tab.getByTestId("resource-range");
    await footer.filter({ hasText: /^1-25 \/ / }).waitFor();
    const total = Number((await footer.innerText()).split(" / ")[1].replace(/\D/g, ""));
    assert.ok(total > 200 && total <= 225, `9 pages of 25 images, got ${total}`);
    // Page buttons show the neighbours of the current page only: walk to page 5.
    for (const pageNumber of [2, 3, 4, 5]) {
      await tab.getByTestId("resource-pages").getByRole("button", { name: String(pageNumber), exact: true }).click();
      await footer.filter({ hasText: new RegExp(`^${(pageNumber - 1) * 25 + 1}-${pageNumber * 25} / `) }).waitFor();
    }
    const buttons = await tab.getByTestId("resource-pages").locator("button, span").allInnerTexts();
    assert.deepEqual(buttons, ["1", "...", "4", "5", "6", "...", "9"]);
    assert.equal(await tab.getByTestId("resource-pages").getByRole("button", { name: "5", exact: true }).getAttribute("aria-current"), "page");
    assert.equal(resourceCalls(ipcCalls).at(-1).offset, 100);
    await shot(tab, "resources-images-en");
    // The image list shows placeholders: no crawled image is requested.
    assert.deepEqual(siteRequests, []);
  } finally {
    await context.close();
  }
});

test("dragging the Resource URL handle 500 px left leaves 280 px, kept in local storage", async () => {
  const { context, page: tab } = await openWorkspace("#/resources/css");
  try {
    await tab.locator("[data-resource-row]").first().waitFor();
    const handle = tab.locator('[data-resize="url"]');
    const box = await handle.boundingBox();
    await tab.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await tab.mouse.down();
    await tab.mouse.move(box.x - 250, box.y + box.height / 2, { steps: 5 });
    await tab.mouse.move(box.x - 500, box.y + box.height / 2, { steps: 5 });
    await tab.mouse.up();
    const width = await tab.locator('th[data-column="url"]').evaluate((cell) => cell.getBoundingClientRect().width);
    assert.equal(Math.round(width), 280);
    const stored = JSON.parse(await tab.evaluate(() => localStorage.getItem("veldcrawlResourceColumnWidths:v1")));
    assert.equal(stored.url, 280);
    // The widths are read again when the list appears.
    await tab.reload();
    await tab.locator("[data-resource-row]").first().waitFor();
    const again = await tab.locator('th[data-column="url"]').evaluate((cell) => cell.getBoundingClientRect().width);
    assert.equal(Math.round(again), 280);
  } finally {
    await context.close();
  }
});

/**
 * Rows cut before and after every tag only, each with the line of its first character: the
 * readable rows as the viewer is given them by a core that does not also cut at line ends.
 */
function tagRows(source) {
  const rows = [];
  let line = 1;
  let last = 0;
  const push = (text) => {
    if (text === "") return;
    rows.push({ text, sourceLine: line });
    line += (text.match(/\r\n|\n|\r/g) ?? []).length;
  };
  for (const match of source.matchAll(/<\/?[A-Za-z][^>]*>/g)) {
    push(source.slice(last, match.index));
    push(match[0]);
    last = match.index + match[0].length;
  }
  push(source.slice(last));
  return rows;
}

test("a source page's line opens the viewer there: line 40 highlights line 41's row, raw lines row 40; search HREF steps back to 5 of 5", async () => {
  const { context, page: tab } = await openWorkspace("#/resources/images");
  try {
    await tab.route("**/ipc/get_page_source", async (route) => {
      const response = await route.fetch();
      const envelope = await response.json();
      assert.ok("ok" in envelope, JSON.stringify(envelope));
      envelope.ok.displayRows = tagRows(envelope.ok.source);
      await route.fulfill({ response, json: envelope });
    });
    const dialog = await openSourcePages(tab, "l40.png");
    await dialog.getByRole("button", { name: "Open source code at line 40" }).click();
    const viewer = tab.getByTestId("page-source-viewer");
    const highlighted = viewer.locator('[data-highlighted="true"]');
    await highlighted.waitFor();
    assert.equal(await highlighted.getAttribute("data-source-line"), "41");
    assert.match(await highlighted.innerText(), /^\s*\d+\s*↳ 41\s*<p>/);
    await shot(tab, "source-viewer-en");

    await viewer.getByRole("checkbox", { name: "Readable HTML" }).click();
    await viewer.locator('[data-highlighted="true"][data-source-row="39"]').waitFor();
    assert.equal(await highlighted.getAttribute("data-source-line"), "40");
    await viewer.getByRole("checkbox", { name: "Readable HTML" }).click();

    await viewer.getByRole("textbox", { name: "Search source code..." }).fill("HREF");
    const status = viewer.getByTestId("source-search-status");
    await status.filter({ hasText: "1 of 5" }).waitFor();
    await viewer.getByRole("button", { name: "Previous" }).click();
    await status.filter({ hasText: "5 of 5" }).waitFor();
    assert.match((await highlighted.innerText()).toLowerCase(), /href/);
    assert.equal(await viewer.locator("mark").first().innerText(), "href");

    // Escape closes the viewer only; the dialog behind it stays.
    await tab.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
    assert.equal(await dialog.isVisible(), true);
  } finally {
    await context.close();
  }
});

test("a 6 MiB page shows Truncated and 6.0 MB and keeps only the rows in view in the document", async () => {
  const { context, page: tab } = await openWorkspace("#/resources/images");
  try {
    const dialog = await openSourcePages(tab, "big.png");
    await dialog.getByRole("button", { name: /^Open source code at line \d+$/ }).click();
    const viewer = tab.getByTestId("page-source-viewer");
    await viewer.getByText("Truncated", { exact: true }).waitFor();
    assert.equal(await viewer.getByTestId("source-byte-length").innerText(), "6.0 MB");
    const body = viewer.getByTestId("source-body");
    const rowsInDocument = () => viewer.locator("[data-source-row]").count();
    assert.ok((await rowsInDocument()) < 120, `rows in the document: ${await rowsInDocument()}`);
    // The whole source is far longer than the window; the end is reached and still windowed.
    assert.ok((await body.evaluate((element) => element.scrollHeight)) > 100000);
    await body.evaluate((element) => (element.scrollTop = element.scrollHeight));
    // The rows at the end are drawn after the scroll, on the page's own time.
    const lastShown = () => viewer.locator("[data-source-row]").evaluateAll((rows) => Math.max(...rows.map((row) => Number(row.dataset.sourceRow))));
    let last = await lastShown();
    for (const until = Date.now() + 120000; last <= 50000 && Date.now() < until; last = await lastShown()) await sleep(100);
    assert.ok(last > 50000, `the last row shown: ${last}`);
    assert.ok((await rowsInDocument()) < 120);
    await shot(tab, "source-viewer-big-en");
  } finally {
    await context.close();
  }
});

test("the URL details overlay: X-Robots-Tag under Indexability, images by policy, Escape in the viewer leaves the overlay open", async () => {
  const { context, page: tab, siteRequests } = await openWorkspace("#/resources/images");
  try {
    const dialog = await openSourcePages(tab, "l40.png");
    await dialog.getByRole("button", { name: /Lines fixture/ }).click();
    const overlay = tab.getByTestId("url-details-overlay");
    await overlay.getByRole("heading", { name: "Lines fixture", level: 2 }).first().waitFor();

    await overlay.getByRole("tab", { name: /^Indexability/ }).click();
    const panel = overlay.getByRole("tabpanel");
    await panel.locator("td", { hasText: /^X-Robots-Tag$/ }).waitFor();
    await overlay.getByRole("tab", { name: /^HTTP headers/ }).click();
    await panel.locator("td", { hasText: /^Content-Type$/ }).waitFor();
    assert.equal(await panel.locator("td", { hasText: /^X-Robots-Tag$/ }).count(), 0);

    await overlay.getByRole("tab", { name: /^Images/ }).click();
    await panel.locator("[data-image-placeholder]").first().waitFor();
    assert.match(await panel.locator("[data-image-placeholder]").first().innerText(), /\/img\/l40\.png/);
    const inline = panel.locator('img[src^="data:image/png"]');
    await inline.waitFor();
    assert.equal(await inline.evaluate((image) => image.complete && image.naturalWidth > 0), true);
    await shot(tab, "url-details-overlay-en");

    await overlay.getByRole("button", { name: "View source" }).click();
    const viewer = tab.getByTestId("page-source-viewer");
    await viewer.locator("[data-source-row]").first().waitFor();
    await tab.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
    assert.equal(await overlay.isVisible(), true);
    await tab.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });
    assert.equal(await dialog.isVisible(), true);
    // The overlay fetched the source through the core; the browser asked the site for nothing.
    assert.deepEqual(siteRequests, []);
  } finally {
    await context.close();
  }
});

test("the overview, a list, the overlay and the viewer in Russian show no raw dictionary key", async () => {
  for (const language of ["ru", "en"]) {
    const { context, page: tab } = await openWorkspace("#/resources", language);
    try {
      await tab.locator("[data-category=images]").waitFor();
      await tab.getByTestId("resource-tiles").locator("dd").first().filter({ hasText: /\d/ }).waitFor();
      assertNoRawKeys(await tab.locator("body").innerText(), `the ${language} overview`);
      await shot(tab, `resources-overview-${language}`);
      await tab.locator("[data-category=images]").click();
      await tab.locator("[data-resource-row]").first().waitFor();
      assertNoRawKeys(await tab.locator("body").innerText(), `the ${language} images list`);
      await tab.getByRole("textbox").first().fill("l40.png");
      const row = tab.locator('[data-resource-row$="l40.png"]');
      await row.waitFor();
      await row.locator("td").nth(5).getByRole("button").click();
      const dialog = tab.getByTestId("source-pages-dialog");
      await dialog.locator("[data-open-details]").waitFor();
      await shot(tab, `resources-source-pages-${language}`);
      assertNoRawKeys(await dialog.innerText(), `the ${language} source-pages dialog`);
      await dialog.locator("[data-open-details]").click();
      const overlay = tab.getByTestId("url-details-overlay");
      await overlay.getByRole("tab").first().waitFor();
      for (const tabButton of await overlay.getByRole("tab").all()) {
        await tabButton.click();
        assertNoRawKeys(await overlay.innerText(), `the ${language} overlay`);
      }
      await shot(tab, `url-details-overlay-${language}`);
      await overlay.getByTestId("open-source").click();
      const viewer = tab.getByTestId("page-source-viewer");
      await viewer.locator("[data-source-row]").first().waitFor();
      assertNoRawKeys(await viewer.innerText(), `the ${language} viewer`);
      await shot(tab, `source-viewer-${language}`);
    } finally {
      await context.close();
    }
  }
});
