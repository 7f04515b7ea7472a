// What the browser suites share: a copy of `veldcrawl --serve` in a folder of its own, commands
// sent from the test itself with the launch token, the fixture site server, and a browser page
// that records its command calls and policy violations.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const screenshots = join(here, "..", "..", "build", "e2e-screenshots");
export const fixtureSettings = () =>
  JSON.parse(readFileSync(join(here, "..", "fixtures", "projects", "settings.json"), "utf8"));

function firstLine(child, prefix) {
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(out.split("\n")[0].replace(prefix, ""));
    });
    child.stderr.on("data", (chunk) => (err += chunk));
    child.on("exit", (code) => reject(new Error(`${child.spawnfile} exited with ${code}: ${err}`)));
  });
}

/**
 * A test program of the build that serves as the program's parse helper when `startVeldcrawl` is
 * given `unreadablePages`: it parses as the program's own helpers do, except that a page whose text
 * holds "fake-helper:crash" ends its helper (tests/unit/test_main.cpp), so that a real crawl
 * stores that page as one it could not read ("parse_failed").
 */
export const fakeParseHelper = (program) => join(dirname(program), "tests", "base_tests");

/**
 * Starts a copy of the program in a fresh application folder, or again in the folder and on the
 * port of an earlier start; answers its handle. With `unreadablePages` its parses run in the
 * build's fake helper (see `fakeParseHelper`).
 */
export async function startVeldcrawl(program, { root: reuse, port = 0, unreadablePages = false } = {}) {
  const root = reuse ?? mkdtempSync(join(tmpdir(), "veldcrawl-e2e-"));
  if (!reuse) {
    copyFileSync(program, join(root, "veldcrawl"));
    chmodSync(join(root, "veldcrawl"), 0o755);
  }
  const env = unreadablePages ? { ...process.env, VELDCRAWL_TEST_PARSE_HELPER: fakeParseHelper(program) } : process.env;
  const child = spawn(join(root, "veldcrawl"), ["--serve", "--port", String(port)], { cwd: root, env, stdio: ["ignore", "pipe", "pipe"] });
  const servingUrl = await firstLine(child, /^serving /);
  const url = new URL(servingUrl);
  return {
    root,
    servingUrl,
    origin: url.origin,
    /** A command sent from the test itself: the reply envelope {ok} or {error}. */
    async command(name, args = {}) {
      const response = await fetch(`${url.origin}/ipc/${name}`, {
        method: "POST",
        headers: {
          Authorization: `Bearer ${url.searchParams.get("token")}`,
          "Content-Type": "application/json",
          "X-Veldcrawl-Window": "main",
        },
        body: JSON.stringify(args),
      });
      return response.json();
    },
    /** The command's `ok` reply; an error reply fails with the reply. */
    async ok(name, args = {}) {
      const reply = await this.command(name, args);
      if (!("ok" in reply)) throw new Error(`${name}: ${JSON.stringify(reply)}`);
      return reply.ok;
    },
    /**
     * Starts a crawl of the project and waits for its scan to end: answers the project's list item
     * and the new scan's summary. The scan before it, if any, is told apart by its id.
     */
    async crawlToEnd(projectId, { timeoutMs = 240000 } = {}) {
      const before = (await this.ok("get_scan_summary", { projectId }))?.id ?? null;
      await this.ok("start_crawl", { projectId });
      const until = Date.now() + timeoutMs;
      for (;;) {
        const item = (await this.ok("list_projects", { query: { status: "all" } })).items.find((entry) => entry.id === projectId);
        const summary = await this.ok("get_scan_summary", { projectId });
        if (summary && summary.id !== before && ["completed", "failed", "cancelled"].includes(item?.lastScanStatus)) return { item, summary };
        if (Date.now() > until) throw new Error(`the crawl of ${projectId} stayed ${item?.lastScanStatus}`);
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
    },
    crawlLog() {
      const path = join(root, "Logs", "crawl.log");
      return existsSync(path) ? readFileSync(path, "utf8") : "";
    },
    port: Number(url.port),
    stop() {
      child.kill("SIGTERM");
      rmSync(root, { recursive: true, force: true });
    },
    /** Ends the program and waits for it, keeping its folder for a later start. */
    halt() {
      return new Promise((resolve) => {
        child.once("exit", resolve);
        child.kill("SIGTERM");
      });
    },
  };
}

/**
 * The fixture site (`veldcrawl-site-server`) serving `routes`, on `port` when given (a site changed
 * between two crawls keeps its addresses); answers its port and a stop.
 */
export async function startSite(program, routes, { port: wanted = 0 } = {}) {
  const folder = mkdtempSync(join(tmpdir(), "veldcrawl-site-"));
  writeFileSync(join(folder, "site.json"), JSON.stringify({ routes }));
  const child = spawn(program, ["--site", join(folder, "site.json"), "--port", String(wanted)], { stdio: ["ignore", "pipe", "pipe"] });
  const port = Number(await firstLine(child, /^listening /));
  return {
    port,
    /** Ends the server; resolves once it has exited, so that its port is free again. */
    stop() {
      const ended = child.exitCode === null && child.signalCode === null ? new Promise((resolve) => child.once("exit", resolve)) : Promise.resolve();
      child.kill("SIGTERM");
      rmSync(folder, { recursive: true, force: true });
      return ended;
    },
  };
}

/**
 * The browser the suites drive: Debian's Chromium headless shell (the package the reports' PDF
 * engine comes from), or the program `CHROMIUM` names. The shell is the same Blink as the full
 * browser without the browser's own layer over it, the headless browser test runners use: the
 * suite's pages, layouts and accessibility trees are Chromium's, in less CPU time than
 * `/usr/bin/chromium --headless` takes for them (docs/ci-time.md).
 */
export const browserProgram = process.env.CHROMIUM ?? "/usr/lib/chromium/chromium-headless-shell";

/**
 * Chromium as the suites drive it. Playwright starts it with its popup blocker switched off; with
 * `blockPopups` it keeps the blocker a browser has for its user, so that a page may open a tab
 * only while a click's user activation lasts.
 */
export async function launchBrowser({ blockPopups = false } = {}) {
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  mkdirSync(screenshots, { recursive: true });
  return chromium.launch({
    executablePath: browserProgram,
    args,
    ...(blockPopups ? { ignoreDefaultArgs: ["--disable-popup-blocking"] } : {}),
  });
}

/**
 * How long a locator, a navigation or a wait of playwright's waits at most in the suite's
 * contexts: a hang guard, far above what a crawl-backed row takes to show on a busy machine (which
 * can exceed playwright's own 30 seconds).
 */
export const waitLimitMs = 120000;

/** A browser context with the suite's wait limit; every test makes its contexts here. */
export async function newContext(browser, options = {}) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(waitLimitMs);
  return context;
}

/**
 * A page in a context of its own, in `language` when given. `ipcCalls` lists every command the
 * page sent with its argument object and the time it was sent, in order. With `clock` the page
 * runs on the context's test clock (see `sentAt` and `pauseClock`); `deviceScaleFactor` draws it
 * at that many device pixels a CSS pixel, for screenshots whose small text must be read.
 */
export async function openPage(browser, url, { viewport = { width: 1280, height: 800 }, language, clock = false, deviceScaleFactor = 1 } = {}) {
  const context = await newContext(browser, { viewport, deviceScaleFactor });
  if (language) await context.addInitScript((value) => localStorage.setItem("marrowfield-language", value), language);
  if (clock) await useTestClock(context);
  const page = await context.newPage();
  const violations = [];
  const ipcCalls = [];
  page.on("console", (message) => {
    if (/Content Security Policy|Refused to/.test(message.text())) violations.push(message.text());
  });
  page.on("pageerror", (error) => violations.push(String(error)));
  page.on("request", (request) => {
    const path = new URL(request.url()).pathname;
    if (!path.startsWith("/ipc/")) return;
    let args = null;
    try {
      args = JSON.parse(request.postData() ?? "null");
    } catch {
      args = request.postData();
    }
    ipcCalls.push({ name: path.slice("/ipc/".length), args, at: Date.now() });
  });
  await page.goto(url);
  return { context, page, violations, ipcCalls };
}

/**
 * A page of the workspace served at `servingUrl`, at `hash`, with project `projectId` active: the
 * projects page is opened first so that the project is stored as the active one before the
 * workspace reads it.
 */
export async function openWorkspacePage(browser, servingUrl, projectId, hash, options = {}) {
  const opened = await openPage(browser, `${servingUrl}#/projects`, options);
  await opened.page.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projectId);
  await opened.page.evaluate((target) => (window.location.hash = target), hash);
  await opened.page.reload();
  return opened;
}

/**
 * Holds back the page's requests of the command `name` whose argument object passes `test` until
 * `release` is called. `held()` counts them; `release()` lets them go and resolves once the page
 * has received their replies and had a moment to apply them (a stale reply must change nothing).
 */
export async function holdReplies(page, name, test) {
  const delivered = [];
  let open;
  const released = new Promise((resolve) => (open = resolve));
  await page.route(`**/ipc/${name}`, async (route) => {
    if (!test(JSON.parse(route.request().postData() ?? "null") ?? {})) return route.continue();
    delivered.push(route.request().response().then((response) => response?.finished()));
    await released;
    await route.continue();
  });
  return {
    held: () => delivered.length,
    async release() {
      open();
      await Promise.all(delivered);
      await page.waitForTimeout(250);
    },
  };
}

/**
 * Puts the pages of `context` on a clock the test moves (`page.clock`), and keeps in each page the
 * time by that clock at which it sent each command. A page's polling interval shows only on that
 * clock: on a busy machine a timer tick that ran late may be followed by the next one at once, so
 * the wall-clock gaps between two requests say nothing about it.
 */
async function useTestClock(context) {
  await context.clock.install();
  await context.addInitScript(() => {
    window.__sentCommands = [];
    const send = window.fetch;
    window.fetch = function (input, init) {
      const path = String(input);
      if (path.startsWith("/ipc/")) window.__sentCommands.push({ name: decodeURIComponent(path.slice("/ipc/".length)), at: Date.now() });
      return send.call(this, input, init);
    };
  });
}

/** The times by the page's test clock at which it sent the command `name`, in order. */
export function sentAt(page, name) {
  return page.evaluate((wanted) => window.__sentCommands.filter((call) => call.name === wanted).map((call) => call.at), name);
}

/** Stops the page's test clock: from here on its timers fire only in `page.clock.runFor`. */
export async function pauseClock(page) {
  // A second ahead, so that the clock never has to move back; timers due by then fire once.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

/**
 * Builds the test-only harness pages of web/harness (never part of the packed interface) and
 * serves them from 127.0.0.1; answers the origin and a stop.
 */
export async function serveHarness() {
  const web = join(here, "..", "..", "web");
  const out = mkdtempSync(join(tmpdir(), "veldcrawl-harness-"));
  execFileSync(join(web, "node_modules", ".bin", "vite"), ["build", "--config", "vite.harness.config.ts", "--outDir", out, "--logLevel", "error"], {
    cwd: web,
    stdio: "inherit",
  });
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  const server = createServer((request, response) => {
    const path = join(out, new URL(request.url, "http://127.0.0.1").pathname);
    if (!path.startsWith(out) || !existsSync(path) || !statSync(path).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" });
    createReadStream(path).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    stop() {
      server.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}
