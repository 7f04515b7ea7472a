// A URL as people read it, for display only: percent-encoded UTF-8 in the userinfo, path, query
// and fragment becomes the letters it stands for, and a host label in punycode ("xn--") becomes
// Unicode (RFC 3492). Stored URLs, the URLs sent to the core, copied text, opened links and
// exports keep the stored form; wherever the readable text differs, the element's tooltip (or the
// details) still shows the stored one. The core makes the same readable form for the documents
// it writes (src/base/readable_url.hpp); tests/fixtures/readable_urls.json holds the cases both
// keep alike.
//
// What stays encoded, so that the text cannot be read as a different URL:
// - an escape that is not part of well-formed UTF-8 (a stray continuation byte, a cut sequence,
//   an overlong form, a surrogate, a code point past U+10FFFF);
// - ASCII other than letters, digits and "-._~" (RFC 3986's unreserved characters): controls,
//   the space, the reserved delimiters (":/?#[]@!$&'()*+,;=" and "%" itself) and the characters
//   RFC 3986 never allows bare ("\"<>\\^`{|}");
// - C1 controls, every kind of space, format characters (bidirectional controls, zero-width
//   joiners, the byte-order mark), surrogates, private use and unassigned code points, the
//   replacement character, the letters that draw as blank and the full stops IDNA reads as dots;
// - a look-alike of a URL delimiter: a character whose compatibility form (NFKC), whose
//   confusable skeleton (Unicode's UTS #39, as ICU's spoof checker computes it) or the skeleton of
//   whose compatibility form holds one of "/ \\ ? # @ : % & =" (the full-width solidus, the
//   division and fraction slashes, the small and full-width ampersands, "¼" and the like).
// A punycode label (ASCII letters, digits and "-" only) becomes Unicode only when it decodes to
// letters shown by the rules above (and ASCII letters, digits and "-"), not to ASCII alone nor to
// another "xn--" label, and passes UTS #39's spoof checks as browsers
// apply them: its scripts (Script_Extensions; Common and Inherited go with any script) are one
// script, or Latin with Han and Hiragana/Katakana, with Han and Bopomofo, or with Han and Hangul
// (the "highly restrictive" level), and its confusable skeleton is not wholly ASCII, so that it
// cannot pass for an ASCII label ("аррӏе" in Cyrillic, "ɑpple" with a Latin alpha). Each label is
// judged alone; any other stays in punycode.
//
// ICU's data comes in urlLookalikes.json, generated from ICU by `veldcrawl-dev url-lookalikes`
// and never edited (a ctest checks that the committed file is a fresh generation): the delimiter
// look-alikes and the code points whose skeleton is wholly ASCII, as sorted inclusive ranges, and
// the scripts whose Script_Extensions the JavaScript engine is asked for. No list of letters is
// kept here by hand.

import lookalikes from "./urlLookalikes.json";

const UNRESERVED_ASCII = /^[A-Za-z0-9._~-]$/;
// Invisible or misleading once drawn: controls, format characters, separators and spaces,
// surrogates, private use, unassigned code points.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Z}\p{Cs}\p{Co}\p{Cn}]/u;
// Letters that draw as blank (Hangul fillers, the combining grapheme joiner, the blank Braille
// pattern), the replacement character and the ideographic and full-width full stops that IDNA
// reads as label separators.
const BLANK_OR_MISLEADING = new Set([0x034f, 0x115f, 0x1160, 0x2800, 0x3164, 0xffa0, 0xfffd, 0x3002, 0xff0e, 0xff61]);

function shownAsLetter(codePoint: number): boolean {
  if (codePoint < 0x80) return UNRESERVED_ASCII.test(String.fromCharCode(codePoint));
  if (BLANK_OR_MISLEADING.has(codePoint) || inRanges(lookalikes.delimiterLookalikes, codePoint)) return false;
  return !HIDDEN.test(String.fromCodePoint(codePoint));
}

const hexValue = (text: string, at: number): number => {
  const pair = text.slice(at + 1, at + 3);
  return /^[0-9A-Fa-f]{2}$/.test(pair) ? parseInt(pair, 16) : -1;
};

/** The length of the UTF-8 sequence a lead byte opens, or 0 when the byte cannot open one. */
function sequenceLength(lead: number): number {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

/** The range the second byte of a sequence must lie in (excluding overlong forms, surrogates and code points past U+10FFFF). */
function secondByteRange(lead: number): [number, number] {
  if (lead === 0xe0) return [0xa0, 0xbf];
  if (lead === 0xed) return [0x80, 0x9f];
  if (lead === 0xf0) return [0x90, 0xbf];
  if (lead === 0xf4) return [0x80, 0x8f];
  return [0x80, 0xbf];
}

/** A run of escapes ("%D0%BA%FF") decoded where the rules above allow; the rest as written. */
function decodeEscapeRun(escapes: readonly string[]): string {
  const bytes = escapes.map((escape) => parseInt(escape.slice(1), 16));
  let out = "";
  let at = 0;
  while (at < bytes.length) {
    const lead = bytes[at];
    const length = sequenceLength(lead);
    let codePoint = -1;
    if (length === 1) codePoint = lead;
    else if (length > 1 && at + length <= bytes.length) {
      const [low, high] = secondByteRange(lead);
      let valid = bytes[at + 1] >= low && bytes[at + 1] <= high;
      codePoint = lead & (0xff >> (length + 1));
      for (let next = 1; valid && next < length; next += 1) {
        const byte = bytes[at + next];
        valid = byte >= 0x80 && byte <= 0xbf;
        codePoint = (codePoint << 6) | (byte & 0x3f);
      }
      if (!valid) codePoint = -1;
    }
    if (codePoint < 0) {
      // Not well-formed here: this byte stays encoded, and the next one is looked at afresh.
      out += escapes[at];
      at += 1;
    } else {
      out += shownAsLetter(codePoint) ? String.fromCodePoint(codePoint) : escapes.slice(at, at + length).join("");
      at += length;
    }
  }
  return out;
}

/** Text with its escapes decoded where the rules allow; everything that is not an escape is kept. */
function decodeEscapes(text: string): string {
  if (!text.includes("%")) return text;
  let out = "";
  let at = 0;
  while (at < text.length) {
    if (text[at] === "%" && hexValue(text, at) >= 0) {
      const run: string[] = [];
      while (text[at] === "%" && hexValue(text, at) >= 0) {
        run.push(text.slice(at, at + 3));
        at += 3;
      }
      out += decodeEscapeRun(run);
    } else {
      out += text[at];
      at += 1;
    }
  }
  return out;
}

// RFC 3492 parameters of punycode as IDNA uses it.
const BASE = 36;
const T_MIN = 1;
const T_MAX = 26;
const SKEW = 38;
const DAMP = 700;
const INITIAL_BIAS = 72;
const INITIAL_N = 0x80;
const MAX_CODE_POINT = 0x10ffff;

function adapt(delta: number, points: number, first: boolean): number {
  let scaled = first ? Math.floor(delta / DAMP) : Math.floor(delta / 2);
  scaled += Math.floor(scaled / points);
  let k = 0;
  while (scaled > Math.floor(((BASE - T_MIN) * T_MAX) / 2)) {
    scaled = Math.floor(scaled / (BASE - T_MIN));
    k += BASE;
  }
  return k + Math.floor(((BASE - T_MIN + 1) * scaled) / (scaled + SKEW));
}

function digitValue(char: string): number {
  const code = char.charCodeAt(0);
  if (code >= 0x30 && code <= 0x39) return code - 0x30 + 26;
  if (code >= 0x41 && code <= 0x5a) return code - 0x41;
  if (code >= 0x61 && code <= 0x7a) return code - 0x61;
  return -1;
}

/** The code points a punycode string (without "xn--") stands for, or null when it does not decode (RFC 3492, section 6.2). */
function decodePunycode(input: string): number[] | null {
  const delimiter = input.lastIndexOf("-");
  const output: number[] = [];
  for (let i = 0; i < Math.max(delimiter, 0); i += 1) {
    const code = input.charCodeAt(i);
    if (code >= 0x80) return null;
    output.push(code);
  }
  let n = INITIAL_N;
  let i = 0;
  let bias = INITIAL_BIAS;
  for (let at = delimiter > 0 ? delimiter + 1 : 0; at < input.length; ) {
    const oldI = i;
    let weight = 1;
    for (let k = BASE; ; k += BASE) {
      if (at >= input.length) return null;
      const digit = digitValue(input[at]);
      at += 1;
      if (digit < 0) return null;
      i += digit * weight;
      if (i > MAX_CODE_POINT * (output.length + 1)) return null;
      const threshold = k <= bias ? T_MIN : k >= bias + T_MAX ? T_MAX : k - bias;
      if (digit < threshold) break;
      weight *= BASE - threshold;
      if (weight > Number.MAX_SAFE_INTEGER / BASE) return null;
    }
    bias = adapt(i - oldI, output.length + 1, oldI === 0);
    n += Math.floor(i / (output.length + 1));
    i %= output.length + 1;
    if (n > MAX_CODE_POINT) return null;
    output.splice(i, 0, n);
    i += 1;
  }
  return output;
}

type Ranges = readonly (readonly number[])[];

/** Whether a code point lies in one of the sorted, disjoint inclusive ranges. */
function inRanges(ranges: Ranges, point: number): boolean {
  let low = 0;
  let high = ranges.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const [first, last] = ranges[middle];
    if (point < first) high = middle - 1;
    else if (point > last) low = middle + 1;
    else return true;
  }
  return false;
}

// Script sets as UTS #39 (section 5.1) augments them, so that a Japanese, Chinese or Korean label
// mixing its scripts resolves to one: Han stands for Han with Bopomofo, Japanese and Korean too.
const AUGMENTED: Readonly<Record<string, readonly string[]>> = {
  Hani: ["Hanb", "Jpan", "Kore"],
  Hira: ["Jpan"],
  Kana: ["Jpan"],
  Hang: ["Kore"],
  Bopo: ["Hanb"],
};

let builtScriptPatterns: (readonly [name: string, pattern: RegExp])[] | null = null;

/** One pattern per script of the data, built on first use; a name this engine does not know is left out. */
function scriptPatterns(): readonly (readonly [string, RegExp])[] {
  if (!builtScriptPatterns) {
    const patterns: (readonly [string, RegExp])[] = [];
    for (const name of lookalikes.scripts) {
      if (!/^[A-Z][a-z]{3}$/.test(name)) continue;
      try {
        patterns.push([name, new RegExp(`^\\p{scx=${name}}$`, "u")]);
      } catch {
        // An engine of an older Unicode version: its characters count as Common, as any script.
      }
    }
    builtScriptPatterns = patterns;
  }
  return builtScriptPatterns;
}

/** The augmented Script_Extensions of a code point, or null for Common and Inherited (any script). */
function scriptsOf(point: number): ReadonlySet<string> | null {
  const char = String.fromCodePoint(point);
  const scripts = new Set<string>();
  for (const [name, pattern] of scriptPatterns()) {
    if (!pattern.test(char)) continue;
    scripts.add(name);
    for (const extra of AUGMENTED[name] ?? []) scripts.add(extra);
  }
  return scripts.size > 0 ? scripts : null;
}

/**
 * The resolved script set of a label (UTS #39, section 5.1): the scripts every character belongs
 * to, null for any script; the characters of the script `leftOut`, if given, are not counted.
 */
function resolvedScripts(points: readonly number[], leftOut?: string): ReadonlySet<string> | null {
  let resolved: Set<string> | null = null;
  for (const point of points) {
    const scripts = scriptsOf(point);
    if (!scripts || (leftOut && scripts.has(leftOut))) continue;
    if (!resolved) resolved = new Set(scripts);
    else for (const script of resolved) if (!scripts.has(script)) resolved.delete(script);
  }
  return resolved;
}

/** UTS #39's restriction level "highly restrictive" (section 5.2), as ICU's spoof checker judges it. */
function highlyRestrictive(points: readonly number[]): boolean {
  if (points.every((point) => point < 0x80)) return true;
  const resolved = resolvedScripts(points);
  if (!resolved || resolved.size > 0) return true;
  const besideLatin = resolvedScripts(points, "Latn");
  return !besideLatin || besideLatin.has("Hanb") || besideLatin.has("Jpan") || besideLatin.has("Kore");
}

/** Whether the label's confusable skeleton is wholly ASCII: it can pass for an ASCII label. */
function skeletonIsAscii(label: string): boolean {
  for (const char of label.normalize("NFD")) {
    const point = char.codePointAt(0) ?? 0;
    if (point >= 0x80 && !inRanges(lookalikes.asciiSkeleton, point)) return false;
  }
  return true;
}

/** One host label: a punycode label in Unicode when it decodes to a label people can read safely, else as it is. */
function judgeLabel(label: string): string {
  // Punycode is ASCII letters, digits and hyphens: a label of anything else would be mapped by
  // IDNA before decoding and would not be the label shown.
  if (!/^[A-Za-z0-9-]+$/.test(label)) return label;
  const points = decodePunycode(label.slice(4));
  if (!points || points.length === 0 || points.every((point) => point < 0x80)) return label;
  // A label that decodes to another "xn--" label is no valid label.
  if (/^xn--/i.test(String.fromCodePoint(...points.slice(0, 4)))) return label;
  for (const point of points) {
    if (point < 0x80 ? !/^[A-Za-z0-9-]$/.test(String.fromCharCode(point)) : !shownAsLetter(point)) return label;
  }
  if (!highlyRestrictive(points)) return label;
  const unicode = String.fromCodePoint(...points);
  return skeletonIsAscii(unicode) ? label : unicode;
}

// Judged labels by their stored form; emptied when it grows past its bound, as a list of very many
// hosts would make it.
const judgedLabels = new Map<string, string>();
const JUDGED_LABELS_KEPT = 4096;

function readableLabel(label: string): string {
  if (!/^xn--/i.test(label)) return label;
  let shown = judgedLabels.get(label);
  if (shown === undefined) {
    shown = judgeLabel(label);
    if (judgedLabels.size >= JUDGED_LABELS_KEPT) judgedLabels.clear();
    judgedLabels.set(label, shown);
  }
  return shown;
}

function readableHost(host: string): string {
  if (host.startsWith("[") || !/xn--/i.test(host)) return host;
  return host.split(".").map(readableLabel).join(".");
}

// scheme ":" "//" authority, then the rest; a text without an authority is read as a path.
const WITH_AUTHORITY = /^([A-Za-z][A-Za-z0-9+.-]*:)?\/\/([^/?#\\]*)([\s\S]*)$/;

function readableAuthority(authority: string): string {
  const at = authority.lastIndexOf("@");
  const userinfo = at >= 0 ? `${decodeEscapes(authority.slice(0, at))}@` : "";
  const hostAndPort = authority.slice(at + 1);
  const port = /:\d*$/.exec(hostAndPort);
  const host = port ? hostAndPort.slice(0, port.index) : hostAndPort;
  return userinfo + readableHost(host) + hostAndPort.slice(host.length);
}

/**
 * The URL as people read it (see the top of this file). Takes a whole URL or a part of one (a
 * path, a path with its query, a host alone after "//"); any other value comes back as it is.
 */
export function readableUrl(url: string): string {
  if (typeof url !== "string" || (!url.includes("%") && !/xn--/i.test(url))) return url;
  const parts = WITH_AUTHORITY.exec(url);
  if (!parts) return decodeEscapes(url);
  const [, scheme = "", authority, rest] = parts;
  return `${scheme}//${readableAuthority(authority)}${decodeEscapes(rest)}`;
}
