import { describe, expect, it } from "vitest";
import { controlMove, revealScroll, rowControls, rowMove, rowsInView, seekControl } from "./issueGridKeys";

describe("a key on a row", () => {
  it.each<[string, number, number, number | null]>([
    // key, position, rows on the page, where the focus goes (12 rows in view)
    ["ArrowDown", 0, 25, 1],
    ["ArrowDown", 24, 25, 24],
    ["ArrowUp", 0, 25, 0],
    ["ArrowUp", 7, 25, 6],
    ["PageDown", 3, 25, 15],
    ["PageDown", 20, 25, 24],
    ["PageUp", 20, 25, 8],
    ["PageUp", 5, 25, 0],
    ["Home", 17, 25, 0],
    ["End", 2, 25, 24],
    ["End", 0, 1, 0],
    ["ArrowRight", 3, 25, null],
    ["a", 3, 25, null],
    ["Tab", 3, 25, null],
    ["ArrowDown", 0, 0, null],
  ])("%s on row %i of %i goes to %s", (key, position, count, expected) => {
    expect(rowMove(key, position, count, 12)).toBe(expected);
  });

  it("moves a page by at least one row when the area shows less than a row", () => {
    expect(rowMove("PageDown", 3, 25, 0)).toBe(4);
    expect(rowsInView(100, 40, 64)).toBe(1);
    expect(rowsInView(808, 40, 64)).toBe(12);
  });
});

describe("a key on a row's control", () => {
  it.each<[string, boolean, number, ReturnType<typeof controlMove>]>([
    ["ArrowRight", false, 0, { to: "control", index: 1 }],
    ["ArrowRight", false, 4, { to: "control", index: 4 }],
    ["ArrowLeft", false, 3, { to: "control", index: 2 }],
    ["ArrowLeft", false, 0, { to: "row" }],
    ["Home", false, 3, { to: "control", index: 0 }],
    ["End", false, 1, { to: "control", index: 4 }],
    ["Home", true, 3, { to: "otherRow", rowKey: "Home" }],
    ["End", true, 1, { to: "otherRow", rowKey: "End" }],
    ["ArrowDown", false, 2, { to: "otherRow", rowKey: "ArrowDown" }],
    ["ArrowUp", false, 2, { to: "otherRow", rowKey: "ArrowUp" }],
    ["PageDown", false, 2, { to: "otherRow", rowKey: "PageDown" }],
    // The control's own keys: Enter and Space press it, Tab leaves the table.
    ["Enter", false, 2, null],
    [" ", false, 2, null],
    ["Tab", false, 2, null],
  ])("%s (Ctrl %s) on control %i of 5 goes to %j", (key, ctrl, index, expected) => {
    expect(controlMove(key, ctrl, index, 5)).toEqual(expected);
  });

  it("reaches the enabled controls of a row in reading order, not the disabled or hidden ones", () => {
    const row = document.createElement("tr");
    row.innerHTML = [
      '<td><button role="checkbox" id="tick"></button></td>',
      '<td><button id="open" disabled></button><a id="link" href="/x">x</a><a id="anchor">no address</a></td>',
      '<td aria-hidden="true"><button id="spacer"></button></td>',
      '<td><button id="line"></button></td>',
    ].join("");
    expect(rowControls(row).map((control) => control.id)).toEqual(["tick", "link", "line"]);
  });
});

describe("a move along a row whose columns are drawn only near the scroll position", () => {
  // The controls drawn, by column: the check box (-1), two in the URL column (0), one in the
  // issue's (1) and one in the recommendation's (5); 8 data columns in all.
  const all = { first: 0, end: 8, count: 8 };
  const row = [-1, 0, 0, 1, 5];
  it.each<[string, readonly number[], number, number | null, "after" | "before" | "last", { first: number; end: number; count: number }, ReturnType<typeof seekControl>]>([
    ["next in the same cell", row, 0, 1, "after", all, { focus: 2 }],
    ["next column with a control", row, 0, 2, "after", all, { focus: 3 }],
    ["past the columns without one", row, 1, 3, "after", all, { focus: 4 }],
    ["nothing after the last", row, 5, 4, "after", all, null],
    ["previous in the same cell", row, 0, 2, "before", all, { focus: 1 }],
    ["back to the check box", row, 0, 1, "before", all, { focus: 0 }],
    ["from the check box to the row", row, -1, 0, "before", all, { row: true }],
    ["the last control", row, -1, 0, "last", all, { focus: 4 }],
    // Scrolled right: the URL and issue columns are not drawn (columns 3 to 7 are).
    ["from the check box, the columns before the drawn ones", [-1, 5], -1, 0, "after", { first: 3, end: 8, count: 8 }, { reveal: 0, edge: "start" }],
    ["back past the drawn ones", [-1, 5], 5, 1, "before", { first: 3, end: 8, count: 8 }, { reveal: 2, edge: "start" }],
    // Scrolled left: the recommendation column is not drawn (columns 0 to 3 are).
    ["on into a column not drawn", [-1, 0, 0, 1], 1, 3, "after", { first: 0, end: 4, count: 8 }, { reveal: 4, edge: "end" }],
    ["the last control, not drawn", [-1, 0, 0, 1], -1, 0, "last", { first: 0, end: 4, count: 8 }, { reveal: 7, edge: "end" }],
    // Once scrolled, the search starts from the column alone.
    ["after the scroll, from the column", [-1, 5], 1, null, "after", { first: 3, end: 8, count: 8 }, { focus: 1 }],
    ["after the scroll back, from the column", [-1, 0, 0, 1], 5, null, "before", { first: 0, end: 6, count: 8 }, { focus: 3 }],
  ])("%s", (_name, columns, from, at, direction, drawn, expected) => {
    expect(seekControl(columns, from, at, direction, drawn)).toEqual(expected);
  });

  it("scrolls a column to the start of the window, or its right edge to the end", () => {
    const widths = [300, 200, 100, 400];
    expect(revealScroll(widths, 0, "start", 800, 96)).toBe(0);
    expect(revealScroll(widths, 2, "start", 800, 96)).toBe(500);
    // 704 px scroll past the fixed columns: column 3 ends at 1000.
    expect(revealScroll(widths, 3, "end", 800, 96)).toBe(296);
    expect(revealScroll(widths, 1, "end", 800, 96)).toBe(0);
  });
});
