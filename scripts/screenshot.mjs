// The README's screenshot: a copy of `veldcrawl --serve` crawls a small shop served by the fixture
// site server (`veldcrawl-site-server` on 127.0.0.1; some of its pages are the audit fixture's
// faulty ones from tests/fixtures/site_server/audit_site) twice, and the browser suite's Chromium
// takes the dashboard of the second crawl in English at 1440 x 900.
//   node scripts/screenshot.mjs VELDCRAWL SITE_SERVER OUT.png
// scripts/screenshot builds the two programs and runs this.
import assert from "node:assert/strict";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { fixtureSettings, launchBrowser, openPage, startSite, startVeldcrawl } from "../tests/e2e/harness.js";

const [program, siteProgram, out] = process.argv.slice(2).map((path) => path && resolve(path));
if (!program || !siteProgram || !out) {
  console.error("usage: node scripts/screenshot.mjs VELDCRAWL SITE_SERVER OUT.png");
  process.exit(2);
}

const HOST = "garden.localhost";
const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "tests", "fixtures", "site_server", "audit_site");
const file = (target, name, status = 200) => ({ host: HOST, target, bodyFile: join(fixtures, name), status });

// A small shop: a home page, three categories and their products, written out whole, beside a few
// of the audit fixture's faulty pages (a missing title, a shared title, noindex, broken
// structured data, a 404, a redirect chain).
const CATEGORIES = {
  tools: ["Hand trowel", "Pruning shears", "Garden fork", "Border spade", "Leaf rake", "Hori hori knife"],
  seeds: ["Heirloom tomato", "Sweet basil", "Rainbow chard", "Sugar snap pea", "Dwarf sunflower", "Wild meadow mix"],
  pots: ["Terracotta pot", "Glazed planter", "Hanging basket", "Window box", "Raised bed kit", "Seed tray set"],
};
const slug = (name) => name.toLowerCase().replaceAll(" ", "-");
const sentence = (name, index) =>
  [
    `The ${name.toLowerCase()} is chosen by our gardeners for its long life and honest price.`,
    `Every ${name.toLowerCase()} ships from our own greenhouse within two working days.`,
    `Customers use the ${name.toLowerCase()} in small city plots as well as in large country gardens.`,
    `We test each ${name.toLowerCase()} through a full season before it joins the catalogue.`,
    `Care notes for the ${name.toLowerCase()} come in the parcel and on this page.`,
  ][index % 5];
const text = (name) => Array.from({ length: 20 }, (_, index) => sentence(name, index + name.length)).join(" ");
const page = ({ target, title, description, h1, body }) =>
  [
    "<!DOCTYPE html>",
    '<html lang="en"><head><meta charset="utf-8">',
    `<title>${title}</title>`,
    `<meta name="description" content="${description}">`,
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<link rel="canonical" href="${target}">`,
    `<meta property="og:title" content="${title}">`,
    `<meta property="og:description" content="${description}">`,
    '<meta property="og:image" content="/img/share.png">',
    '<meta name="twitter:card" content="summary_large_image">',
    '<meta name="twitter:image" content="/img/share.png">',
    '<link rel="stylesheet" href="/assets/site.css">',
    `</head><body><h1>${h1}</h1><h2>About ${h1.toLowerCase()}</h2>${body}</body></html>`,
  ].join("\n");
// A 1 x 1 PNG for the pages' social image.
const SHARE_IMAGE = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
const link = (target, label) => `<a href="${target}">${label}</a>`;
const FAULTY = [
  ["/meta/missing", "meta-missing.html"],
  ["/dup/one", "dup-one.html"],
  ["/dup/two", "dup-two.html"],
  ["/robots/noindex", "robots-noindex.html"],
  ["/jsonld/broken", "jsonld-broken.html"],
];
const ROUTES = [
  {
    host: HOST,
    target: "/",
    body: page({
      target: "/",
      title: "Garden shop: tools, seeds and pots for home gardens",
      description: "Hand tools, heirloom seeds and planters for home gardeners, tested through a season and shipped from our greenhouse.",
      h1: "Garden shop",
      body:
        `<p>${text("Garden shop")}</p><nav>` +
        Object.keys(CATEGORIES).map((category) => link(`/${category}/`, `All ${category}`)).join(" ") +
        " " +
        [...FAULTY.map(([target]) => link(target, target.slice(1))), link("/offers/spring", "Spring offers"), link("/old-offers", "Old offers"), link("/sale", "Sale")].join(" ") +
        "</nav>",
    }),
  },
  ...Object.entries(CATEGORIES).flatMap(([category, names]) => [
    {
      host: HOST,
      target: `/${category}/`,
      body: page({
        target: `/${category}/`,
        title: `Garden ${category} from our greenhouse catalogue`,
        description: `Every garden ${category.slice(0, -1)} we sell, with care notes, prices and delivery in two working days.`,
        h1: `Garden ${category}`,
        body: `<p>${text(category)}</p><ul>${names.map((name) => `<li>${link(`/${category}/${slug(name)}`, name)}</li>`).join("")}</ul>${link("/", "Home")}`,
      }),
    },
    ...names.map((name) => ({
      host: HOST,
      target: `/${category}/${slug(name)}`,
      body: page({
        target: `/${category}/${slug(name)}`,
        title: `${name} for home gardens | Garden shop`,
        description: `The ${name.toLowerCase()} from our ${category} range: what it is for, how to care for it and when it ships.`,
        h1: name,
        body: `<p>${text(name)}</p>${link(`/${category}/`, `More ${category}`)} ${link("/", "Home")}`,
      }),
    })),
  ]),
  ...FAULTY.map(([target, name]) => file(target, name)),
  { host: HOST, target: "/old-offers", bodyFile: join(fixtures, "not-found.html"), status: 404 },
  { host: HOST, target: "/sale", redirect: "/offers/sale" },
  { host: HOST, target: "/offers/sale", redirect: "/offers/spring", status: 302 },
  {
    host: HOST,
    target: "/offers/spring",
    body: page({
      target: "/offers/spring",
      title: "Spring offers on seeds and planters | Garden shop",
      description: "This spring's offers on heirloom seeds, planters and raised bed kits, while the greenhouse stock lasts.",
      h1: "Spring offers",
      body: `<p>${text("Spring offers")}</p>${link("/", "Home")}`,
    }),
  },
  { host: HOST, target: "/assets/site.css", contentType: "text/css", body: "body { font-family: sans-serif; }\n" },
  { host: HOST, target: "/img/share.png", contentType: "image/png", bodyBase64: SHARE_IMAGE },
  { host: HOST, target: "/robots.txt", contentType: "text/plain", body: `User-agent: *\nAllow: /\nSitemap: http://${HOST}:{port}/sitemap.xml\n` },
];
// Every page written out above is listed in the sitemap.
ROUTES.push({
  host: HOST,
  target: "/sitemap.xml",
  contentType: "application/xml",
  body:
    '<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n' +
    ROUTES.filter((route) => route.body?.startsWith("<!DOCTYPE html>"))
      .map((route) => `<url><loc>http://${HOST}:{port}${route.target}</loc></url>`)
      .join("\n") +
    "\n</urlset>\n",
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const core = await startVeldcrawl(program);
const site = await startSite(siteProgram, ROUTES);
let browser;
try {
  const ok = async (name, args) => {
    const reply = await core.command(name, args);
    assert.ok("ok" in reply, `${name}: ${JSON.stringify(reply)}`);
    return reply.ok;
  };
  const settings = { ...fixtureSettings(), requestDelayMs: 0, perHostDelayMs: 0 };
  const startUrl = `http://${HOST}:${site.port}/`;
  const { project } = await ok("create_project", { input: { name: "Garden shop", startUrl, tags: ["client"], settings } });
  // Two crawls, so that the dashboard compares the second with the first.
  for (let round = 0; round < 2; round += 1) {
    const { scanId } = await ok("start_crawl", { projectId: project.id });
    for (const until = Date.now() + 120000; ; await sleep(500)) {
      const summary = await ok("get_scan_summary", { projectId: project.id });
      if (summary?.id === scanId && summary.status === "completed") break;
      assert.ok(!["failed", "cancelled"].includes(summary?.status) && Date.now() < until, `the crawl ended ${summary?.status}`);
    }
  }

  browser = await launchBrowser();
  const { context, page, violations } = await openPage(browser, `${core.servingUrl}#/projects`, {
    language: "en",
    viewport: { width: 1440, height: 900 },
  });
  await page.evaluate((id) => localStorage.setItem("marrowfieldActiveProjectId:v1", id), project.id);
  await page.evaluate(() => (window.location.hash = "#/dashboard"));
  await page.reload();
  await page.getByTestId("dashboard-page").waitFor();
  await page.getByTestId("dashboard-card").first().waitFor();
  await page.waitForLoadState("networkidle");
  await page.screenshot({ path: out });
  assert.deepEqual(violations, []);
  await context.close();
  console.log(`wrote ${out}`);
} finally {
  await browser?.close();
  site.stop();
  core.stop();
}
