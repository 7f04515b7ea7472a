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
 * Starts a copy of the program in a fresh application folder, or again in the folder and on the
 * port of an earlier start; answers its handle.
 */
export async function startVeldcrawl(program, { root: reuse, port = 0 } = {}) {
  const root = reuse ?? mkdtempSync(join(tmpdir(), "veldcrawl-e2e-"));
  if (!reuse) {
    copyFileSync(program, join(root, "veldcrawl"));
    chmodSync(join(root, "veldcrawl"), 0o755);
  }
  const child = spawn(join(root, "veldcrawl"), ["--serve", "--port", String(port)], { cwd: root, stdio: ["ignore", "pipe", "pipe"] });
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

/** The fixture site (`veldcrawl-site-server`) serving `routes`; answers its port and a stop. */
export async function startSite(program, routes) {
  const folder = mkdtempSync(join(tmpdir(), "veldcrawl-site-"));
  writeFileSync(join(folder, "site.json"), JSON.stringify({ routes }));
  const child = spawn(program, ["--site", join(folder, "site.json"), "--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  const port = Number(await firstLine(child, /^listening /));
  return {
    port,
    stop() {
      child.kill("SIGTERM");
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  mkdirSync(screenshots, { recursive: true });
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args });
}

/**
 * A page in a context of its own, in `language` when given. `ipcCalls` lists every command the
 * page sent with its argument object and the time it was sent, in order.
 */
export async function openPage(browser, url, { viewport = { width: 1280, height: 800 }, language } = {}) {
  const context = await browser.newContext({ viewport });
  if (language) await context.addInitScript((value) => localStorage.setItem("marrowfield-language", value), language);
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
