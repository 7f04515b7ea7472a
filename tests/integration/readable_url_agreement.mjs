// The interface and the documents read a URL alike: the same generated URLs go through the
// interface's readableUrl.ts (bundled by the interface's own esbuild and run here under node) and
// through the core's base::readable_url (`veldcrawl-dev url readable --lines`), and both answers,
// the readable text and the segments it is drawn in, must be equal for every one.
//
// The URLs come from a seeded generator below that uses no Unicode property of the JavaScript
// engine, so that every run and every engine makes the same ones: paths, queries and fragments of
// escapes of letters, look-alikes of delimiters and dots, overlaying and other combining marks,
// right-to-left letters, invisible and unassigned code points and bytes that are no UTF-8; hosts of
// punycode labels encoded from any code points (upper-case and compatibility letters that UTS #46
// maps, leading combining marks, joiners, digits of both kinds beside right-to-left letters),
// broken punycode, numbers as last labels, ports and user info.
//   node readable_url_agreement.mjs PATH-TO-veldcrawl-dev PATH-TO-web [COUNT]
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const [devProgram, webArgument, countText = "4000"] = process.argv.slice(2);
const webFolder = webArgument && resolve(webArgument);
assert.ok(devProgram && webArgument, "usage: readable_url_agreement.mjs VELDCRAWL_DEV WEB_FOLDER [COUNT]");
const COUNT = Number(countText);

// ----- the generator ------------------------------------------------------------------------------

let seed = 0x9e3779b9;
/** xorshift32: the same numbers in every run. */
function next() {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 4294967296;
}
const below = (n) => Math.floor(next() * n);
const pick = (list) => list[below(list.length)];
const chance = (p) => next() < p;
const range = (first, last) => Array.from({ length: last - first + 1 }, (_, i) => first + i);

// Code points by what they test; every one is a number, so no property of the engine is asked.
const POOLS = {
  latin: [...range(0x61, 0x7a), 0xe9, 0xfc, 0xdf, 0xe7, 0xf1, 0x107, 0x142, 0x17e, 0x1ea1],
  latinMapped: [0xc9, 0xc4, 0xd6, 0x130, 0x1e9e, 0x212a, 0x212b, 0xff41, 0xff21, 0x2160, 0x17f, 0x3c2, 0x3a3],
  cyrillic: [...range(0x430, 0x44f), 0x451, 0x456, 0x4cf],
  greek: [...range(0x3b1, 0x3c9), 0x3ac, 0x3ad],
  hebrew: [...range(0x5d0, 0x5ea)],
  hebrewMarks: [...range(0x5b0, 0x5bd), 0x5bf, 0x5c1, 0x5c2],
  arabic: [...range(0x627, 0x64a), 0x67e, 0x6a9, 0x6cc],
  arabicMarks: [...range(0x64b, 0x652), 0x670],
  arabicDigits: [...range(0x660, 0x669), ...range(0x6f0, 0x6f9)],
  digits: [...range(0x30, 0x39)],
  cjk: [0x65e5, 0x672c, 0x8a9e, 0x4e2d, 0x6587, 0x3042, 0x3093, 0x30c6, 0x30b9, 0x30c8, 0x30fc, 0xd55c, 0xad6d, 0x3105],
  devanagari: [...range(0x915, 0x939), ...range(0x93e, 0x94d)],
  combining: [...range(0x300, 0x36f), 0x1ab0, 0x1dc0, 0x20d0, 0x20d7, 0xfe20],
  overlays: [...range(0x334, 0x338), 0x20d2, 0x20d3, 0x20d8, 0x20e5, 0x20e6, 0x20ea, 0x20eb, 0x1cd4, ...range(0x20dd, 0x20e0), 0x488, 0x489],
  dots: [0x2024, 0x2025, 0x2026, 0xfe52, 0xff0e, 0x3002, 0xff61, 0x660, 0x6f0, 0x701, 0x702, 0xa4f8, 0xa60e, 0x2488, 0x1f100, 0xb7, 0x387],
  delimiters: [0xff0f, 0x2215, 0x2044, 0x29f8, 0xbd, 0x2100, 0xff1f, 0xff03, 0xff20, 0xff1a, 0x2d0, 0x589, 0xff05, 0xff06, 0xfe60, 0xff1d, 0x2260, 0x2216],
  hidden: [0x200b, 0x200c, 0x200d, 0x200e, 0x200f, 0x202a, 0x202e, 0x2066, 0x2068, 0x2069, 0xfeff, 0xad, 0xa0, 0x3000, 0x85, 0xe000, 0xfffd, 0x34f, 0x3164, 0x2800],
  // Unassigned in Unicode 15.0, some assigned by later versions a JavaScript engine may know.
  unassigned: [0x378, 0x1c89, 0x1c8a, 0xa7cb, 0xa7cc, 0xa7da, 0x10d40, 0x10d4a, 0x11bc0, 0x16d40, 0x1e5d0, 0x1f8b0, 0x1fb9f, 0x2fffd, 0xe0080],
  joiners: [0x200c, 0x200d],
  symbols: [0xa9, 0x2122, 0x2605, 0x1f600, 0x1f4a9, 0x20ac, 0x2019, 0xab, 0xbb, 0x2013],
};
const POOL_NAMES = Object.keys(POOLS);

/** Any scalar value: in the BMP more often than not. */
function anyCodePoint() {
  for (;;) {
    const point = chance(0.7) ? 0x80 + below(0xff80) : 0x10000 + below(0x100000);
    if (point < 0xd800 || point > 0xdfff) return point;
  }
}

const codePoint = () => (chance(0.15) ? anyCodePoint() : pick(POOLS[pick(POOL_NAMES)]));

const hex = (byte) => {
  const text = byte.toString(16).padStart(2, "0");
  return chance(0.2) ? text : text.toUpperCase();
};

function utf8Bytes(point) {
  if (point < 0x80) return [point];
  if (point < 0x800) return [0xc0 | (point >> 6), 0x80 | (point & 0x3f)];
  if (point < 0x10000) return [0xe0 | (point >> 12), 0x80 | ((point >> 6) & 0x3f), 0x80 | (point & 0x3f)];
  return [0xf0 | (point >> 18), 0x80 | ((point >> 12) & 0x3f), 0x80 | ((point >> 6) & 0x3f), 0x80 | (point & 0x3f)];
}

const escaped = (bytes) => bytes.map((byte) => `%${hex(byte)}`).join("");

// Bytes that are no UTF-8 or cut it short.
const BROKEN = [[0xc0, 0xaf], [0xff], [0x80], [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80], [0xe6, 0x97], [0xd0], [0xe0, 0x80, 0xaf]];
const PATH_ASCII = [..."abcxyz019-._~", "/", "?", "#", "&", "=", "+", ":", "@", "%", "%2F", "%2E", "%41", "%20", "%3D", "%25", "%zz", "%4"];

/** A piece of a path, query or fragment. */
function pathPiece() {
  const roll = next();
  if (roll < 0.45) return escaped(utf8Bytes(codePoint()));
  if (roll < 0.55) return escaped(pick(BROKEN));
  if (roll < 0.62) return String.fromCodePoint(codePoint());
  return pick(PATH_ASCII);
}

function pathText() {
  let text = "";
  for (let n = 1 + below(10); n > 0; n -= 1) text += pathPiece();
  return text;
}

// RFC 3492 encoding, of any code points whatever UTS #46 would say of them.
function punycode(points) {
  const BASE = 36;
  const adapt = (delta, count, first) => {
    delta = first ? Math.floor(delta / 700) : delta >> 1;
    delta += Math.floor(delta / count);
    let k = 0;
    while (delta > 455) {
      delta = Math.floor(delta / 35);
      k += BASE;
    }
    return k + Math.floor((36 * delta) / (delta + 38));
  };
  const digit = (d) => String.fromCharCode(d < 26 ? 0x61 + d : 0x16 + d);
  let output = points.filter((p) => p < 0x80).map((p) => String.fromCharCode(p)).join("");
  const basic = output.length;
  let handled = basic;
  if (basic > 0) output += "-";
  let n = 0x80;
  let delta = 0;
  let bias = 72;
  while (handled < points.length) {
    const m = Math.min(...points.filter((p) => p >= n));
    delta += (m - n) * (handled + 1);
    n = m;
    for (const p of points) {
      if (p < n) delta += 1;
      if (p === n) {
        let q = delta;
        for (let k = BASE; ; k += BASE) {
          const t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
          if (q < t) break;
          output += digit(t + ((q - t) % (BASE - t)));
          q = Math.floor((q - t) / (BASE - t));
        }
        output += digit(q);
        bias = adapt(delta, handled + 1, handled === basic);
        delta = 0;
        handled += 1;
      }
    }
    delta += 1;
    n += 1;
  }
  return output;
}

// A label's code points: mostly of one or two pools, so that many labels are readable ones.
function labelPoints() {
  const pools = [pick(POOL_NAMES)];
  if (chance(0.5)) pools.push(pick(["latin", "digits", "combining", "hebrewMarks", "arabicMarks", "arabicDigits", "joiners", pick(POOL_NAMES)]));
  const points = [];
  for (let n = 1 + below(8); n > 0; n -= 1) {
    if (chance(0.08)) points.push(0x2d);
    else points.push(chance(0.05) ? anyCodePoint() : pick(POOLS[pick(pools)]));
  }
  return points;
}

function aceLabel() {
  const roll = next();
  if (roll < 0.05) return pick(["xn--", "xn---", "xn--abc-", "xn--zz", "xn--a", "xn--zzzzzzzzzzzz", "xn--ls8h", "xn--xn--abc-kmnchen-2ya"]);
  const label = `xn--${punycode(labelPoints())}`;
  if (roll < 0.12) return label.toUpperCase();
  if (roll < 0.16) return `XN--${label.slice(4)}`;
  return label;
}

const ASCII_LABELS = ["example", "site", "www", "com", "de", "test", "a", "shop-1", "1abc", "abc-", "-abc", "my_site", "123", "0x1f", "08", ""];

function hostText() {
  if (chance(0.03)) return pick(["[::1]", "[xn--mnchen-3ya]", "%CE%B1.example", "xn--mnchen-3ya.d\u00e9", "xn--mnchen-3y\uff41.de", "xn--mnchen-3ya%2Ede"]);
  const labels = [];
  for (let n = 1 + below(3); n > 0; n -= 1) labels.push(chance(0.6) ? aceLabel() : pick(ASCII_LABELS));
  if (labels.every((label) => !/^xn--/i.test(label))) labels.splice(below(labels.length + 1), 0, aceLabel());
  if (chance(0.6)) labels.push(pick(["com", "example", "xn--p1ai", "de", "123", "0x10", "xn--4gbrim"]));
  if (chance(0.05)) labels.push("");
  return labels.join(".");
}

function urlText() {
  const roll = next();
  const tail = () => `/${pathText()}${chance(0.3) ? `?${pathText()}` : ""}${chance(0.2) ? `#${pathText()}` : ""}`;
  if (roll < 0.08) return tail();
  if (roll < 0.12) return `//${hostText()}${tail()}`;
  const userinfo = chance(0.05) ? `${pathText().replace(/[/?#\\]/g, "")}@` : "";
  const port = chance(0.1) ? `:${pick(["8080", "", "x"])}` : "";
  return `${pick(["https", "http", "HTTP", "ftp"])}://${userinfo}${hostText()}${port}${tail()}`;
}

// ----- the two readings -------------------------------------------------------------------------

const ISOLATE_OPEN = "\u2068";
const ISOLATE_CLOSE = "\u2069";

async function interfaceReader() {
  const esbuildPath = join(webFolder, "node_modules", "esbuild");
  assert.ok(existsSync(esbuildPath), `${esbuildPath} is missing: build the program first (it installs the interface's packages)`);
  const esbuild = createRequire(join(webFolder, "package.json"))("esbuild");
  const bundle = await esbuild.build({
    entryPoints: [join(webFolder, "src", "lib", "readableUrl.ts")],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "error",
  });
  const module = await import(`data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].text).toString("base64")}`);
  return (url) => {
    const readable = module.readableUrl(url);
    const drawn = module.readableUrlPieces(readable).map((piece) => (piece.segment ? ISOLATE_OPEN + piece.text + ISOLATE_CLOSE : piece.text)).join("");
    return [readable, drawn];
  };
}

function coreReadings(urls) {
  return new Promise((resolve, reject) => {
    const child = spawn(devProgram, ["url", "readable", "--lines"], { stdio: ["pipe", "pipe", "inherit"] });
    const chunks = [];
    child.stdout.on("data", (chunk) => chunks.push(chunk));
    child.on("error", reject);
    child.on("close", (code) => {
      if (code !== 0) return reject(new Error(`veldcrawl-dev url readable exited with ${code}`));
      const lines = Buffer.concat(chunks).toString("utf8").split("\n");
      lines.pop();
      resolve(lines.map((line) => JSON.parse(line)));
    });
    child.stdin.end(`${urls.join("\n")}\n`);
  });
}

const urls = Array.from({ length: COUNT }, urlText);
// The generator never writes a line break, so each URL is one line for the core.
assert.ok(urls.every((url) => !/[\r\n]/.test(url)));
const readInterface = await interfaceReader();
const core = await coreReadings(urls);
assert.equal(core.length, urls.length, "the core answered another number of lines");

const differences = [];
let changed = 0;
let hostsInUnicode = 0;
for (let i = 0; i < urls.length; i += 1) {
  const [readable, drawn] = readInterface(urls[i]);
  if (readable !== urls[i]) changed += 1;
  if (/^[a-z]+:\/\/[^/]*[^\x00-\x7f][^/]*\//i.test(readable) && !/^[a-z]+:\/\/[^/]*%/i.test(urls[i])) hostsInUnicode += 1;
  if (readable !== core[i][0] || drawn !== core[i][1]) differences.push({ url: urls[i], interface: [readable, drawn], core: core[i] });
}
console.log(`${urls.length} URLs: ${changed} read differently from their stored form, ${hostsInUnicode} with a host read in Unicode; ${differences.length} differences`);
for (const difference of differences.slice(0, 25)) console.log(JSON.stringify(difference));
// The generator must reach the rules, or agreeing would say little.
assert.ok(changed > urls.length / 3, `only ${changed} URLs read differently from their stored form`);
assert.ok(hostsInUnicode > urls.length / 50, `only ${hostsInUnicode} hosts read in Unicode`);
assert.equal(differences.length, 0, "the interface and the documents read these URLs differently (above)");
