import { domainToASCII, domainToUnicode } from "node:url";
import { describe, expect, it, vi } from "vitest";
import shared from "../../../tests/fixtures/readable_urls.json";
import { readableUrl, readableUrlPieces } from "./readableUrl";
import lookalikes from "./urlLookalikes.json";

/** One code point percent-encoded as a stored URL holds it (UTF-8, uppercase hex). */
const escaped = (point: number) => encodeURIComponent(String.fromCodePoint(point));
/** Any code point, a surrogate too, percent-encoded as UTF-8 would write it. */
const utf8Escaped = (point: number) => {
  const bytes =
    point < 0x800
      ? [0xc0 | (point >> 6), 0x80 | (point & 0x3f)]
      : point < 0x10000
        ? [0xe0 | (point >> 12), 0x80 | ((point >> 6) & 0x3f), 0x80 | (point & 0x3f)]
        : [0xf0 | (point >> 18), 0x80 | ((point >> 12) & 0x3f), 0x80 | ((point >> 6) & 0x3f), 0x80 | (point & 0x3f)];
  return bytes.map((byte) => `%${byte.toString(16).toUpperCase()}`).join("");
};
/** How a readable URL is drawn, each isolated segment between U+2068 and U+2069 as the shared table writes it. */
const drawn = (readable: string) => readableUrlPieces(readable).map((piece) => (piece.segment ? `\u2068${piece.text}\u2069` : piece.text)).join("");
/** RFC 3492 encoding of any text, whatever UTS #46 would say of it (Node's IDNA refuses what it would not write). */
function encodePunycode(text: string): string {
  const points = Array.from(text, (char) => char.codePointAt(0) ?? 0);
  const adapt = (delta: number, count: number, first: boolean) => {
    let scaled = first ? Math.floor(delta / 700) : delta >> 1;
    scaled += Math.floor(scaled / count);
    let k = 0;
    for (; scaled > 455; k += 36) scaled = Math.floor(scaled / 35);
    return k + Math.floor((36 * scaled) / (scaled + 38));
  };
  const digit = (d: number) => String.fromCharCode(d < 26 ? 0x61 + d : 0x16 + d);
  let output = points.filter((point) => point < 0x80).map((point) => String.fromCharCode(point)).join("");
  const basic = output.length;
  let handled = basic;
  if (basic > 0) output += "-";
  let [n, delta, bias] = [0x80, 0, 72];
  while (handled < points.length) {
    const m = Math.min(...points.filter((point) => point >= n));
    delta += (m - n) * (handled + 1);
    n = m;
    for (const point of points) {
      if (point < n) delta += 1;
      if (point !== n) continue;
      let q = delta;
      for (let k = 36; ; k += 36) {
        const t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
        if (q < t) break;
        output += digit(t + ((q - t) % (36 - t)));
        q = Math.floor((q - t) / (36 - t));
      }
      output += digit(q);
      bias = adapt(delta, handled + 1, handled === basic);
      delta = 0;
      handled += 1;
    }
    delta += 1;
    n += 1;
  }
  return output;
}
/** The stored (punycode) form of a host, by Node's own IDNA. */
const stored = (host: string) => {
  const ascii = domainToASCII(host);
  expect(ascii, host).not.toBe("");
  return ascii;
};

describe("readableUrl", () => {
  it.each([
    // Letters: Cyrillic, Japanese, Greek, Arabic, a character outside the BMP.
    ["http://site.test/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/", "http://site.test/каталог/"],
    ["http://site.test/%E6%97%A5%E6%9C%AC%E8%AA%9E/%E3%83%86%E3%82%B9%E3%83%88", "http://site.test/日本語/テスト"],
    ["https://site.test/%CE%B1%CE%B2?q=%D8%B3%D9%84%D8%A7%D9%85#%F0%9F%98%80", "https://site.test/αβ?q=سلام#😀"],
    ["https://site.test/%d0%ba", "https://site.test/к"],
    // Unreserved ASCII is decoded, case of the letters kept.
    ["http://site.test/%41%7e%2d%5F", "http://site.test/A~-_"],
    // Reserved delimiters, "%" and the space stay encoded, the letters around them are decoded.
    ["http://site.test/%D0%B0%2F%D0%B1", "http://site.test/а%2Fб"],
    ["http://site.test/%D0%B0%3F%D0%B1", "http://site.test/а%3Fб"],
    ["http://site.test/%D0%B0%23%D0%B1", "http://site.test/а%23б"],
    ["http://site.test/%D0%B0%25D0%25B1", "http://site.test/а%25D0%25B1"],
    ["http://site.test/%D0%B0%20%D0%B1", "http://site.test/а%20б"],
    ["http://site.test/?a=%26&b=%3D%2B%3A%40%5B%5D%21%24%27%28%29%2A%2C%3B", "http://site.test/?a=%26&b=%3D%2B%3A%40%5B%5D%21%24%27%28%29%2A%2C%3B"],
    ['http://site.test/%22%3C%3E%5C%5E%60%7B%7C%7D', 'http://site.test/%22%3C%3E%5C%5E%60%7B%7C%7D'],
    // Controls: C0, DEL, C1; the no-break space, the ideographic space, line and paragraph separators.
    ["http://site.test/%00%0A%0D%1F%7F", "http://site.test/%00%0A%0D%1F%7F"],
    ["http://site.test/%C2%85%C2%9F", "http://site.test/%C2%85%C2%9F"],
    ["http://site.test/%C2%A0%E3%80%80%E2%80%A8%E2%80%A9", "http://site.test/%C2%A0%E3%80%80%E2%80%A8%E2%80%A9"],
    // Format characters that reorder or hide text, the byte-order mark, the replacement character, a blank letter.
    ["http://site.test/a%E2%80%AEb%E2%80%8Bc%EF%BB%BFd", "http://site.test/a%E2%80%AEb%E2%80%8Bc%EF%BB%BFd"],
    ["http://site.test/%EF%BF%BD%E3%85%A4", "http://site.test/%EF%BF%BD%E3%85%A4"],
    // Private use and a noncharacter.
    ["http://site.test/%EE%80%80%EF%BF%BE", "http://site.test/%EE%80%80%EF%BF%BE"],
    // Invalid UTF-8: a lone continuation byte, a lead without its continuation, a cut sequence,
    // an overlong slash, an overlong "A", a surrogate, past U+10FFFF, bytes that never occur.
    ["http://site.test/%80%BF", "http://site.test/%80%BF"],
    ["http://site.test/%D0x", "http://site.test/%D0x"],
    ["http://site.test/%E6%97", "http://site.test/%E6%97"],
    ["http://site.test/%C0%AF%C1%81", "http://site.test/%C0%AF%C1%81"],
    ["http://site.test/%E0%80%AF", "http://site.test/%E0%80%AF"],
    ["http://site.test/%ED%A0%80", "http://site.test/%ED%A0%80"],
    ["http://site.test/%F4%90%80%80", "http://site.test/%F4%90%80%80"],
    ["http://site.test/%FE%FF%F5", "http://site.test/%FE%FF%F5"],
    // A broken byte between letters is kept and the letters either side still decode.
    ["http://site.test/%D0%BA%FF%D0%B0", "http://site.test/к%FFа"],
    ["http://site.test/%D0%D0%BA", "http://site.test/%D0к"],
    ["http://site.test/%E6%97%D0%BA", "http://site.test/%E6%97к"],
    // "%" that is not an escape, and raw letters, are left as they are.
    ["http://site.test/100%/%zz/%4", "http://site.test/100%/%zz/%4"],
    ["http://site.test/каталог/%D0%B0", "http://site.test/каталог/а"],
    // Punycode hosts.
    ["http://xn--80akhbyknj4f.test/", "http://испытание.test/"],
    ["https://xn--d1acpjx3f.xn--p1ai/", "https://яндекс.рф/"],
    ["http://www.xn--wgv71a119e.jp:8080/", "http://www.日本語.jp:8080/"],
    ["http://XN--ZCKZAH.test", "http://テスト.test"],
    ["http://user%D0%B0:p%40ss@xn--e1afmkfd.test/", "http://userа:p%40ss@пример.test/"],
    // Punycode that stays: invalid, ASCII only, mixing Latin with Cyrillic, an empty label, a
    // label holding a division slash, a fraction slash, a full-width solidus or a zero-width joiner.
    ["http://xn--a.test/", "http://xn--a.test/"],
    ["http://xn--abc-.test/", "http://xn--abc-.test/"],
    ["http://xn--zz-zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz.test/", "http://xn--zz-zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz.test/"],
    ["http://xn--pple-43d.com/", "http://xn--pple-43d.com/"],
    ["http://xn--.test/", "http://xn--.test/"],
    ["http://xn--ab-6bv.test/", "http://xn--ab-6bv.test/"],
    ["http://xn--ab-c6t.test/", "http://xn--ab-c6t.test/"],
    ["http://xn--abc-z16s.test/", "http://xn--abc-z16s.test/"],
    ["http://xn--abc-fn0a.test/", "http://xn--abc-fn0a.test/"],
    // A punycode-like path segment is not a host.
    ["http://site.test/xn--80akhbyknj4f", "http://site.test/xn--80akhbyknj4f"],
    // IPv6 host and port.
    ["http://[::1]:8080/%D0%BA", "http://[::1]:8080/к"],
    // Mixed: a punycode host, a Cyrillic path, a Japanese query, a kept delimiter and a broken byte.
    [
      "https://xn--80akhbyknj4f.xn--p1ai/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/?q=%E6%97%A5%E6%9C%AC%26x&bad=%C3#%D1%80%D0%B0%D0%B7%20%D0%B4%D0%B2%D0%B0",
      "https://испытание.рф/каталог/?q=日本%26x&bad=%C3#раз%20два",
    ],
    // Parts of URLs: a path, a path with its query, a protocol-relative URL.
    ["/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/", "/каталог/"],
    ["/%E6%97%A5?x=%2F", "/日?x=%2F"],
    ["//xn--zckzah.test/%D0%BA", "//テスト.test/к"],
    // Plain text.
    ["http://site.test/a?b=c#d", "http://site.test/a?b=c#d"],
    ["", ""],
    ["not a url %D0%BA", "not a url к"],
  ])("%s reads %s", (stored, shown) => {
    expect(readableUrl(stored)).toBe(shown);
  });

  it.each(shared.cases.map((entry) => [entry.what, entry.stored, entry.readable, "drawn" in entry ? entry.drawn : null]))(
    "the case shared with the core: %s",
    (_what, storedUrl, readable, drawnForm) => {
      expect(readableUrl(storedUrl)).toBe(readable);
      if (drawnForm !== null) expect(drawn(readableUrl(storedUrl))).toBe(drawnForm);
    },
  );

  it.each([
    // Look-alikes of "/": full-width, division, fraction and big solidus, the fractions whose
    // compatibility form holds a fraction slash, "℀" and "℅" (a/c, c/o).
    [0xff0f, "／"], [0x2215, "∕"], [0x2044, "⁄"], [0x29f8, "⧸"], [0xbc, "¼"], [0xbd, "½"], [0xbe, "¾"], [0x215f, "⅟"], [0x2100, "℀"], [0x2105, "℅"],
    // Of "\\", "?", "#", "@", ":", "%", "&" and "=": full-width, small and presentation forms, the
    // modifier letter colon and the Armenian full stop (both drawn as ":"), "⁇" (NFKC "??").
    [0xff3c, "＼"], [0x29f9, "⧹"], [0xff1f, "？"], [0xfe56, "﹖"], [0x2047, "⁇"], [0xff03, "＃"], [0xfe5f, "﹟"], [0xff20, "＠"], [0xfe6b, "﹫"],
    [0xff1a, "："], [0xfe13, "︓"], [0x2d0, "ː"], [0x589, "։"], [0xff05, "％"], [0xfe6a, "﹪"], [0x2030, "‰"], [0xff06, "＆"], [0xfe60, "﹠"], [0xff1d, "＝"], [0xfe66, "﹦"],
  ])("U+%s, a look-alike of a delimiter, stays escaped between letters", (point) => {
    const url = `https://site.test/%D0%B0${escaped(point)}%D0%B1?%CE%B1${escaped(point)}%CE%B2#${escaped(point)}`;
    expect(readableUrl(url)).toBe(`https://site.test/а${escaped(point)}б?α${escaped(point)}β#${escaped(point)}`);
  });

  it.each([
    // Bidirectional embeddings, overrides, isolates and marks, the Arabic letter mark.
    ["embeddings and overrides", [0x202a, 0x202b, 0x202c, 0x202d, 0x202e]],
    ["isolates", [0x2066, 0x2067, 0x2068, 0x2069]],
    ["marks", [0x200e, 0x200f, 0x061c]],
    // Invisible: word joiner, soft hyphen, Mongolian vowel separator, invisible times, a tag character.
    ["invisible characters", [0x2060, 0x00ad, 0x180e, 0x2062, 0xe0041]],
  ])("%s stay escaped in the path, the query and the fragment", (_what, points) => {
    for (const point of points) {
      const url = `https://site.test/%D8%B3${escaped(point)}%D9%84?q=${escaped(point)}x#${escaped(point)}`;
      expect(readableUrl(url), escaped(point)).toBe(`https://site.test/س${escaped(point)}ل?q=${escaped(point)}x#${escaped(point)}`);
    }
  });

  it.each([
    // Of ".": the one-dot, two-dot leaders and the ellipsis (NFKC ".", "..", "..."), the small
    // full stop, the digit full stops ("1."), and the Arabic-Indic and extended Arabic-Indic digit
    // zeros, the Syriac full stop and the Lisu tone mark, whose confusable skeletons are ".".
    [0x2024, "․"], [0x2025, "‥"], [0x2026, "…"], [0xfe52, "﹒"], [0x2488, "⒈"], [0x1f100, "🄀"], [0x660, "٠"], [0x6f0, "۰"], [0x701, "܁"], [0xa4f8, "ꓸ"],
  ])("U+%s, a look-alike of a dot, stays escaped between letters", (point) => {
    const url = `https://site.test/%D0%B0${escaped(point)}%D0%B1?%CE%B1${escaped(point)}%CE%B2#${escaped(point)}`;
    expect(readableUrl(url)).toBe(`https://site.test/а${escaped(point)}б?α${escaped(point)}β#${escaped(point)}`);
  });

  it("draws two one-dot leaders escaped, so that the path cannot read as a parent folder", () => {
    expect(readableUrl("https://site.test/a/%E2%80%A4%E2%80%A4/admin")).toBe("https://site.test/a/%E2%80%A4%E2%80%A4/admin");
    expect(readableUrl("https://site.test/a/%EF%B9%92%EF%B9%92/admin")).toBe("https://site.test/a/%EF%B9%92%EF%B9%92/admin");
  });

  it.each([
    // Canonical combining class 1 (Overlay) and the enclosing marks, after a Latin and a Cyrillic letter.
    [0x334, "tilde overlay"], [0x335, "short stroke overlay"], [0x337, "short solidus overlay"], [0x338, "long solidus overlay"],
    [0x20d2, "long vertical line overlay"], [0x20d3, "short vertical line overlay"], [0x20e5, "reverse solidus overlay"], [0x20e6, "double vertical stroke overlay"],
    [0x20dd, "enclosing circle"], [0x20e0, "enclosing circle backslash"],
  ])("U+%s, a combining %s drawn over the letter before it, stays escaped; the letter reads", (point) => {
    expect(readableUrl(`https://site.test/a${escaped(point)}/%D0%B0${escaped(point)}`)).toBe(`https://site.test/a${escaped(point)}/а${escaped(point)}`);
  });

  it("reads the combining marks that do not overlay: an acute accent, a Hebrew point, an Arabic fatha", () => {
    expect(readableUrl("https://site.test/cafe%CC%81/%D7%A9%D6%B8/%D8%A8%D9%8E")).toBe("https://site.test/cafe\u0301/\u05e9\u05b8/\u0628\u064e");
  });

  it("keeps escaped the first and the last code point of every range of code points not shown, and reads a letter just outside one", () => {
    const ranges = lookalikes.notShown;
    const inAny = (point: number) => ranges.some(([first, last]) => point >= first && point <= last);
    let lettersBeside = 0;
    for (const [first, last] of ranges) {
      for (const point of [first, last, (first + last) >> 1]) expect(readableUrl(`/${utf8Escaped(point)}`), point.toString(16)).toBe(`/${utf8Escaped(point)}`);
      for (const beside of [first - 1, last + 1]) {
        if (beside > 0x10ffff) continue;
        // A letter of a living script, not one of those drawn as blank, outside every range.
        if (inAny(beside) || !/^[\p{Ll}\p{Lu}\p{Lo}]$/u.test(String.fromCodePoint(beside)) || [0x115f, 0x1160, 0x3164, 0xffa0].includes(beside)) continue;
        expect(readableUrl(`/${escaped(beside)}`), beside.toString(16)).toBe(`/${String.fromCodePoint(beside)}`);
        lettersBeside += 1;
      }
    }
    expect(lettersBeside).toBeGreaterThan(0);
  });

  it("reads quotation marks, accented letters and letters of other scripts that draw like no delimiter", () => {
    const letters = "’‘«»éßıçøłñ–—·ёйъ日本語ひらがなカタカナ한국어ελληνικάעבריתالعربيةहिन्दीไทย😀";
    const url = new URL(`https://site.test/${letters}?${letters}#${letters}`).href;
    expect(readableUrl(url)).toBe(`https://site.test/${letters}?${letters}#${letters}`);
  });

  it.each([
    // One script, with digits and hyphens (Common) and marks (Inherited) beside it.
    ["магазин.test", "Cyrillic"],
    ["пример1-2.test", "Cyrillic with digits and a hyphen"],
    ["ελληνικά.test", "Greek"],
    ["bücher.test", "Latin with a diaeresis"],
    ["ᏚᎢᎵᎬᎢᎬᏒ.test", "Cherokee"],
    ["ラーメン.test", "Katakana with the prolonged sound mark (Hiragana and Katakana)"],
    // Latin beside Han and the scripts one of Japanese, Chinese or Korean writing mixes with it.
    ["日本語のabc.test", "Han, Hiragana and Latin"],
    ["テストabc.test", "Katakana and Latin"],
    ["abc中ㄅ.test", "Latin, Han and Bopomofo"],
    ["한국abc中.test", "Hangul, Latin and Han"],
  ])("a host label of %s reads as Unicode (%s)", (host) => {
    expect(readableUrl(`https://${stored(host)}/`)).toBe(`https://${host}/`);
  });

  it.each([
    // Mixed scripts beyond what one label may hold: Latin with Cyrillic, Greek, Armenian or
    // Cherokee, Cyrillic with Greek, Japanese kana with Hangul.
    ["pаypal.test", "Latin with a Cyrillic а"],
    ["pαypal.test", "Latin with a Greek alpha"],
    ["shopհ.test", "Latin with Armenian"],
    ["shopᏚ.test", "Latin with Cherokee"],
    ["каλ.test", "Cyrillic with Greek"],
    ["日本のㄱ.test", "Han and Hiragana with Hangul"],
    // One script whose every letter draws as an ASCII one: the label passes for "sos", "vai", "appie", "apple".
    ["ѕоѕ.test", "Cyrillic look-alikes of ASCII"],
    ["ναι.test", "Greek look-alikes of ASCII"],
    ["аррӏе.test", "Cyrillic look-alikes of ASCII with the palochka"],
    ["ɑpple.test", "Latin with a Latin alpha"],
    ["ıstanbul.test", "Latin with a dotless i"],
  ])("a host label of %s stays punycode (%s)", (host) => {
    const ascii = stored(host);
    expect(readableUrl(`https://${ascii}/`)).toBe(`https://${ascii}/`);
  });

  it("judges each host label alone, and judges a label alike wherever it stands", () => {
    const spoof = stored("аpple");
    expect(readableUrl(`https://${stored("пример")}.${spoof}.${stored("рф")}/`)).toBe(`https://пример.${spoof}.рф/`);
    expect(readableUrl(`https://${stored("münchen")}.${spoof}/`)).toBe(`https://münchen.${spoof}/`);
    // Asked again (the judged label is kept), in a path part alone and with a port.
    expect(readableUrl(`//${spoof}.${stored("münchen")}:8080/`)).toBe(`//${spoof}.münchen:8080/`);
    expect(readableUrl(`https://${stored("münchen")}.${spoof}/`)).toBe(`https://münchen.${spoof}/`);
  });

  it.each([
    // UTS #46 maps these letters to others, so the URL parser refuses the labels they decode to:
    // a Kelvin sign, a capital sharp s, a dotted capital I, a full-width "a", a capital "É".
    ["\u212aelvin", "a Kelvin sign"],
    ["stra\u1e9ee", "a capital sharp s"],
    ["\u0130stanbul", "a dotted capital I"],
    ["\uff41bc\u00e9", "a full-width letter"],
    ["\u00c9cole", "a capital letter"],
    // A leading combining mark, and text that is not NFC ("e" with a combining acute).
    ["\u0301abc", "a leading combining mark"],
    ["cafe\u0301", "an accent not composed with its letter"],
  ])("a label that decodes to %j (%s) keeps the host as stored, the valid labels beside it too", (label) => {
    const ace = `xn--${encodePunycode(label)}`;
    const munich = stored("münchen");
    expect(readableUrl(`https://${ace}.example/`)).toBe(`https://${ace}.example/`);
    expect(readableUrl(`https://${munich}.${ace}/`)).toBe(`https://${munich}.${ace}/`);
    // Node's own WHATWG URL parser refuses the host too.
    expect(() => new URL(`https://${ace}.example/`)).toThrow();
  });

  it("keeps the host as stored where the bidi rule or a last label that is a number makes the URL parser refuse it", () => {
    const hebrew = stored("ישראל");
    // A right-to-left label beside labels that start with a digit or end with a hyphen.
    for (const other of ["1abc", "abc-"]) expect(readableUrl(`https://${hebrew}.${other}/`)).toBe(`https://${hebrew}.${other}/`);
    expect(readableUrl(`https://${hebrew}.abc/`)).toBe("https://ישראל.abc/");
    // European and Arabic-Indic digits in one right-to-left label.
    const digits = `xn--${encodePunycode("\u05d01\u0661")}`;
    expect(readableUrl(`https://${digits}.example/`)).toBe(`https://${digits}.example/`);
    // A number as the last label, decimal or hexadecimal, with a trailing dot too.
    const munich = stored("münchen");
    for (const host of [`${munich}.123`, `${munich}.0x1F`, `${munich}.de.123.`]) expect(readableUrl(`https://${host}/`)).toBe(`https://${host}/`);
    expect(readableUrl(`https://${munich}.de.123../`)).toBe("https://münchen.de.123../");
  });

  it("reads a host in Unicode only when it is ASCII letters, digits, hyphens, underscores and dots", () => {
    const munich = stored("münchen");
    expect(readableUrl(`https://my_site.${munich}/`)).toBe("https://my_site.münchen/");
    expect(readableUrl(`https://${munich}.d\u00e9/`)).toBe(`https://${munich}.d\u00e9/`);
    expect(readableUrl(`https://${munich}%2Ede/`)).toBe(`https://${munich}%2Ede/`);
    // Upper case is read as UTS #46 reads it: in lower case.
    expect(readableUrl(`https://${munich.toUpperCase()}.DE/`)).toBe("https://münchen.DE/");
    expect(readableUrl("https://xn--Mnchen-3ya.de/")).toBe("https://münchen.de/");
  });

  it("keeps a host with a zero-width joiner or non-joiner as stored, and a label with a mark any script may carry in punycode", () => {
    const persian = stored("می\u200cخواهم");
    const munich = stored("münchen");
    expect(readableUrl(`https://${munich}.${persian}/`)).toBe(`https://${munich}.${persian}/`);
    // "ма́ма": a combining acute (Inherited) after a Cyrillic letter.
    const stressed = stored("ма\u0301ма");
    expect(readableUrl(`https://${munich}.${stressed}/`)).toBe(`https://münchen.${stressed}/`);
    // A mark of the label's own script reads: Devanagari, an Arabic fatha.
    expect(readableUrl(`https://${stored("हिन्दी")}/`)).toBe("https://हिन्दी/");
    expect(readableUrl(`https://${stored("بَيت")}/`)).toBe("https://بَيت/");
  });

  it("reads by ICU's data alone, never by the Unicode version of the JavaScript engine", async () => {
    vi.resetModules();
    // Data in which U+0085 (a control to every engine) is shown, and the Latin letters are Cyrillic.
    const notShown = lookalikes.notShown.flatMap(([first, last]) => (first <= 0x85 && 0x85 <= last ? [[first, 0x84], [0x86, last]].filter(([a, b]) => a <= b) : [[first, last]]));
    const scripts = lookalikes.scripts.map(([first, last, name]) => [first, last, name === "Latn" ? "Cyrl" : name]);
    vi.doMock("./urlLookalikes.json", () => ({ default: { ...lookalikes, notShown, scripts } }));
    try {
      const fresh = await import("./readableUrl");
      expect(fresh.readableUrl("https://site.test/a%C2%85b")).toBe("https://site.test/a\u0085b");
      // "pаypal" with a Cyrillic "а": one script by this data; its skeleton "paypal" is still ASCII.
      expect(fresh.readableUrl(`https://${stored("pаypal")}/`)).toBe(`https://${stored("pаypal")}/`);
      // "bücher" now mixes "Cyrillic" ü with the Latin ASCII letters: two scripts.
      expect(fresh.readableUrl(`https://${stored("bücher")}/`)).toBe(`https://${stored("bücher")}/`);
    } finally {
      vi.doUnmock("./urlLookalikes.json");
      vi.resetModules();
    }
    expect(readableUrl("https://site.test/a%C2%85b")).toBe("https://site.test/a%C2%85b");
    expect(readableUrl(`https://${stored("bücher")}/`)).toBe("https://bücher/");
  });

  it("holds ICU's data in the form its look-ups need", () => {
    const sortedAndDisjoint = (ranges: readonly (readonly (number | string)[])[]) => {
      expect(ranges.length).toBeGreaterThan(0);
      let previous = 0x7f;
      for (const [first, last] of ranges as readonly (readonly [number, number])[]) {
        // Sorted, disjoint, non-ASCII, within Unicode: the binary search relies on it.
        expect(first, JSON.stringify([first, last])).toBeGreaterThan(previous);
        expect(last).toBeGreaterThanOrEqual(first);
        expect(last).toBeLessThanOrEqual(0x10ffff);
        previous = last;
      }
    };
    for (const ranges of [lookalikes.notShown, lookalikes.asciiSkeleton, lookalikes.idna, lookalikes.marks, lookalikes.scripts]) sortedAndDisjoint(ranges);
    expect(new Set(lookalikes.idna.map((range) => range[2]))).toEqual(new Set(["L", "R", "AN", "EN", "NSM", "ON"]));
    expect(new Set(lookalikes.marks.map((range) => range[2]))).toEqual(new Set(["M"]));
    const names = new Set(lookalikes.scripts.flatMap((range) => String(range[2]).split(" ")));
    for (const name of names) expect(name).toMatch(/^[A-Z][a-z]{3}$/);
    for (const name of ["Latn", "Cyrl", "Grek", "Hani", "Hira", "Kana", "Hang", "Bopo", "Arab", "Hebr", "Deva"]) expect(names).toContain(name);
    expect(names).not.toContain("Zyyy");
    expect(names).not.toContain("Zinh");
  });

  it("decodes punycode labels as the WHATWG URL host parser does", () => {
    // Node's own IDNA (ICU) is the reference for the labels people read.
    const names = ["испытание", "日本語", "яндекс", "рф", "пример", "παράδειγμα", "bücher", "ドメイン", "مثال", "中文网", "한국어", "ελληνικά", "東京都渋谷区"];
    for (const name of names) {
      const ascii = domainToASCII(`${name}.test`);
      expect(ascii.startsWith("xn--")).toBe(true);
      expect(readableUrl(`http://${ascii}/`)).toBe(`http://${domainToUnicode(ascii)}/`);
    }
  });

  it("reads as the same URL: parsed again, the shown text gives back the stored one", () => {
    // Paths, queries and fragments drawn from letters of several scripts, spaces, controls, every
    // ASCII delimiter and escapes of them, each parsed by the WHATWG URL parser as the crawler does.
    const pieces = [..."каталогчайΑβγ日本語ページ한국어مثال😀é", " ", "\u0000", "\u001f", "\u007f", "\u0085", "\u00a0", "\u200e", "\u202e", "\ufeff", ..."/?#[]@!$&'()*+,;=%\"<>\\^`{|}:", "%2F", "%3F", "%23", "%25", "%20", "%C3", "%FF", "%E6%97", "%D0%BA", "a", "Z", "0", "-", ".", "_", "~"];
    let seed = 2463534242;
    const next = () => {
      seed ^= seed << 13;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      return (seed >>> 0) / 4294967296;
    };
    for (let round = 0; round < 3000; round += 1) {
      const length = 1 + Math.floor(next() * 12);
      const tail = Array.from({ length }, () => pieces[Math.floor(next() * pieces.length)]).join("");
      const stored = new URL(`http://site.test/${tail}`).href;
      const shown = readableUrl(stored);
      expect(new URL(shown).href, JSON.stringify(tail)).toBe(stored);
    }
  });

  it.each([
    ["", []],
    ["https://a.example/", [["https://", false], ["a", true], [".", false], ["example", true], ["/", false]]],
    // Delimiters side by side make one piece; the query and fragment split at "&", "=" and "#".
    [
      "http://h//x?a=&b=1#f/g",
      [["http://", false], ["h", true], ["//", false], ["x", true], ["?", false], ["a", true], ["=&", false], ["b", true], ["=", false], ["1", true], ["#", false], ["f", true], ["/", false], ["g", true]],
    ],
    // The user info at ":" and "@", an IPv6 literal whole, the port.
    ["ftp://u:p@[::1]:21/x", [["ftp://", false], ["u", true], [":", false], ["p", true], ["@", false], ["[::1]", true], [":", false], ["21", true], ["/", false], ["x", true]]],
    // An empty port leaves its colon alone; what only looks like a port stays in the host.
    ["//h:/", [["//", false], ["h", true], [":/", false]]],
    ["//h:x", [["//", false], ["h:x", true]]],
    // No authority: the whole text is cut as a path is; a backslash is a delimiter; a dot is none.
    ["a/b\\c", [["a", true], ["/", false], ["b", true], ["\\", false], ["c", true]]],
    ["mailto:x@y", [["mailto:x@y", true]]],
    ["/a.b/", [["/", false], ["a.b", true], ["/", false]]],
    // Right-to-left segments each on their own, in order.
    ["/אב/123/ג", [["/", false], ["אב", true], ["/", false], ["123", true], ["/", false], ["ג", true]]],
  ] as const)("cuts %j into the segments it is drawn in", (readable, pieces) => {
    expect(readableUrlPieces(readable).map((piece) => [piece.text, piece.segment])).toEqual(pieces);
    expect(readableUrlPieces(readable).map((piece) => piece.text).join("")).toBe(readable);
  });

  it("answers a value that is not text as it is", () => {
    expect(readableUrl(null as unknown as string)).toBe(null);
    expect(readableUrl(undefined as unknown as string)).toBe(undefined);
  });
});
