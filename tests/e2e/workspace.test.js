// The interface in a real browser against `veldcrawl --serve`: the page loads under its
// content-security policy, the bridge reaches the core with the session cookie, the sidebar lists the
// projects, language and colour theme survive a reload, the splash view shows for the splash
// window's address, a page whose session is refused says what to do, and two copies of the program
// open in one browser keep their sessions. Screenshots go to build/e2e-screenshots/.
//   VELDCRAWL=path/to/veldcrawl node --test
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, newContext, openPage as openIn, screenshots, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
let core;
let servingUrl;
let browser;
const crawlSettings = fixtureSettings();

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  servingUrl = core.servingUrl;
  // Two projects, created through the core the way the create page will.
  for (const [name, startUrl] of [["Zeta blog", "https://zeta.example/"], ["Alpha shop", "https://alpha.example/"]]) {
    const reply = await core.command("create_project", { input: { name, startUrl, tags: [], settings: crawlSettings } });
    assert.ok(reply.ok, JSON.stringify(reply));
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  core?.stop();
});

const openPage = (url, viewport) => openIn(browser, url, { viewport });

const sidebar = (page) => page.locator("aside");

test("the workspace boots, lists the projects in the sidebar and routes by hash", async () => {
  const { context, page, violations, ipcCalls } = await openPage(servingUrl);
  // The token visit leaves the address without the token; no hash gives #/projects.
  const address = new URL(page.url());
  assert.equal(address.search, "");
  await page.waitForFunction(() => window.location.hash === "#/projects");
  await sidebar(page).getByRole("button", { name: "Проекты" }).waitFor();
  // The projects arrive sorted by name; the first becomes active.
  const select = sidebar(page).getByRole("combobox");
  await select.filter({ hasText: "Alpha shop" }).waitFor();
  await sidebar(page).getByText("alpha.example", { exact: true }).waitFor();
  assert.equal(await sidebar(page).getByText("Проекты можно создавать и хранить только в настольном приложении.").count(), 0);
  await select.click();
  const options = await page.getByRole("option").allTextContents();
  assert.deepEqual(options, ["Alpha shop", "Zeta blog"]);
  await page.getByRole("option", { name: "Zeta blog" }).click();
  await sidebar(page).getByText("zeta.example", { exact: true }).waitFor();
  assert.ok(ipcCalls.some((call) => call.name === "list_projects"));
  await page.locator('[data-page="ProjectsPage"] h1').waitFor();
  await page.screenshot({ path: join(screenshots, "workspace-ru-default.png") });

  // An unknown hash shows the projects list and stays as typed; a project's settings hash
  // highlights the crawl entry.
  await page.evaluate(() => (window.location.hash = "#/nowhere"));
  await page.locator('[data-page="ProjectsPage"]').waitFor();
  assert.equal(new URL(page.url()).hash, "#/nowhere");
  await page.evaluate(() => (window.location.hash = "#/projects/some%20id/settings"));
  await page.locator('[data-page="ProjectSettingsPage"]').waitFor();
  const current = await sidebar(page).locator('[aria-current="page"]').getAttribute("data-nav");
  assert.equal(current, "nav.crawl");
  assert.deepEqual(violations, []);
  await context.close();
});

test("language and colour theme switch on the settings page and survive a reload", async () => {
  const { context, page, violations } = await openPage(servingUrl + "#/settings");
  await page.getByRole("heading", { name: "Настройки", level: 1 }).waitFor();
  await page.getByRole("combobox", { name: "Язык приложения" }).click();
  await page.getByRole("option", { name: "English" }).click();
  await page.locator('[data-theme="graphite"]').click();
  await page.getByRole("button", { name: "Сохранить настройки интерфейса" }).click();
  await page.getByRole("status").filter({ hasText: "Interface settings saved" }).waitFor();
  const slate900 = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--palette-slate-900"));
  assert.equal(await slate900(), "39 39 42");

  await page.reload();
  await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
  assert.equal(await page.getByTestId("detected-theme").textContent(), "Graphite");
  assert.equal(await slate900(), "39 39 42");
  await page.evaluate(() => (window.location.hash = "#/projects"));
  await sidebar(page).getByRole("combobox").filter({ hasText: "Alpha shop" }).waitFor();
  await page.locator('[data-page="ProjectsPage"] h1').waitFor();
  await page.screenshot({ path: join(screenshots, "workspace-en-graphite.png") });

  // Back to the original colours, still in English.
  await page.evaluate(() => (window.location.hash = "#/settings"));
  await page.getByRole("button", { name: "Restore default colors" }).click();
  await page.getByRole("button", { name: "Save interface settings" }).click();
  await page.getByRole("status").filter({ hasText: "Interface settings saved" }).waitFor();
  const custom = await page.evaluate(() =>
    Array.from(document.documentElement.style).filter((name) => name.startsWith("--palette-") || name.startsWith("--ui-")),
  );
  assert.deepEqual(custom, []);
  await page.evaluate(() => (window.location.hash = "#/projects"));
  await sidebar(page).getByRole("combobox").filter({ hasText: "Alpha shop" }).waitFor();
  await page.locator('[data-page="ProjectsPage"] h1').waitFor();
  await page.screenshot({ path: join(screenshots, "workspace-en-default.png") });
  await page.evaluate(() => (window.location.hash = "#/settings"));
  await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
  await page.screenshot({ path: join(screenshots, "settings-en-default.png") });
  assert.deepEqual(violations, []);
  await context.close();
});

test("the splash address shows the splash view and calls no command", async () => {
  const { context, page, violations, ipcCalls } = await openPage(
    servingUrl.replace("/?", "/?window=splashscreen&"),
    { width: 560, height: 360 },
  );
  await page.getByText("Veldcrawl", { exact: true }).waitFor();
  assert.equal(await page.evaluate(() => document.body.classList.contains("splashscreen-body")), true);
  await page.waitForTimeout(1000);
  assert.deepEqual(ipcCalls, []);
  await page.screenshot({ path: join(screenshots, "splash.png") });
  // The splash window may call no command at all.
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
  await sidebar(page).waitFor();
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

// A page without the running program's session cookie: opened without the token, or with the
// token of an earlier start (the address from the browser's history). Its calls are refused, and
// it says so in the interface language and names the address to open.
test("a page whose session is refused says what to do, in Russian and in English", async () => {
  const origin = new URL(servingUrl).origin;
  const cases = [
    {
      language: undefined,
      address: origin + "/",
      title: "Программа не приняла сеанс этой страницы",
      action: `Откройте в этом браузере адрес, который программа вывела при запуске: строку «serving ${origin}/?token=…».`,
      sidebar: "Программа не приняла сеанс этой страницы: откройте адрес, который она вывела при запуске.",
    },
    {
      language: "en",
      address: `${origin}/?token=${"0".repeat(64)}`,
      title: "The program did not accept this page's session",
      action: `In this browser, open the address the program printed when it started: the line “serving ${origin}/?token=…”.`,
      sidebar: "The program did not accept this page's session: open the address it printed when it started.",
    },
  ];
  for (const { language, address, title, action, sidebar: line } of cases) {
    const { context, page, violations } = await openIn(browser, address, { language });
    const notice = page.getByRole("alertdialog", { name: title });
    await notice.getByText(action, { exact: true }).waitFor();
    assert.doesNotMatch(await notice.textContent(), /HTTP|401|Unauthorized/);
    await page.getByTestId("active-project-description").filter({ hasText: line }).waitFor();
    assert.equal((await context.cookies()).length, 0);
    await page.screenshot({ path: join(screenshots, `session-refused-${language ?? "ru"}.png`) });
    assert.deepEqual(violations, []);
    await context.close();
  }
});

// Two copies of the program from two folders, both printed addresses opened in one browser: the
// host's cookies are shared by every port, and neither copy's page loses its session.
test("two copies opened in one browser both keep answering", async () => {
  const other = await startVeldcrawl(program);
  try {
    const reply = await other.command("create_project", {
      input: { name: "Other copy", startUrl: "https://other.example/", tags: [], settings: crawlSettings },
    });
    assert.ok(reply.ok, JSON.stringify(reply));
    const context = await newContext(browser);
    const first = await context.newPage();
    await first.goto(servingUrl);
    await sidebar(first).getByRole("combobox").filter({ hasText: "Alpha shop" }).waitFor();
    const second = await context.newPage();
    await second.goto(other.servingUrl);
    await sidebar(second).getByRole("combobox").filter({ hasText: "Other copy" }).waitFor();
    assert.equal((await context.cookies()).length, 2);

    // Each page asks its own copy again, after the other copy set its cookie.
    for (const [page, project] of [[first, "Alpha shop"], [second, "Other copy"], [first, "Alpha shop"]]) {
      const listed = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/list_projects");
      await page.reload();
      assert.equal((await listed).status(), 200);
      await sidebar(page).getByRole("combobox").filter({ hasText: project }).waitFor();
      assert.equal(await page.getByTestId("session-refused").count(), 0);
    }
    await context.close();
  } finally {
    other.stop();
  }
});
