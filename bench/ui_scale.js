// The URL explorer at scale, by hand from a release build (never run by the tests):
//
//   1. the longest frame (and the 95th percentile) while the table harness scrolls 100,000 rows x
//      40 columns end to end (target: under 50 ms), beside the frames of the same scroll loop on a
//      blank page of the same browser;
//   2. a 1,000-row page's time to show in the explorer of `veldcrawl --serve` on a synthetic
//      100,000-page scan (`veldcrawl-dev seed-scan`): from the press on the next page's button until
//      its first row is on screen (target: under 1 s), beside the floor: the same page statement and
//      count run by SQLite alone (Python's sqlite3 module on the same database file) in the same run;
//   3. the issues page on that scan with 200,000 issues (two a page): the longest frame (and the 95th
//      percentile) while a 1,000-row page scrolls end to end (target: under 50 ms) beside the same loop
//      on a blank page, the most rows in the DOM, and the page's time to show beside the floor: the
//      statements of the page's load run by SQLite alone (the summary's and the groups' kept texts,
//      the count, the first 1,000 open issues by their kept positions read whole with their pages).
//   4. on the same scan, the structure page: a root branch of the URL tree opened and grown by 20
//      "Show more" presses, then scrolled end to end, with the most tree rows in the DOM (untimed;
//      windowed, so a few dozen at most), and each internal-linking pages-list page's time to show,
//      from the press on its page button until its first row is on screen (target: under 1 s),
//      beside the floor: SQLite alone on the same database file running the statements that read
//      the scan's pages and internal links for the linking figures, and those of a call on the
//      figures the core keeps (the stamps and the priorities).
//
//   node bench/ui_scale.js build/release [ROUNDS] [issues]   ("issues": the third part alone)
//
// Needs the browser suite's packages (cd tests/e2e && npm ci), web/node_modules, /usr/bin/python3
// and /usr/bin/chromium (or CHROMIUM).
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const { chromium } = await import(new URL("../tests/e2e/node_modules/playwright-core/index.mjs", import.meta.url));
const { serveHarness } = await import(new URL("../tests/e2e/harness.js", import.meta.url));
const [buildDir, roundsText = "8", only] = process.argv.slice(2);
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

// SQLite alone, `count` times on the same database file: the statements that read a scan's pages
// and the link counts kept beside its graph for the linking figures, every row read (what a first
// call runs), and the stamp and priorities statements (what a call runs while the core keeps the
// scan's figures).
function linkingFloor(database, scanId, count) {
  const script = `
import sqlite3, sys, time, json
db = sqlite3.connect(sys.argv[1])
scan = sys.argv[2]
pages = ("SELECT u.id,u.url,u.normalized_url,u.title,u.status_code,u.indexable,u.depth,u.url_depth,"
         "u.found_in_sitemap=1 AND u.indexable=1,"
         "u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%',"
         "u.indexable=1 AND u.status_code BETWEEN 200 AND 299 AND "
         "(u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%'),"
         "u.status_code NOT BETWEEN 200 AND 299 OR u.indexable=0,u.h1 FROM urls u WHERE u.scan_id=?")
nodes = ("SELECT url_id,node_index,follow_inlinks_count,follow_outlinks_count,pagerank FROM link_graph_nodes "
         "WHERE scan_id=? ORDER BY node_index")
structure = "SELECT url_id,path_key FROM url_structure_urls WHERE scan_id=? ORDER BY url_id"
links = ("SELECT format, url_count, url_last_row, url_last_update, row_count, unhealthy_target_links, page_counts, "
         "linker_start, linkers FROM link_graph_page_figures WHERE scan_id = ?")
stamp = ("SELECT (SELECT status FROM link_graph_meta WHERE scan_id=?1),(SELECT built_at FROM link_graph_meta WHERE scan_id=?1),"
         "(SELECT COUNT(*) FROM url_structure_urls WHERE scan_id=?1),(SELECT COALESCE(MAX(rowid),0) FROM url_structure_urls WHERE scan_id=?1)")
project = db.execute("SELECT project_id FROM scans WHERE id=?", (scan,)).fetchone()[0]
cold, warm = [], []
for _ in range(int(sys.argv[3])):
    start = time.perf_counter()
    for statement in (pages, nodes, structure, links):
        sum(len(row) for row in db.execute(statement, (scan,)))
    cold.append((time.perf_counter() - start) * 1000)
    start = time.perf_counter()
    db.execute(stamp, (scan,)).fetchall()
    db.execute("SELECT normalized_url,priority FROM internal_linking_priorities WHERE project_id=?", (project,)).fetchall()
    warm.append((time.perf_counter() - start) * 1000)
print(json.dumps({"cold": cold, "warm": warm}))
`;
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, database, scanId, String(Math.max(1, count))], { encoding: "utf8" }));
}

// The structure page on the seeded scan: the tree's most rows in the DOM while a root branch
// grown by 20 "Show more" presses scrolls end to end, and the pages list's page presses.
async function structureTimes(browser, host, seeded) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(([projectId]) => {
    localStorage.setItem("marrowfield-language", "en");
    localStorage.setItem("marrowfieldActiveProjectId:v1", projectId);
  }, [seeded.projectId]);
  const page = await context.newPage();
  await page.goto(`${host.url}#/structure`);
  const tree = page.getByTestId("url-tree");
  const countRows = () => page.locator('[role="treeitem"]').count();
  const firstNode = page.locator('[role="treeitem"][aria-level="1"]').first();
  await firstNode.waitFor({ timeout: 300000 });
  await firstNode.getByRole("button", { name: "Expand section" }).click();
  await page.locator('[role="treeitem"][aria-level="2"]').first().waitFor({ timeout: 120000 });
  let most = await countRows();
  const scrollToEnd = async () => {
    for (let tries = 0; tries < 200; tries += 1) {
      const atEnd = await tree.evaluate((element) => {
        const end = element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
        element.scrollTop = element.scrollHeight;
        return end;
      });
      most = Math.max(most, await countRows());
      if (atEnd && tries > 0) return;
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
  };
  let presses = 0;
  for (; presses < 20; presses += 1) {
    await scrollToEnd();
    const more = page.getByRole("button", { name: "Show more" });
    if ((await more.count()) === 0) break;
    const loaded = await page.locator('[role="treeitem"][aria-level="2"]').last().getAttribute("aria-posinset");
    await more.click();
    await page.locator(`[role="treeitem"][aria-level="2"][aria-posinset="${Number(loaded) + 100}"], [role="treeitem"][aria-level="2"][aria-posinset="${Number(loaded) + 1}"]`).first().waitFor({ state: "attached", timeout: 120000 }).catch(() => undefined);
  }
  await scrollToEnd();
  const loadedChildren = Number(await page.locator('[role="treeitem"][aria-level="2"]').last().getAttribute("aria-posinset"));
  const branchSize = Number(await page.locator('[role="treeitem"][aria-level="2"]').last().getAttribute("aria-setsize"));
  // Back up through every loaded row.
  await tree.evaluate(async (element) => {
    for (let top = element.scrollHeight; top >= 0; top -= element.clientHeight) {
      element.scrollTop = top;
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    }
  });
  most = Math.max(most, await countRows());

  await page.getByRole("tab", { name: "Pages" }).click();
  const firstRow = page.locator('[data-testid="pages-table"] tbody tr').first();
  await firstRow.waitFor({ timeout: 300000 });
  const pageTimes = [];
  for (let round = 0; round < rounds; round += 1) {
    const target = 2 + (round % 2);
    const before = await firstRow.getAttribute("data-url-id");
    const start = Date.now();
    await page.getByTestId("pages-pager").getByRole("button", { name: String(target), exact: true }).click();
    // Shown once the first row is another page's.
    await page.waitForFunction(
      (id) => document.querySelector('[data-testid="pages-table"] tbody tr')?.getAttribute("data-url-id") !== id,
      before,
      { timeout: 120000, polling: "raf" },
    );
    pageTimes.push(Date.now() - start);
  }
  await context.close();
  return { most, presses, loadedChildren, branchSize, pageTimes };
}

function seedScan(issuesPerPage) {
  const root = mkdtempSync(join(tmpdir(), "veldcrawl-ui-scale-"));
  copyFileSync(join(buildDir, "veldcrawl"), join(root, "veldcrawl"));
  const args = ["seed-scan", "--root", root, "--pages", String(PAGES), "--issues-per-page", String(issuesPerPage)];
  const seeded = JSON.parse(execFileSync(join(buildDir, "veldcrawl-dev"), args, { encoding: "utf8" }));
  console.log(`seeded ${seeded.pages} pages and ${seeded.issues} issues in ${seeded.seconds.toFixed(1)} s`);
  return { root, seeded };
}

// The issues page's scroll loop over its table; answers the frame durations and the most rows in the DOM.
async function issueScrollFrames(page) {
  return page.evaluate(async () => {
    const scroller = document.querySelector('[data-testid="issue-table-scroll"]') ?? document.scrollingElement;
    const frames = [];
    let last = performance.now();
    let most = 0;
    const height = scroller.scrollHeight;
    const step = Math.max(64, Math.floor(scroller.clientHeight / 2));
    for (let round = 0; round < 2; round += 1) {
      for (let top = 0; top <= height; top += step) {
        scroller.scrollTop = round === 0 ? top : height - top;
        scroller.scrollLeft = (top / height) * Math.max(0, scroller.scrollWidth - scroller.clientWidth);
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const now = performance.now();
        frames.push(now - last);
        last = now;
        most = Math.max(most, document.querySelectorAll("tr[data-issue-id]").length);
      }
    }
    return { frames: frames.slice(2), most };
  });
}

// SQLite alone for the statements the issues page's load runs, on its scan of a finished crawl:
// the summary (the scan's row, its kept parts and the resource progress), the issue groups (their
// kept reply) and the list (the open issues' count from their index, the check that every issue
// carries its kept list position, the first 1,000 positions' ids as an index range, then those
// issues read whole with their pages' facts), every column of every row read.
function issueFloor(database, projectId, scanId, runs) {
  const script = `
import sqlite3, sys, time, json
db = sqlite3.connect(sys.argv[1])
project, scan = sys.argv[2], sys.argv[3]
columns = ("i.id, i.scan_id, i.url_id, i.issue_type, i.severity, i.issue_status, i.issue_note, i.title, "
           "i.description, i.recommendation, i.evidence_json, i.created_at, u.url, u.normalized_url, CASE WHEN "
           "i.issue_type = 'duplicate_content' AND u.text_hash IS NOT NULL AND TRIM(u.text_hash) != '' THEN "
           "(SELECT COUNT(*) FROM urls duplicate_url WHERE duplicate_url.scan_id = i.scan_id AND "
           "duplicate_url.text_hash = u.text_hash AND duplicate_url.indexable = 1 AND duplicate_url.status_code "
           "BETWEEN 200 AND 299 AND duplicate_url.word_count >= 50) WHEN i.issue_type = 'duplicate_title' AND "
           "u.title_key IS NOT NULL AND TRIM(u.title_key) != '' THEN (SELECT COUNT(*) FROM urls duplicate_url "
           "WHERE duplicate_url.scan_id = i.scan_id AND duplicate_url.title_key = u.title_key) WHEN i.issue_type "
           "= 'duplicate_meta_description' AND u.meta_description_key IS NOT NULL AND "
           "TRIM(u.meta_description_key) != '' THEN (SELECT COUNT(*) FROM urls duplicate_url WHERE "
           "duplicate_url.scan_id = i.scan_id AND duplicate_url.meta_description_key = u.meta_description_key) "
           "WHEN i.issue_type = 'duplicate_h1' AND u.h1_key IS NOT NULL AND TRIM(u.h1_key) != '' THEN (SELECT "
           "COUNT(*) FROM urls duplicate_url WHERE duplicate_url.scan_id = i.scan_id AND duplicate_url.h1_key = "
           "u.h1_key) ELSE NULL END AS duplicate_group_size, COALESCE((SELECT rc.status_code FROM "
           "redirect_chains rc WHERE rc.scan_id = u.scan_id AND rc.source_url_id = u.id ORDER BY rc.hop_index "
           "ASC LIMIT 1), u.status_code) AS status_code, u.redirect_final_url, u.title AS url_title, u.h1, "
           "u.og_type, u.jsonld_types, u.canonical AS canonical_target, (SELECT canonical_target.status_code "
           "FROM urls canonical_target WHERE canonical_target.scan_id = u.scan_id AND "
           "canonical_target.normalized_url = u.canonical ORDER BY canonical_target.id ASC LIMIT 1) AS "
           "target_status_code, (SELECT canonical_target.indexability_status FROM urls canonical_target WHERE "
           "canonical_target.scan_id = u.scan_id AND canonical_target.normalized_url = u.canonical ORDER BY "
           "canonical_target.id ASC LIMIT 1) AS target_indexability_status, u.microdata_types, u.rdfa_types")
times = []
for _ in range(int(sys.argv[4])):
    start = time.perf_counter()
    db.execute("SELECT id, project_id, status, phase, started_at, finished_at, total_discovered, total_crawled, "
               "error_count, current_url, error FROM scans WHERE project_id = ? AND COALESCE(scan_kind, 'full') != "
               "'selected_recrawl' ORDER BY created_at DESC, id DESC LIMIT 1", (project,)).fetchall()
    db.execute("SELECT other_scan_id, body FROM scan_figures WHERE scan_id = ? AND figure = 'scan_summary'", (scan,)).fetchall()
    db.execute("SELECT COUNT(*) AS total, COALESCE(SUM(status_code IS NOT NULL OR content_type IS NOT NULL OR "
               "content_length IS NOT NULL OR error IS NOT NULL), 0) AS checked FROM resource_inventory WHERE scan_id = ?", (scan,)).fetchall()
    db.execute("SELECT other_scan_id, body FROM scan_figures WHERE scan_id = ? AND figure = 'issue_groups'", (scan,)).fetchall()
    db.execute("SELECT COUNT(*) FROM issues i WHERE i.scan_id = ? AND i.issue_status = 'open'", (scan,)).fetchone()
    db.execute("SELECT EXISTS (SELECT 1 FROM issues WHERE scan_id = ? AND list_rank IS NULL)", (scan,)).fetchone()
    ids = [row[0] for row in db.execute("SELECT i.id FROM issues i WHERE i.scan_id = ? AND i.issue_status = 'open' "
                                        "ORDER BY i.list_rank ASC LIMIT 1000 OFFSET 0", (scan,))]
    rows = db.execute("SELECT " + columns + " FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id "
                      "WHERE i.id IN (" + ", ".join("?" * len(ids)) + ")", ids).fetchall()
    sum(len(row) for row in rows)
    times.append((time.perf_counter() - start) * 1000)
print(json.dumps(times))
`;
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, database, projectId, scanId, String(runs)], { encoding: "utf8" }));
}

async function issuesPage(browser) {
  const { root, seeded } = seedScan(2);
  const host = await startHost(root);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(
    ([projectId]) => {
      localStorage.setItem("marrowfield-language", "en");
      localStorage.setItem("marrowfieldActiveProjectId:v1", projectId);
      localStorage.setItem(`marrowfieldIssueTablePreferences:v1:${projectId}`, JSON.stringify({ query: { limit: 1000 } }));
    },
    [seeded.projectId],
  );
  const page = await context.newPage();
  const loads = [];
  for (let round = 0; round < rounds; round += 1) {
    const start = Date.now();
    await page.goto(`${host.url}#/issues`);
    await page.locator("tr[data-issue-id]").first().waitFor({ timeout: 120000 });
    loads.push(Date.now() - start);
  }
  const scroll = await issueScrollFrames(page);
  await page.setContent(`<div style="height:${64 * 1000}px"></div>`);
  const blank = await scrollFrames(page);
  await context.close();
  host.stop();
  const floor = issueFloor(join(root, "Data", "Database", "marrowfield.sqlite"), seeded.projectId, seeded.scanId, rounds);
  rmSync(root, { recursive: true, force: true });
  return { scroll, blank, loads, floor };
}

async function pageTimes(browser) {
  const { root, seeded } = seedScan(0);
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
  const structure = await structureTimes(browser, host, seeded);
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
  const database = join(root, "Data", "Database", "marrowfield.sqlite");
  const floor = sqliteFloor(database, seeded.scanId, offsets);
  structure.floor = linkingFloor(database, seeded.scanId, structure.pageTimes.length);
  rmSync(root, { recursive: true, force: true });
  return { times, floor, rowsInDom, commandTimes, structure };
}

// Parts 1 and 2: the URL explorer's harness scroll and its 1,000-row page.
async function explorerParts(browser) {
  const { table, blank } = await harnessFrames(browser);
  console.log(
    `harness scroll, ${PAGES} rows x 40 columns: ${table.frames.length} frames, longest ${Math.max(...table.frames).toFixed(1)} ms, ` +
      `p95 ${percentile(table.frames, 0.95).toFixed(1)} ms, at most ${table.most} rows in the DOM (target: longest under 50 ms)`,
  );
  console.log(
    `  floor, the same loop on a blank page: longest ${Math.max(...blank.frames).toFixed(1)} ms, p95 ${percentile(blank.frames, 0.95).toFixed(1)} ms`,
  );
  const { times, floor, rowsInDom, commandTimes, structure } = await pageTimes(browser);
  console.log(
    `1,000-row page to screen: median ${median(times)} ms, worst ${Math.max(...times)} ms over ${times.length} presses, ` +
      `at most ${rowsInDom} rows in the DOM (target: under 1,000 ms)`,
  );
  console.log(`  list_scan_urls alone over the loopback host (reply read whole): median ${median(commandTimes)} ms, worst ${Math.max(...commandTimes)} ms`);
  console.log(`  floor, SQLite alone (count and page statement, every column read): median ${median(floor).toFixed(1)} ms, worst ${Math.max(...floor).toFixed(1)} ms`);
  console.log(
    `structure tree: a branch of ${structure.branchSize} children grown to ${structure.loadedChildren} by ${structure.presses} "Show more" presses, ` +
      `at most ${structure.most} tree rows in the DOM while scrolled end to end (untimed; windowed)`,
  );
  console.log(
    `internal-linking pages-list page to screen: median ${median(structure.pageTimes)} ms, worst ${Math.max(...structure.pageTimes)} ms ` +
      `over ${structure.pageTimes.length} presses (target: under 1,000 ms)`,
  );
  console.log(
    `  floor, SQLite alone: the pages and internal-links statements of the linking figures, every row read: ` +
      `median ${median(structure.floor.cold).toFixed(1)} ms, worst ${Math.max(...structure.floor.cold).toFixed(1)} ms; ` +
      `the stamp and priorities statements of a call on kept figures: median ${median(structure.floor.warm).toFixed(2)} ms`,
  );
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: process.getuid?.() === 0 ? ["--no-sandbox"] : [] });
try {
  if (only !== "issues") await explorerParts(browser);
  const issues = await issuesPage(browser);
  console.log(
    `issues page, 1,000-row page of 200,000 issues: ${issues.scroll.frames.length} frames, longest ${Math.max(...issues.scroll.frames).toFixed(1)} ms, ` +
      `p95 ${percentile(issues.scroll.frames, 0.95).toFixed(1)} ms, at most ${issues.scroll.most} rows in the DOM (target: longest under 50 ms)`,
  );
  console.log(
    `  floor, the same loop on a blank page: longest ${Math.max(...issues.blank.frames).toFixed(1)} ms, p95 ${percentile(issues.blank.frames, 0.95).toFixed(1)} ms`,
  );
  console.log(`  page to first row (summary, groups and the 1,000-row list): median ${median(issues.loads)} ms, worst ${Math.max(...issues.loads)} ms`);
  console.log(
    `  floor, SQLite alone (the summary's and the groups' kept texts, the count, the first 1,000 open issues by their kept positions read whole with their pages): median ${median(issues.floor).toFixed(1)} ms, worst ${Math.max(...issues.floor).toFixed(1)} ms`,
  );
} finally {
  await browser.close();
}
