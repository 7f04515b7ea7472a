// First paint of the workspace from the loopback host: starts `veldcrawl --serve` in a fresh
// folder, opens the serving address in headless Chromium (a fresh browser context each round, so
// nothing is cached) and reads the page's first-contentful-paint and the time until the
// workspace's sidebar is on screen. Beside it, the floor: the same built files served from
// memory by a bare Node HTTP server, which answers no command.
//
//   node bench/first_paint.mjs PATH-TO-veldcrawl PATH-TO-BUILT-WEB-DIST [ROUNDS]
//
// Needs the browser suite's packages (cd tests/e2e && npm ci) and /usr/bin/chromium (or CHROMIUM).
import { spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";

const { chromium } = await import(new URL("../tests/e2e/node_modules/playwright-core/index.mjs", import.meta.url));
const [program, dist, roundsText = "15"] = process.argv.slice(2);
if (!program || !dist) {
  console.error("usage: node bench/first_paint.mjs PATH-TO-veldcrawl PATH-TO-BUILT-WEB-DIST [ROUNDS]");
  process.exit(2);
}
const rounds = Number(roundsText);

function startHost() {
  const root = mkdtempSync(join(tmpdir(), "veldcrawl-paint-"));
  copyFileSync(program, join(root, "veldcrawl"));
  const child = spawn(join(root, "veldcrawl"), ["--serve", "--port", "0"], { cwd: root, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n")[0];
      if (out.includes("\n")) resolve({ url: line.replace(/^serving /, ""), stop: () => (child.kill("SIGTERM"), rmSync(root, { recursive: true, force: true })) });
    });
    child.on("exit", (code) => reject(new Error(`veldcrawl exited with ${code}`)));
  });
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
function files(folder, prefix = "") {
  const found = new Map();
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) for (const [key, value] of files(path, `${prefix}/${name}`)) found.set(key, value);
    else found.set(`${prefix}/${name}`, readFileSync(path));
  }
  return found;
}
function startFloor() {
  const served = files(dist);
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://x").pathname;
    const body = served.get(path) ?? served.get("/index.html");
    response.writeHead(request.method === "POST" ? 503 : 200, { "Content-Type": TYPES[extname(served.has(path) ? path : "/index.html")] ?? "application/octet-stream" });
    response.end(request.method === "POST" ? "" : body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ url: `http://127.0.0.1:${server.address().port}/`, stop: () => server.close() })));
}

async function measure(browser, url) {
  const results = [];
  for (let i = 0; i < rounds; i += 1) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(url);
    await page.locator("aside, nav").first().waitFor();
    const sidebar = await page.evaluate(() => performance.now());
    const paint = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN);
    results.push({ paint, sidebar });
    await context.close();
  }
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  return { paint: median(results.map((r) => r.paint)), sidebar: median(results.map((r) => r.sidebar)) };
}

const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args });
const host = await startHost();
const floor = await startFloor();
try {
  const ours = await measure(browser, host.url);
  const bare = await measure(browser, floor.url);
  console.log(`rounds ${rounds} (medians, ms; target: first paint under 300)`);
  console.log(`loopback host   first-contentful-paint ${ours.paint.toFixed(1)}  sidebar shown ${ours.sidebar.toFixed(1)}`);
  console.log(`floor (memory)  first-contentful-paint ${bare.paint.toFixed(1)}  sidebar shown ${bare.sidebar.toFixed(1)}`);
} finally {
  await browser.close();
  host.stop();
  floor.stop();
}
