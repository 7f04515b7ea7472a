import { describe, expect, it } from "vitest";
import { controlMove, rowControls, rowMove, rowsInView } from "./issueGridKeys";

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
