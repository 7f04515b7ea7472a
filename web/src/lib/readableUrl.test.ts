import { domainToASCII, domainToUnicode } from "node:url";
import { describe, expect, it, vi } from "vitest";
import shared from "../../../tests/fixtures/readable_urls.json";
import { readableUrl } from "./readableUrl";
import lookalikes from "./urlLookalikes.json";

/** One code point percent-encoded as a stored URL holds it (UTF-8, uppercase hex). */
const escaped = (point: number) => encodeURIComponent(String.fromCodePoint(point));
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

  it.each(shared.cases.map((entry) => [entry.what, entry.stored, entry.readable]))("the case shared with the core: %s", (_what, storedUrl, readable) => {
    expect(readableUrl(storedUrl)).toBe(readable);
  });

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

  it("keeps escaped the first and the last code point of every look-alike range, and reads a letter just outside one", () => {
    const ranges = lookalikes.delimiterLookalikes;
    const inAny = (point: number) => ranges.some(([first, last]) => point >= first && point <= last);
    let lettersBeside = 0;
    for (const [first, last] of ranges) {
      for (const point of [first, last, (first + last) >> 1]) expect(readableUrl(`/${escaped(point)}`), point.toString(16)).toBe(`/${escaped(point)}`);
      for (const beside of [first - 1, last + 1]) {
        // A letter of a living script, not one of those drawn as blank, outside every range.
        if (inAny(beside) || !/^[\p{Ll}\p{Lu}\p{Lo}]$/u.test(String.fromCodePoint(beside)) || [0x115f, 0x1160, 0x3164, 0xffa0].includes(beside)) continue;
        expect(readableUrl(`/${escaped(beside)}`), beside.toString(16)).toBe(`/${String.fromCodePoint(beside)}`);
        lettersBeside += 1;
      }
    }
    expect(lettersBeside).toBeGreaterThan(0);
  });

  it("reads quotation marks, accented letters and letters of other scripts that draw like no delimiter", () => {
    const letters = "’‘«»éßıçøłñ–—…·ёйъ日本語ひらがなカタカナ한국어ελληνικάעבריתالعربيةहिन्दीไทย😀";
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

  it("leaves out a script whose name the JavaScript engine does not know, and still judges the rest", async () => {
    vi.resetModules();
    // "Qaaa" is a private-use code of ISO 15924: no engine knows it as a script.
    vi.doMock("./urlLookalikes.json", () => ({ default: { ...lookalikes, scripts: ["Qaaa", ...lookalikes.scripts] } }));
    try {
      const fresh = await import("./readableUrl");
      expect(fresh.readableUrl(`https://${stored("магазин")}.${stored("pаypal")}/`)).toBe(`https://магазин.${stored("pаypal")}/`);
      expect(fresh.readableUrl(`https://${stored("日本語のabc")}/`)).toBe("https://日本語のabc/");
    } finally {
      vi.doUnmock("./urlLookalikes.json");
      vi.resetModules();
    }
  });

  it("holds ICU's data in the form its look-ups need", () => {
    for (const ranges of [lookalikes.delimiterLookalikes, lookalikes.asciiSkeleton]) {
      expect(ranges.length).toBeGreaterThan(0);
      let previous = 0x7f;
      for (const [first, last] of ranges) {
        // Sorted, merged, non-ASCII, within Unicode: the binary search relies on it.
        expect(first, JSON.stringify([first, last])).toBeGreaterThan(previous + 1);
        expect(last).toBeGreaterThanOrEqual(first);
        expect(last).toBeLessThanOrEqual(0x10ffff);
        previous = last;
      }
    }
    expect(lookalikes.scripts).toEqual([...lookalikes.scripts].sort());
    for (const name of ["Latn", "Cyrl", "Grek", "Hani", "Hira", "Kana", "Hang", "Bopo", "Arab"]) expect(lookalikes.scripts).toContain(name);
    expect(lookalikes.scripts).not.toContain("Zyyy");
    expect(lookalikes.scripts).not.toContain("Zinh");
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

  it("answers a value that is not text as it is", () => {
    expect(readableUrl(null as unknown as string)).toBe(null);
    expect(readableUrl(undefined as unknown as string)).toBe(undefined);
  });
});
