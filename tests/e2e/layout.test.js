// The main road as a new user meets it, in both languages at two window sizes, with screenshots
// kept in build/e2e-screenshots: layouts that fit, a start URL that cannot be fetched, a search
// without matches, and the host stopped and started again under an open page.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fixtureSettings, launchBrowser, openPage, screenshots, startSite, startVeldcrawl } from "./harness.js";

const program = process.env.VELDCRAWL;
const siteProgram = process.env.VELDCRAWL_SITE_SERVER ?? (program && join(dirname(program), "tests", "veldcrawl-site-server"));
let core;
let site;
let browser;
const projects = {};

const page = (title, links = []) =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title} of the layout suite</title></head>` +
  `<body><h1>${title}</h1><p>${"Words of a fixture page. ".repeat(30)}</p>${links.map((href) => `<a href="${href}">${href}</a>`).join("")}</body></html>`;
// A page whose description runs over several lines of the URL details overlay.
const STORY =
  "A long walk along the coast for readers who prefer slow travel, quiet harbours, old lighthouses and small " +
  "fishing villages, with maps, timetables and the places to sleep on the way";
const ROUTES = [
  { host: "site.localhost", target: "/", body: page("Home", ["/a", "/b", "/story"]) },
  {
    host: "site.localhost",
    target: "/story",
    // Written one element a line, as a server that indents its pages does.
    body: page("Story").replace("<title>", `<meta name="description" content="${STORY}"><title>`).replaceAll("><", ">\n  <"),
  },
  { host: "site.localhost", target: "/a", body: page("A") },
  { host: "site.localhost", target: "/b", body: page("B") },
];
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 700 },
];
const shot = (target, name) => target.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });

async function ok(name, args) {
  const reply = await core.command(name, args);
  assert.ok("ok" in reply, `${name}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

async function crawled(name, startUrl) {
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0, retryAttempts: 0 };
  const { project } = await ok("create_project", { input: { name, startUrl, tags: ["layout"], settings } });
  await ok("start_crawl", { projectId: project.id });
  for (let i = 0; i < 720; i += 1) {
    const item = (await ok("list_projects", { query: { status: "all" } })).items.find((row) => row.id === project.id);
    if (item?.lastScanStatus === "completed") return project;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  assert.fail(`${name} did not finish its crawl`);
}

before(async () => {
  assert.ok(program, "set VELDCRAWL to the program to test");
  core = await startVeldcrawl(program);
  site = await startSite(siteProgram, ROUTES);
  browser = await launchBrowser();
  projects.site = await crawled("A project with a rather long name for the layout suite", `http://site.localhost:${site.port}/`);
  projects.dead = await crawled("Unreachable", "http://127.0.0.1:1/");
});

after(async () => {
  await browser?.close();
  core?.stop();
  site?.stop();
});

/** Pairs of elements among `boxes` whose rectangles overlap. */
function overlaps(boxes) {
  const found = [];
  for (let i = 0; i < boxes.length; i += 1) {
    for (let j = i + 1; j < boxes.length; j += 1) {
      const [a, b] = [boxes[i], boxes[j]];
      if (a.x < b.x + b.width - 1 && b.x < a.x + a.width - 1 && a.y < b.y + b.height - 1 && b.y < a.y + a.height - 1) found.push([a.id, b.id]);
    }
  }
  return found;
}

for (const language of ["en", "ru"]) {
  for (const size of SIZES) {
    test(`${language} at ${size.width}x${size.height}: the projects table and the overview fit`, async () => {
      const { context, page: tab, violations } = await openPage(browser, `${core.servingUrl}#/projects`, { viewport: size, language });
      await tab.locator("[data-project-row]").first().waitFor();
      assert.equal(await tab.evaluate(() => document.documentElement.lang), language);
      assert.equal(await tab.title(), "Veldcrawl");
      if (size.width >= 1280) {
        // Every column, the actions included, without sideways scrolling.
        const fit = await tab.evaluate(() => {
          const table = document.querySelector("[data-project-row]").closest("table");
          let box = table.parentElement;
          while (box && box.scrollWidth <= box.clientWidth && box !== document.body) box = box.parentElement;
          const last = table.querySelector("thead th:last-child").getBoundingClientRect();
          return { scrolls: box !== document.body && box !== null, lastRight: last.right, width: window.innerWidth };
        });
        assert.equal(fit.scrolls, false, "the projects table scrolls sideways");
        assert.ok(fit.lastRight <= fit.width, `the last column ends at ${fit.lastRight} of ${fit.width}`);
      }
      // The toolbar's search box keeps room to type and no filter runs out of its panel.
      const toolbar = await tab.evaluate(() => {
        const search = document.querySelector("input[type=search]");
        const panel = search.closest("section").getBoundingClientRect();
        const controls = [search, ...search.closest("section").querySelectorAll("button[role=combobox]")];
        return {
          searchWidth: search.getBoundingClientRect().width,
          outside: controls.filter((control) => control.getBoundingClientRect().right > panel.right + 1).length,
          count: controls.length,
        };
      });
      assert.equal(toolbar.count, 4);
      assert.ok(toolbar.searchWidth >= 200, `the search box is ${toolbar.searchWidth} px wide`);
      assert.equal(toolbar.outside, 0, "a filter runs out of the panel");
      await shot(tab, `layout-projects-${language}-${size.width}`);

      await tab.evaluate((id) => (window.location.hash = `#/projects/${id}`), projects.site.id);
      await tab.getByTestId("health-value").filter({ hasText: "%" }).waitFor();
      const boxes = await tab.evaluate(() =>
        [...document.querySelectorAll("[data-testid^=card-], [data-testid=health-card], [data-testid^=tile-], [data-testid=coverage]")].map((element) => {
          const rect = element.getBoundingClientRect();
          return { id: element.getAttribute("data-testid"), x: rect.x, y: rect.y, width: rect.width, height: rect.height };
        }),
      );
      assert.ok(boxes.length >= 9, `${boxes.length} cards`);
      assert.deepEqual(overlaps(boxes), []);
      // Nor does any card's text run out of its card.
      const spilled = await tab.evaluate(() =>
        [...document.querySelectorAll("[data-testid^=card-], [data-testid=health-card], [data-testid^=tile-]")]
          .filter((card) => [...card.querySelectorAll("*")].some((inner) => inner.getBoundingClientRect().right > card.getBoundingClientRect().right + 1))
          .map((card) => card.getAttribute("data-testid")),
      );
      assert.deepEqual(spilled, []);
      await shot(tab, `layout-overview-${language}-${size.width}`);
      assert.deepEqual(violations, []);
      await context.close();
    });
  }
}

/**
 * What runs out of its place on the page in view: a page or panel that scrolls sideways (the two
 * wide tables excepted), an element that sticks out of its container, a text cut off without a
 * tooltip that gives it whole, and a symbol drawn over a text. Evaluated inside the page.
 */
function layoutFaults() {
  // The two windowed tables, and the projects table, which keeps its columns and scrolls in a narrow window.
  const WIDE = "[data-testid=issue-table-scroll], [data-testid=url-table-scroll], :has(> [data-testid=projects-table])";
  const name = (element) => {
    const id = element.getAttribute("data-testid");
    const text = (element.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 50);
    return `${id ? `[${id}]` : element.tagName.toLowerCase()} "${text}"`;
  };
  const shown = (element) => {
    const style = getComputedStyle(element);
    const rect = element.getBoundingClientRect();
    return style.display !== "none" && style.visibility !== "hidden" && rect.width > 0 && rect.height > 0;
  };
  const scrollsSideways = (style) => style.overflowX === "auto" || style.overflowX === "scroll";
  // Boxes laid out on their own (popovers, labels only screen readers see) and boxes without one.
  const placedApart = (element) => {
    for (let at = element; at && at !== document.body; at = at.parentElement) {
      const position = getComputedStyle(at).position;
      // The workspace frame itself stands fixed in the window; popovers and toasts stand apart.
      if (position === "absolute" || (position === "fixed" && !at.querySelector("main"))) return true;
    }
    return false;
  };
  const container = (element) => {
    let at = element.parentElement;
    while (at && at !== document.body && getComputedStyle(at).display === "contents") at = at.parentElement;
    return at;
  };
  // The part of a text's box that can be seen: clipped by the nearest box that hides overflow.
  const visiblePart = (element, rect) => {
    for (let at = element; at && at !== document.body; at = at.parentElement) {
      if (getComputedStyle(at).overflowX === "visible") continue;
      const clip = at.getBoundingClientRect();
      return { left: Math.max(rect.left, clip.left), right: Math.min(rect.right, clip.right), top: rect.top, bottom: rect.bottom };
    }
    return rect;
  };
  const faults = [];
  if (document.documentElement.scrollWidth > window.innerWidth + 1) faults.push(`the page is ${document.documentElement.scrollWidth} px wide`);
  const texts = [];
  for (const element of document.querySelectorAll("body *")) {
    if (element.closest("svg") && element.tagName.toLowerCase() !== "svg") continue;
    if (element.closest(WIDE) && !element.matches(WIDE)) continue;
    if (!shown(element)) continue;
    const style = getComputedStyle(element);
    if (placedApart(element)) continue;
    if (scrollsSideways(style) && !element.matches(WIDE) && element.scrollWidth > element.clientWidth + 1) {
      faults.push(`scrolls sideways: ${name(element)} (${element.scrollWidth} in ${element.clientWidth})`);
    }
    const parent = container(element);
    // A box that clips or scrolls may hold wider content: the text and scroll checks judge it.
    if (style.display !== "contents" && parent && parent !== document.body && getComputedStyle(parent).overflowX === "visible") {
      const own = element.getBoundingClientRect();
      const box = parent.getBoundingClientRect();
      if (own.right > box.right + 1 || own.left < box.left - 1) faults.push(`wider than its container: ${name(element)} in ${name(parent)}`);
    }
    const cuts = style.overflowX === "hidden" || style.overflowX === "clip" || style.textOverflow === "ellipsis";
    if (cuts && element.scrollWidth > element.clientWidth + 1 && (element.textContent ?? "").trim() && !element.closest("[title]")) {
      faults.push(`text cut: ${name(element)} (${element.scrollWidth} in ${element.clientWidth})`);
    }
    for (const node of element.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) texts.push({ element, rect: visiblePart(element, rect) });
    }
  }
  // A placeholder is drawn clipped by its field without any ellipsis: measure it in the field's font.
  const canvas = document.createElement("canvas").getContext("2d");
  for (const field of document.querySelectorAll("input[placeholder], textarea[placeholder]")) {
    if (!shown(field) || field.value !== "" || placedApart(field)) continue;
    const style = getComputedStyle(field);
    canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const needed = canvas.measureText(field.placeholder).width;
    if (field.tagName === "INPUT" && needed > room + 1) faults.push(`placeholder cut: "${field.placeholder}" (${Math.ceil(needed)} in ${Math.floor(room)})`);
  }
  for (const icon of document.querySelectorAll("svg")) {
    if (icon.closest(WIDE) || !shown(icon)) continue;
    const box = icon.getBoundingClientRect();
    for (const { element, rect } of texts) {
      if (element.contains(icon)) continue;
      const across = Math.min(box.right, rect.right) - Math.max(box.left, rect.left);
      const down = Math.min(box.bottom, rect.bottom) - Math.max(box.top, rect.top);
      if (across > 2 && down > 2) faults.push(`a symbol over the text ${name(element)}`);
    }
  }
  return [...new Set(faults)];
}

const LAYOUT_SIZES = [
  { width: 1024, height: 700 },
  { width: 1440, height: 900 },
  { width: 1920, height: 1080 },
];

for (const language of ["en", "ru"]) {
  test(`${language}: the projects, dashboard, issues and structure pages fit at 1024, 1440 and 1920 px`, async () => {
    const found = {};
    for (const size of LAYOUT_SIZES) {
      const { context, page: tab, violations } = await openPage(browser, `${core.servingUrl}#/projects`, { viewport: size, language });
      await tab.locator("[data-project-row]").first().waitFor();
      await tab.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projects.site.id);
      const pages = [
        ["projects", "#/projects", () => tab.locator("[data-project-row]").first().waitFor()],
        ["dashboard", "#/dashboard", () => tab.getByTestId("dashboard-page").waitFor()],
        ["issues", "#/issues", () => tab.getByTestId("issues-page").waitFor()],
        ["structure", "#/structure", () => tab.getByTestId("structure-page").waitFor()],
      ];
      await tab.reload();
      for (const [name, hash, ready] of pages) {
        await tab.evaluate((target) => (window.location.hash = target), hash);
        await ready();
        // Lists and figures arrive after the frame: let them settle before measuring.
        await tab.waitForLoadState("networkidle");
        await tab.waitForTimeout(300);
        await shot(tab, `fit-${name}-${language}-${size.width}`);
        const faults = await tab.evaluate(layoutFaults);
        if (faults.length > 0) found[`${name} at ${size.width} px`] = faults;
      }
      assert.deepEqual(violations, []);
      await context.close();
    }
    assert.deepEqual(found, {});
  });
}

test("a start URL that could not be fetched shows its fetch error, in both languages", async () => {
  for (const [language, title] of [["en", "Start URL unreachable"], ["ru", "Стартовый URL недоступен"]]) {
    const { context, page: tab } = await openPage(browser, `${core.servingUrl}#/projects/${projects.dead.id}`, { language });
    const alert = tab.getByTestId("start-url-failure");
    await alert.waitFor();
    const text = await alert.textContent();
    assert.ok(text.includes(title), text);
    assert.ok(text.includes("127.0.0.1:1"), text);
    assert.equal(await tab.getByTestId("coverage").locator("[data-value]").textContent(), "-");
    await shot(tab, `start-url-unreachable-${language}`);
    await context.close();
  }
});

test("a search without matches says so and the headline cards keep the totals", async () => {
  const { context, page: tab } = await openPage(browser, `${core.servingUrl}#/projects`, { language: "en" });
  await tab.locator("[data-project-row]").first().waitFor();
  const totals = await tab.getByTestId("projects-summary").textContent();
  await tab.getByRole("searchbox").fill("no project is called this");
  await tab.getByTestId("projects-no-matches").waitFor();
  assert.equal(await tab.getByTestId("projects-summary").textContent(), totals);
  await shot(tab, "projects-no-matches-en");
  await context.close();
});

test("the host stopped and started again: the page shows the lost connection, keeps its list, and works again", async () => {
  const { context, page: tab } = await openPage(browser, `${core.servingUrl}#/projects`, { language: "ru" });
  await tab.locator("[data-project-row]").first().waitFor();
  const rows = await tab.locator("[data-project-row]").count();
  const { root, port } = core;
  await core.halt();
  // The next list request finds no host.
  await tab.getByRole("searchbox").fill("a");
  await tab.getByTestId("projects-error").filter({ hasText: "Не удалось связаться с хостом Veldcrawl" }).waitFor();
  assert.equal(await tab.locator("[data-project-row]").count(), rows);
  assert.equal(await tab.getByText("Проектов пока нет").count(), 0);
  await shot(tab, "host-stopped-ru");
  core = await startVeldcrawl(program, { root, port });
  await tab.goto(core.servingUrl + "#/projects");
  await tab.locator("[data-project-row]").first().waitFor();
  assert.equal(await tab.locator("[data-project-row]").count(), rows);
  await context.close();
});

for (const language of ["en", "ru"]) {
  test(`${language}: the overview's health card, the images search and the export history show their whole texts at 1024, 1440 and 1920 px`, async () => {
    await ok("create_export", { request: { projectId: projects.site.id, mode: "report", format: "html", outputs: ["html"], resources: ["urls"], sections: ["cover"] } });
    const found = {};
    for (const size of LAYOUT_SIZES) {
      const { context, page: tab, violations } = await openPage(browser, `${core.servingUrl}#/projects`, { viewport: size, language });
      await tab.locator("[data-project-row]").first().waitFor();
      await tab.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projects.site.id);
      await tab.reload();
      for (const [name, hash, ready] of [
        ["overview", "#/crawl", () => tab.getByTestId("health-value").filter({ hasText: "%" }).waitFor()],
        ["images", "#/resources/images", () => tab.getByTestId("resource-list").waitFor()],
        ["reports", "#/reports", () => tab.locator("[data-history-row]").first().waitFor()],
      ]) {
        await tab.evaluate((target) => (window.location.hash = target), hash);
        await ready();
        await tab.waitForLoadState("networkidle");
        await shot(tab, `fit-${name}-${language}-${size.width}`);
        const cut = (await tab.evaluate(layoutFaults)).filter((fault) => /^(text|placeholder) cut|^scrolls sideways: \[export-history-table\]/.test(fault));
        if (cut.length > 0) found[`${name} at ${size.width} px`] = cut;
      }
      assert.deepEqual(violations, []);
      await context.close();
    }
    assert.deepEqual(found, {});
  });
}

/**
 * A picture of `element` once two in a row are the same: the page may still be drawing the answer
 * to the search (a list that empties takes its scroll bar away and moves the field), and a hover
 * fades in.
 */
async function settledShot(element) {
  let last = await element.screenshot({ animations: "disabled", caret: "hide" });
  for (;;) {
    const next = await element.screenshot({ animations: "disabled", caret: "hide" });
    if (next.equals(last)) return next;
    last = next;
  }
}

test("a search field with a value shows one clear button, the interface's own, not the browser's beside it", async () => {
  const { context, page: tab, violations } = await openPage(browser, `${core.servingUrl}#/projects`, { viewport: { width: 1440, height: 900 }, language: "ru" });
  try {
    await tab.locator("[data-project-row]").first().waitFor();
    await tab.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projects.site.id);
    await tab.reload();
    const found = {};
    // The rule that hides the browser's button is the style sheet's, for every search field; two
    // pages show it. The issues page is left out: on two busy cores its list redraws the field
    // while it is photographed, and its pictures then differ without any button of the browser's.
    for (const [name, hash] of [["projects", "#/projects"], ["urls", "#/urls"]]) {
      await tab.evaluate((target) => (window.location.hash = target), hash);
      const field = tab.locator("input[type=search]").first();
      await field.waitFor();
      await field.fill("zzz");
      // The page's answer to the search is in before the field is drawn.
      await tab.waitForLoadState("networkidle");
      // The interface's own clear button appears over the field's right end.
      await tab.waitForFunction((input) => {
        const box = input.getBoundingClientRect();
        return [...document.querySelectorAll("button")].some((button) => {
          const rect = button.getBoundingClientRect();
          return rect.width > 0 && rect.left < box.right && rect.right > box.left && rect.top < box.bottom && rect.bottom > box.top;
        });
      }, await field.elementHandle());
      // Drawn with its text and caret invisible and the interface's button hidden, a field with a
      // value looks like the same field empty unless the browser draws a cancel button in it.
      await field.evaluate((input) => {
        input.style.color = "transparent";
        input.style.caretColor = "transparent";
        const box = input.getBoundingClientRect();
        for (const button of document.querySelectorAll("button")) {
          const rect = button.getBoundingClientRect();
          if (rect.left < box.right && rect.right > box.left && rect.top < box.bottom && rect.bottom > box.top) button.style.visibility = "hidden";
        }
      });
      await field.hover();
      // A cancel button of the browser's shows in every picture of the field with a value; the
      // page redrawing a part of the field meanwhile (its list still answering) shows once. Three
      // pairs, one of them alike, tell the two apart.
      let alike = false;
      for (let pair = 0; pair < 3 && !alike; pair += 1) {
        await field.evaluate((input) => (input.value = "zzz"));
        const filled = await settledShot(field);
        await field.evaluate((input) => (input.value = ""));
        const empty = await settledShot(field);
        alike = filled.equals(empty);
      }
      if (!alike) found[name] = "the browser draws its own clear button";
    }
    assert.deepEqual(found, {});
    assert.deepEqual(violations, []);
  } finally {
    await context.close();
  }
});

test("the URL details overlay wraps a long description between words, never inside one, and its readable source shows no empty rows", async () => {
  for (const width of [1024, 1440]) {
    const { context, page: tab, violations } = await openPage(browser, `${core.servingUrl}#/projects`, { viewport: { width, height: 800 }, language: "ru" });
    try {
      await tab.locator("[data-project-row]").first().waitFor();
      await tab.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), projects.site.id);
      await tab.evaluate(() => (window.location.hash = "#/urls"));
      await tab.reload();
      await tab.locator("[data-row-index]").filter({ hasText: "/story" }).locator("button[title]").first().click();
      const overlay = tab.getByTestId("url-details-overlay");
      const cell = overlay.locator("td").filter({ hasText: "slow travel" }).first();
      await cell.waitFor();
      const split = await cell.evaluate((element) => {
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        const broken = [];
        let lines = new Set();
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const match of node.textContent.matchAll(/\S+/g)) {
            const range = document.createRange();
            range.setStart(node, match.index);
            range.setEnd(node, match.index + match[0].length);
            const rects = [...range.getClientRects()].filter((rect) => rect.width > 0);
            if (rects.length > 1) broken.push(match[0]);
            for (const rect of rects) lines.add(Math.round(rect.top));
          }
        }
        return { broken, lines: lines.size };
      });
      assert.ok(split.lines > 1, `the description takes ${split.lines} line at ${width} px`);
      assert.deepEqual(split.broken, [], `words cut at ${width} px`);
      await shot(tab, `layout-url-details-ru-${width}`);

      // Its source in readable mode: one row per tag or text, none of them empty, each as tall as
      // one line of its text.
      await overlay.getByTestId("open-source").click();
      const viewer = tab.getByTestId("page-source-viewer");
      await viewer.locator("[data-source-row]").nth(5).waitFor();
      const rows = await viewer.locator("[data-source-row]").evaluateAll((elements) =>
        elements.map((element) => ({ text: element.lastElementChild.textContent, height: element.getBoundingClientRect().height, line: parseFloat(getComputedStyle(element.lastElementChild).lineHeight) })),
      );
      assert.deepEqual(rows.filter((row) => row.text.trim() === "").map((row) => JSON.stringify(row.text)), [], "empty rows");
      const short = rows.filter((row) => row.text.length < 40);
      assert.ok(short.length > 5, `${short.length} short rows`);
      for (const row of short) assert.ok(row.height < row.line * 1.5 + 4, `the row ${JSON.stringify(row.text)} is ${row.height} px tall`);
      await shot(tab, `layout-source-ru-${width}`);
      assert.deepEqual(violations, []);
    } finally {
      await context.close();
    }
  }
});
