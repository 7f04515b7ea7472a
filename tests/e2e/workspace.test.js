// The interface in a real browser against `veldcrawl --serve`: the page loads under its
// content-security policy, the bridge reaches the core with the session cookie, and the splash view
// shows for the splash window's address.
//   VELDCRAWL=path/to/veldcrawl node --test
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";

const program = process.env.VELDCRAWL;
const browserPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
let root;
let server;
let servingUrl;
let browser;

function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(join(root, "veldcrawl"), ["--serve", "--port", "0"], { cwd: root, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n")[0];
      if (out.includes("\n")) resolve(line.replace(/^serving /, ""));
    });
    server.stderr.on("data", (chunk) => (err += chunk));
    server.on("exit", (code) => reject(new Error(`veldcrawl exited with ${code}: ${err}`)));
  });
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  root = mkdtempSync(join(tmpdir(), "veldcrawl-e2e-"));
  copyFileSync(program, join(root, "veldcrawl"));
  chmodSync(join(root, "veldcrawl"), 0o755);
  servingUrl = await startServer();
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  browser = await chromium.launch({ executablePath: browserPath, args });
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});

async function openPage(url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const violations = [];
  page.on("console", (message) => {
    if (/Content Security Policy|Refused to/.test(message.text())) violations.push(message.text());
  });
  page.on("pageerror", (error) => violations.push(String(error)));
  await page.goto(url);
  return { context, page, violations };
}

test("the workspace loads and reaches the core through the bridge", async () => {
  const { context, page, violations } = await openPage(servingUrl);
  // The token visit leaves the address without the token.
  assert.equal(new URL(page.url()).search, "");
  await page.getByRole("heading", { name: "Veldcrawl" }).waitFor();
  const status = page.getByRole("status");
  await status.filter({ hasText: "Projects:" }).waitFor({ timeout: 15000 });
  assert.equal(await status.textContent(), "Projects: 0");
  assert.deepEqual(violations, []);
  await context.close();
});

test("the splash address shows the splash view, whose window may call no command", async () => {
  const { context, page, violations } = await openPage(servingUrl.replace("/?", "/?window=splashscreen&"));
  await page.getByText("Veldcrawl", { exact: true }).waitFor();
  assert.equal(await page.evaluate(() => document.body.classList.contains("splashscreen-body")), true);
  const answer = await page.evaluate(async () => {
    const response = await fetch("/ipc/list_projects", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Veldcrawl-Window": "splashscreen" },
      body: "{}",
    });
    return response.json();
  });
  assert.deepEqual(answer, { error: "Application commands are restricted to the main window." });
  assert.deepEqual(violations, []);
  await context.close();
});

test("an inline script is refused by the page's policy", async () => {
  const { context, page } = await openPage(servingUrl);
  await page.getByRole("heading", { name: "Veldcrawl" }).waitFor();
  const ran = await page.evaluate(async () => {
    window.__inlineRan = false;
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true;";
    document.body.appendChild(script);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return window.__inlineRan;
  });
  assert.equal(ran, false);
  await context.close();
});

test("a page without the session cookie cannot call commands", async () => {
  const origin = new URL(servingUrl).origin;
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(origin + "/");
  const status = page.getByRole("status");
  await status.filter({ hasText: "401" }).waitFor({ timeout: 15000 });
  await context.close();
});
