// The first call of a view after the program starts, and the same call repeated: for each command,
// a fresh `veldcrawl --serve` process on the database below ROOT (a folder that holds the program
// and Data/Database), then the command through the loopback host once and ROUNDS times more, each
// timed from the request until its reply is read. The first call pays for whatever the process
// has not read yet; the file cache is as the earlier commands left it (the script says whether the
// database file was read once before the first command).
//
//   node bench/first_calls.mjs BUILD-DIR ROOT [ROUNDS] [--warm]
//
// The calls: the internal-linking summary and pages list, the site-structure summary, the scan
// summary, the URL segments, the URL explorer's insights, the issue list (default order, open
// issues, 100 rows), the issue groups and the URL explorer's table (100 rows, in the command's
// default order and by address).
// When ROOT has no database, `veldcrawl-dev seed-scan --root ROOT --issues-per-page 2` writes one
// (100,000 pages, 200,000 issues, the structure tree and the link graph built as a crawl's end
// builds them). With --warm the database file is read once (cat to /dev/null) before the first
// command, so that every first call finds it in the page cache.
import { execFileSync, spawn } from "node:child_process";
import { closeSync, copyFileSync, existsSync, mkdirSync, openSync, readSync } from "node:fs";
import { join } from "node:path";

const args = process.argv.slice(2);
const warm = args.includes("--warm");
const [buildDir, root, roundsText = "5"] = args.filter((arg) => arg !== "--warm");
if (!buildDir || !root) {
  console.error("usage: node bench/first_calls.mjs BUILD-DIR ROOT [ROUNDS] [--warm]");
  process.exit(2);
}
const rounds = Number(roundsText);
const database = join(root, "Data", "Database", "marrowfield.sqlite");

mkdirSync(root, { recursive: true });
copyFileSync(join(buildDir, "veldcrawl"), join(root, "veldcrawl"));
if (!existsSync(database)) {
  const seeded = execFileSync(join(buildDir, "veldcrawl-dev"), ["seed-scan", "--root", root, "--issues-per-page", "2"], { encoding: "utf8" });
  console.log(`seeded: ${seeded.trim()}`);
}
// Read a piece at a time: a crawl's database passes the 2 GiB that one read can take.
if (warm) {
  const file = openSync(database, "r");
  const piece = Buffer.alloc(64 << 20);
  while (readSync(file, piece, 0, piece.length, null) > 0);
  closeSync(file);
}

function startHost() {
  const child = spawn(join(root, "veldcrawl"), ["--serve", "--port", "0"], { cwd: root, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (!out.includes("\n")) return;
      const url = new URL(out.split("\n")[0].replace(/^serving /, ""));
      const token = url.searchParams.get("token");
      const stop = () => new Promise((done) => (child.once("exit", done), child.kill("SIGTERM")));
      resolve({ invoke: (command, body) => invoke(url.origin, token, command, body), stop });
    });
    child.on("exit", (code) => reject(new Error(`veldcrawl exited with ${code}`)));
  });
}

async function invoke(origin, token, command, body) {
  const start = performance.now();
  const response = await fetch(`${origin}/ipc/${command}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "X-Veldcrawl-Window": "main", "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const reply = await response.json();
  const ms = performance.now() - start;
  if ("error" in reply) throw new Error(`${command}: ${reply.error}`);
  return { ms, reply: reply.ok };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The project and its newest scan, read through a host of its own.
const probe = await startHost();
const projects = (await probe.invoke("list_projects", { query: {} })).reply;
const projectId = (Array.isArray(projects) ? projects : projects.items)[0].id;
const scanId = (await probe.invoke("get_scan_summary", { projectId })).reply.id;
await probe.stop();

// The issue list as the issues page asks for it: the default order, open issues, 100 rows.
const issueQuery = { scanId, limit: 100, offset: 0, severity: "all", issueStatus: "open", sortBy: "priorityScore", sortDirection: "desc" };
const calls = [
  ["get_internal_linking_summary", { projectId }],
  ["get_site_structure_summary", { projectId }],
  ["list_internal_linking_pages", { query: { projectId } }],
  ["get_scan_summary", { projectId }],
  ["list_url_segments", { projectId }],
  ["get_url_overview_insights", { projectId }],
  ["list_issues", { query: issueQuery }],
  ["list_issue_groups", { scanId }],
  // The URL explorer's table, 100 rows: in the command's default order and in the interface's.
  ["list_scan_urls", { query: { scanId, limit: 100, offset: 0 } }],
  ["list_scan_urls", { query: { scanId, limit: 100, offset: 0, sortBy: "url", sortDirection: "asc" } }],
];
console.log(`database ${warm ? "read once before (in the page cache)" : "as the file cache holds it"}; median of ${rounds} repeated calls`);
for (const [command, body] of calls) {
  const host = await startHost();
  const first = await host.invoke(command, body);
  const repeated = [];
  for (let k = 0; k < rounds; k++) repeated.push((await host.invoke(command, body)).ms);
  await host.stop();
  const label = command === "list_scan_urls" ? `${command} ${body.query.sortBy ?? "default"}` : command;
  console.log(`${label.padEnd(32)} first ${first.ms.toFixed(0).padStart(6)} ms   repeated ${median(repeated).toFixed(0).padStart(5)} ms`);
}
