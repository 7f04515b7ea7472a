// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The desktop shell admits scripts by the hashes of the script files only, so the built
// page must not carry any inline script or style. The native build chooses the output
// folder itself, so that choice must win over the default.

const webRoot = join(dirname(fileURLToPath(import.meta.url)), "..");
let outDir = "";

function filesBelow(folder: string, prefix = ""): string[] {
  return readdirSync(folder).flatMap((name) => {
    const full = join(folder, name);
    return statSync(full).isDirectory() ? filesBelow(full, `${prefix}${name}/`) : [`${prefix}${name}`];
  });
}

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "veldcrawl-web-"));
  await build({
    root: webRoot,
    configFile: join(webRoot, "vite.config.ts"),
    logLevel: "silent",
    build: { outDir, emptyOutDir: true },
  });
}, 120_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe("production build", () => {
  it("writes the page, the icon, one stylesheet and the scripts into the chosen folder", () => {
    const files = filesBelow(outDir).sort();
    expect(files).toContain("index.html");
    expect(files).toContain("favicon.svg");
    expect(files.filter((file) => /^assets\/index-[\w-]{8}\.css$/.test(file))).toHaveLength(1);
    expect(files.filter((file) => /^assets\/index-[\w-]{8}\.js$/.test(file)).length).toBeGreaterThanOrEqual(1);
    expect(files.every((file) => ["index.html", "favicon.svg"].includes(file) || file.startsWith("assets/"))).toBe(true);
  });

  it("names its script and stylesheet by path, with crossorigin, and inlines nothing", () => {
    const page = readFileSync(join(outDir, "index.html"), "utf8");
    const scripts = Array.from(page.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g));
    expect(scripts).toHaveLength(1);
    const [, attributes, body] = scripts[0];
    expect(attributes).toMatch(/type="module"/);
    expect(attributes).toMatch(/\bcrossorigin\b/);
    expect(attributes).toMatch(/src="\/assets\/index-[\w-]{8}\.js"/);
    expect(body).toBe("");
    expect(page).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">/);
    expect(page).not.toMatch(/<style\b/);
    expect(page).not.toMatch(/\sstyle=/);
    expect(page).toMatch(/<div id="root"><\/div>/);
  });

  it("keeps the icon byte for byte", () => {
    expect(readFileSync(join(outDir, "favicon.svg"), "utf8")).toBe(
      readFileSync(join(webRoot, "public", "favicon.svg"), "utf8"),
    );
  });
});
