// The URL explorer at scale, by hand from a release build (never run by the tests):
//
//   1. the longest frame (and the 95th percentile) while the table harness scrolls 100,000 rows x
//      40 columns end to end (target: under 50 ms), beside the frames of the same scroll loop on a
//      blank page of the same browser;
//   2. a 1,000-row page's time to show in the explorer of `veldcrawl --serve` on a synthetic
//      100,000-page scan (`veldcrawl-dev seed-scan`): from the press on the next page's button until
//      its first row is on screen (target: under 1 s), beside the floor: the same page statement and
//      count run by SQLite alone (Python's sqlite3 module on the same database file) in the same run.
//
//   node bench/ui_scale.js build/release [ROUNDS]
//
// Needs the browser suite's packages (cd tests/e2e && npm ci), web/node_modules, /usr/bin/python3
// and /usr/bin/chromium (or CHROMIUM).
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const { chromium } = await import(new URL("../tests/e2e/node_modules/playwright-core/index.mjs", import.meta.url));
const { serveHarness } = await import(new URL("../tests/e2e/harness.js", import.meta.url));
const [buildDir, roundsText = "8"] = process.argv.slice(2);
if (!buildDir) {
  console.error("usage: node bench/ui_scale.js BUILD-DIR [ROUNDS]");
  process.exit(2);
}
const rounds = Number(roundsText);
const PAGES = 100000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

// The scroll loop: a screenful or more further each frame, the horizontal position along with it; answers
// the frame durations (requestAnimationFrame deltas) and the most rows in the DOM.
async function scrollFrames(page) {
  return page.evaluate(async () => {
    const scroller = document.querySelector('[data-testid="url-table-scroll"]') ?? document.scrollingElement;
    const frames = [];
    let last = performance.now();
    let most = 0;
    const height = Math.max(scroller.scrollHeight, 66 * 100000);
    // At least a screenful a frame, and at most 1,500 frames from the top to the bottom.
    const step = Math.max(scroller.clientHeight, Math.ceil(height / 1500));
    for (let top = 0; top <= height; top += step) {
      scroller.scrollTop = top;
      scroller.scrollLeft = (top / height) * Math.max(0, scroller.scrollWidth - scroller.clientWidth);
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const now = performance.now();
      frames.push(now - last);
      last = now;
      most = Math.max(most, document.querySelectorAll("tr[data-row-index]").length);
    }
    return { frames: frames.slice(2), most };
  });
}

async function harnessFrames(browser) {
  const harness = await serveHarness();
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  const page = await context.newPage();
  await page.goto(`${harness.origin}/url-table.html?rows=${PAGES}&columns=40`);
  await page.locator("tr[data-row-index]").first().waitFor({ timeout: 120000 });
  const table = await scrollFrames(page);
  // The floor of a frame: the same loop on a blank page that only scrolls.
  await page.setContent(`<div style="height:${66 * PAGES}px"></div>`);
  const blank = await scrollFrames(page);
  await context.close();
  harness.stop();
  return { table, blank };
}

function startHost(root) {
  const child = spawn(join(root, "veldcrawl"), ["--serve", "--port", "0"], { cwd: root, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve({ url: out.split("\n")[0].replace(/^serving /, ""), stop: () => child.kill("SIGTERM") });
    });
    child.on("exit", (code) => reject(new Error(`veldcrawl exited with ${code}`)));
  });
}

// SQLite alone: the page of 1,000 HTML pages by normalized URL at each offset and the count, every
// column of every row read, on the same database file.
function sqliteFloor(database, scanId, offsets) {
  const script = `
import sqlite3, sys, time, json
db = sqlite3.connect(sys.argv[1])
scan = sys.argv[2]
html = ("(content_type IS NULL OR LOWER(content_type) LIKE 'text/html%' OR LOWER(content_type) LIKE 'application/xhtml%') "
        "AND NOT (LOWER(COALESCE(normalized_url, url, '')) LIKE '%.png' OR LOWER(COALESCE(normalized_url, url, '')) LIKE '%.jpg' "
        "OR LOWER(COALESCE(normalized_url, url, '')) LIKE '%.css' OR LOWER(COALESCE(normalized_url, url, '')) LIKE '%.js' "
        "OR LOWER(COALESCE(normalized_url, url, '')) LIKE '%.pdf')")
times = []
for offset in json.loads(sys.argv[3]):
    start = time.perf_counter()
    db.execute("SELECT COUNT(*) FROM urls WHERE scan_id = ? AND " + html, (scan,)).fetchone()
    rows = db.execute("SELECT * FROM urls WHERE scan_id = ? AND " + html + " ORDER BY normalized_url ASC LIMIT 1000 OFFSET ?", (scan, offset)).fetchall()
    sum(len(row) for row in rows)
    times.append((time.perf_counter() - start) * 1000)
print(json.dumps(times))
`;
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, database, scanId, JSON.stringify(offsets)], { encoding: "utf8" }));
}

async function pageTimes(browser) {
  const root = mkdtempSync(join(tmpdir(), "veldcrawl-ui-scale-"));
  copyFileSync(join(buildDir, "veldcrawl"), join(root, "veldcrawl"));
  const seeded = JSON.parse(execFileSync(join(buildDir, "veldcrawl-dev"), ["seed-scan", "--root", root, "--pages", String(PAGES)], { encoding: "utf8" }));
  console.log(`seeded ${seeded.pages} pages in ${seeded.seconds.toFixed(1)} s`);
  const host = await startHost(root);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(
    ([projectId]) => {
      localStorage.setItem("marrowfield-language", "en");
      localStorage.setItem("marrowfieldActiveProjectId:v1", projectId);
      localStorage.setItem(
        `marrowfieldUrlOverviewPreferences:v1:${projectId}`,
        JSON.stringify({ columnPresetSchemaVersion: 2, query: { limit: 1000, sortBy: "url", sortDirection: "asc" } }),
      );
    },
    [seeded.projectId],
  );
  const page = await context.newPage();
  await page.goto(`${host.url}#/urls`);
  await page.locator("tr[data-row-index]").first().waitFor({ timeout: 120000 });
  const times = [];
  const offsets = [];
  let rowsInDom = 0;
  for (let round = 0; round < rounds; round += 1) {
    const target = 2 + (round % 2); // pages 2 and 3 by turns
    const firstNumber = new Intl.NumberFormat("ru-RU").format((target - 1) * 1000 + 1);
    const start = Date.now();
    await page.getByRole("button", { name: String(target), exact: true }).click();
    await page.locator("tr[data-row-index]").first().locator("td").first().filter({ hasText: firstNumber }).waitFor({ timeout: 60000 });
    times.push(Date.now() - start);
    offsets.push((target - 1) * 1000);
    rowsInDom = Math.max(rowsInDom, await page.locator("tr[data-row-index]").count());
    // Back to page 1 for the next press.
    await page.getByRole("button", { name: "1", exact: true }).click();
    await page.locator("tr[data-row-index]").first().locator("td").first().filter({ hasText: /^1$/ }).waitFor({ timeout: 60000 });
  }
  await context.close();
  // The command alone, as the page sends it, from outside the browser: the core's share of the time.
  const address = new URL(host.url);
  const commandTimes = [];
  for (const offset of offsets) {
    const start = Date.now();
    const reply = await fetch(`${address.origin}/ipc/list_scan_urls`, {
      method: "POST",
      headers: {
        Authorization: `Bearer ${address.searchParams.get("token")}`,
        "Content-Type": "application/json",
        "X-Veldcrawl-Window": "main",
      },
      body: JSON.stringify({ query: { scanId: seeded.scanId, limit: 1000, offset, sortBy: "url", sortDirection: "asc", smartViewId: "all_urls" } }),
    });
    await reply.text();
    commandTimes.push(Date.now() - start);
  }
  host.stop();
  const floor = sqliteFloor(join(root, "Data", "Database", "marrowfield.sqlite"), seeded.scanId, offsets);
  rmSync(root, { recursive: true, force: true });
  return { times, floor, rowsInDom, commandTimes };
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: process.getuid?.() === 0 ? ["--no-sandbox"] : [] });
try {
  const { table, blank } = await harnessFrames(browser);
  console.log(
    `harness scroll, ${PAGES} rows x 40 columns: ${table.frames.length} frames, longest ${Math.max(...table.frames).toFixed(1)} ms, ` +
      `p95 ${percentile(table.frames, 0.95).toFixed(1)} ms, at most ${table.most} rows in the DOM (target: longest under 50 ms)`,
  );
  console.log(
    `  floor, the same loop on a blank page: longest ${Math.max(...blank.frames).toFixed(1)} ms, p95 ${percentile(blank.frames, 0.95).toFixed(1)} ms`,
  );
  const { times, floor, rowsInDom, commandTimes } = await pageTimes(browser);
  console.log(
    `1,000-row page to screen: median ${median(times)} ms, worst ${Math.max(...times)} ms over ${times.length} presses, ` +
      `at most ${rowsInDom} rows in the DOM (target: under 1,000 ms)`,
  );
  console.log(`  list_scan_urls alone over the loopback host (reply read whole): median ${median(commandTimes)} ms, worst ${Math.max(...commandTimes)} ms`);
  console.log(`  floor, SQLite alone (count and page statement, every column read): median ${median(floor).toFixed(1)} ms, worst ${Math.max(...floor).toFixed(1)} ms`);
} finally {
  await browser.close();
}
