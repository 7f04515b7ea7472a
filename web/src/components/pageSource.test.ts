import { describe, expect, it } from "vitest";
import { formatInteger } from "../lib/format";
import {
  buildSourceRows,
  colourRow,
  encodingReasonKey,
  findMatches,
  goToLineIndex,
  lineFieldText,
  locateInitialRow,
  markMatches,
  searchQuery,
  sizeText,
  stepMatch,
  type PageSourceView,
} from "./pageSource";

function view(changes: Partial<PageSourceView> = {}): PageSourceView {
  return {
    url: "https://site.test/",
    finalUrl: "https://site.test/",
    statusCode: 200,
    contentType: "text/html",
    source: "",
    byteLength: 0,
    truncated: false,
    displayRows: [],
    targetRow: null,
    targetSourceLine: null,
    ...changes,
  };
}

describe("the viewer's rows", () => {
  it("are the readable rows when on and present, else the source split at CR LF, LF and CR", () => {
    const response = view({
      source: "<p>\r\na</p>\rb\n",
      displayRows: [
        { text: "<p>\r\n", sourceLine: 1 },
        { text: "a", sourceLine: 2 },
      ],
    });
    expect(buildSourceRows(response, true)).toEqual([
      { text: "<p>", sourceLine: 1 },
      { text: "a", sourceLine: 2 },
    ]);
    expect(buildSourceRows(response, false)).toEqual([
      { text: "<p>", sourceLine: 1 },
      { text: "a</p>", sourceLine: 2 },
      { text: "b", sourceLine: 3 },
      { text: "", sourceLine: 4 },
    ]);
    expect(buildSourceRows(view({ source: "x\ny" }), true).map((row) => row.text)).toEqual(["x", "y"]);
    expect(buildSourceRows(null, true)).toEqual([]);
  });
});

describe("the row the viewer opens at", () => {
  const readable = [38, 41, 45].map((sourceLine, index) => ({ text: `row ${index}`, sourceLine }));
  const raw = Array.from({ length: 50 }, (_, index) => ({ text: `line ${index + 1}`, sourceLine: index + 1 }));

  it("is the first row at or after the line: line 40 gives the row of line 41, or row 40 of raw lines", () => {
    expect(locateInitialRow(readable, true, 40, null, view())).toBe(1);
    expect(locateInitialRow(raw, false, 40, null, view())).toBe(39);
    expect(locateInitialRow(readable, true, 38, null, view())).toBe(0);
  });

  it("is the last row past the end, and none without rows or without a line", () => {
    expect(locateInitialRow(readable, true, 99, null, view())).toBe(2);
    expect(locateInitialRow([], true, 4, null, view())).toBeNull();
    expect(locateInitialRow(readable, true, null, null, view())).toBeNull();
  });

  it("with a target is its row (readable) or its source line's row (raw), none when not located", () => {
    const target = { targetUrl: "https://site.test/a", rawHref: "/a", linkIndex: null, missingAnchor: false };
    const located = view({ displayRows: readable, targetRow: 2, targetSourceLine: 45 });
    expect(locateInitialRow(readable, true, 1, target, located)).toBe(2);
    expect(locateInitialRow(raw, false, 1, target, located)).toBe(44);
    expect(locateInitialRow(raw, false, 1, target, view({ displayRows: readable, targetRow: 0 }))).toBe(0);
    // Not located: nothing is highlighted even with an initial line.
    expect(locateInitialRow(readable, true, 40, target, view({ displayRows: readable }))).toBeNull();
    // A located row outside the rows.
    expect(locateInitialRow(raw, false, 1, target, view({ displayRows: readable, targetRow: 1, targetSourceLine: 99 }))).toBeNull();
  });
});

describe("search in the source", () => {
  const rows = ['<a HREF="/x">', "<p>", '<link href="/s.css">', "href", "no", '<a href="/y">', "Href"];
  const lower = rows.map((row) => row.toLowerCase());

  it("finds rows ignoring case, with the query trimmed", () => {
    expect(searchQuery("  HREF ")).toBe("href");
    expect(findMatches(lower, searchQuery("HREF"))).toEqual([0, 2, 3, 5, 6]);
    expect(findMatches(lower, searchQuery("   "))).toEqual([]);
    expect(findMatches(lower, "absent")).toEqual([]);
  });

  it("moves cyclically: previous from the first of 5 matches is the fifth", () => {
    expect(stepMatch(0, 5, -1)).toBe(4);
    expect(stepMatch(4, 5, 1)).toBe(0);
    expect(stepMatch(2, 5, 1)).toBe(3);
    expect(stepMatch(0, 0, 1)).toBe(0);
  });

  it("marks each case-blind occurrence inside a token", () => {
    expect(markMatches("a Href href", " HREF ")).toEqual([
      { text: "a ", hit: false },
      { text: "Href", hit: true },
      { text: " ", hit: false },
      { text: "href", hit: true },
    ]);
    expect(markMatches("abc", "")).toEqual([{ text: "abc", hit: false }]);
  });
});

describe("go to line", () => {
  it("keeps digits only and clamps to the rows", () => {
    expect(lineFieldText("12a")).toBe("12");
    expect(lineFieldText("-3.5")).toBe("35");
    expect(goToLineIndex("0", 10)).toBe(0);
    expect(goToLineIndex("99999", 10)).toBe(9);
    expect(goToLineIndex("4", 10)).toBe(3);
    expect(goToLineIndex("", 10)).toBeNull();
    expect(goToLineIndex("4", 0)).toBeNull();
  });
});

describe("the overlay size", () => {
  it("writes MB, KB and B with one decimal and a point", () => {
    expect(sizeText(6 * 1_048_576, formatInteger)).toBe("6.0 MB");
    expect(sizeText(1_048_575, formatInteger)).toBe("1024.0 KB");
    expect(sizeText(1_536, formatInteger)).toBe("1.5 KB");
    expect(sizeText(1_023, formatInteger)).toBe("1 023 B".replace(" ", "\u00a0"));
    expect(sizeText(null, formatInteger)).toBe("0 B");
  });
});

describe("colouring a row", () => {
  const kinds = (text: string) => colourRow(text).map((token) => [token.kind, token.text]);

  it("gives back the row's text unchanged, whatever the rule", () => {
    for (const row of ['  <a href="/x" data-y=z>text</a>', "  color: red;", "const a = 1;", "<!-- c -->", "plain words"])
      expect(colourRow(row).map((token) => token.text).join("")).toBe(row);
    expect(kinds("   ")).toEqual([["plain", " "]]);
  });

  it("cuts a tag into name, attributes, punctuation and values", () => {
    expect(kinds('<a href="/x" data-y=z>t</a>')).toEqual([
      ["punctuation", "<"],
      ["tagName", "a"],
      ["punctuation", " "],
      ["attribute", "href"],
      ["punctuation", "="],
      ["value", '"/x"'],
      ["punctuation", " "],
      ["attribute", "data-y"],
      ["punctuation", "="],
      ["value", "z"],
      ["punctuation", ">"],
      ["plain", "t"],
      ["punctuation", "</"],
      ["tagName", "a"],
      ["punctuation", ">"],
    ]);
    expect(kinds("<p><!-- note --></p>")[3]).toEqual(["comment", "<!-- note -->"]);
  });

  it("knows comments, style-sheet lines and script keywords", () => {
    expect(kinds("// note")).toEqual([["comment", "// note"]]);
    expect(kinds("  color: red;")).toEqual([
      ["indent", "  "],
      ["property", "color"],
      ["punctuation", ":"],
      ["propertyValue", " red;"],
    ]);
    expect(kinds(".a .b {")).toEqual([
      ["selector", ".a .b "],
      ["punctuation", "{"],
    ]);
    expect(kinds("return new Foo(null)")).toEqual([
      ["keyword", "return"],
      ["plain", " "],
      ["keyword", "new"],
      ["plain", " Foo("],
      ["keyword", "null"],
      ["plain", ")"],
    ]);
    expect(kinds("while (x) new y")).toEqual([["plain", "while (x) new y"]]);
  });
});

describe("encodingReasonKey", () => {
  it("names what decided the encoding, and nothing for a value it does not know", () => {
    expect(encodingReasonKey("byteOrderMark")).toBe("urlDetails.sourceEncodingByteOrderMark");
    expect(encodingReasonKey("header")).toBe("urlDetails.sourceEncodingHeader");
    expect(encodingReasonKey("meta")).toBe("urlDetails.sourceEncodingMeta");
    expect(encodingReasonKey("lateMeta")).toBe("urlDetails.sourceEncodingLateMeta");
    expect(encodingReasonKey("detected")).toBe("urlDetails.sourceEncodingDetected");
    expect(encodingReasonKey("default")).toBe("urlDetails.sourceEncodingDefault");
    expect(encodingReasonKey("toString")).toBeNull();
    expect(encodingReasonKey(undefined)).toBeNull();
    expect(encodingReasonKey(null)).toBeNull();
  });
});
