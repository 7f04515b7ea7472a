// The keys of the issue table, a grid in the sense of WAI-ARIA's grid pattern: the rows are one
// stop of the page's tab order (the row that last had the focus, a roving tabindex), the arrow
// keys move between rows and, inside a row, between its own controls (check box, the page's link,
// the evidence and line buttons), which stay out of the tab order; Enter or Space on a row opens
// its issue. The header's sort buttons are buttons of their own: a key pressed on one never
// reaches the rows. The table draws only the columns near its scroll position: a move towards a
// column it has not drawn scrolls that column into view first (`seekControl`).

/** Where a key pressed on a row takes the focus: the row at that position, or nothing. */
export function rowMove(key: string, position: number, count: number, rowsInView: number): number | null {
  if (count === 0) return null;
  const within = (target: number) => Math.min(count - 1, Math.max(0, target));
  switch (key) {
    case "ArrowDown":
      return within(position + 1);
    case "ArrowUp":
      return within(position - 1);
    case "PageDown":
      return within(position + Math.max(1, rowsInView));
    case "PageUp":
      return within(position - Math.max(1, rowsInView));
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

/**
 * Where a key pressed on the control at `index` of its row's `count` controls takes the focus:
 * another control of the row, the row itself, or (the keys that move between rows, Home and End
 * with Ctrl) another row, by the row key given.
 */
export type ControlMove = { to: "control"; index: number } | { to: "row" } | { to: "otherRow"; rowKey: string } | null;

export function controlMove(key: string, ctrlKey: boolean, index: number, count: number): ControlMove {
  switch (key) {
    case "ArrowRight":
      return { to: "control", index: Math.min(count - 1, index + 1) };
    case "ArrowLeft":
      return index <= 0 ? { to: "row" } : { to: "control", index: index - 1 };
    case "Home":
    case "End":
      if (ctrlKey) return { to: "otherRow", rowKey: key };
      return { to: "control", index: key === "Home" ? 0 : count - 1 };
    case "ArrowDown":
    case "ArrowUp":
    case "PageDown":
    case "PageUp":
      return { to: "otherRow", rowKey: key };
    default:
      return null;
  }
}

const CONTROLS = "button, a[href], input, textarea, select";

/** The controls of a row that take the focus, in reading order: enabled, not hidden. */
export function rowControls(row: Element): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>(CONTROLS)].filter(
    (element) => !(element as HTMLButtonElement).disabled && element.closest('[aria-hidden="true"]') === null,
  );
}

/** The rows that a page key moves by: the whole rows that the scroll area shows under its header. */
export function rowsInView(viewportHeight: number, headerHeight: number, rowHeight: number): number {
  return Math.max(1, Math.floor((viewportHeight - headerHeight) / rowHeight));
}

/**
 * Where a move along a row goes, among the controls drawn (`columns[i]` is the column of the i-th
 * control in reading order: -1 for the row's check box, which is always drawn, else the index of
 * its data column) while the table draws data columns `first` up to `end` of `count`, from the
 * control at `at` (null once the table has scrolled: only its column `from` counts then):
 * - "after": the next control of the same cell, else the first control of a later column;
 *   "before": the previous control of the same cell, else the last control of an earlier data
 *   column, else the check box, else (from the check box) the row itself; "last": the row's last
 *   control;
 * - `reveal` when such a control may stand in a column not drawn: that column is to be scrolled
 *   to the window's "start" or "end" edge and the search made again, from `from`, once it is drawn.
 */
export type Seek = { focus: number } | { reveal: number; edge: "start" | "end" } | { row: true } | null;

export function seekControl(
  columns: readonly number[],
  from: number,
  at: number | null,
  direction: "after" | "before" | "last",
  drawn: { first: number; end: number; count: number },
): Seek {
  if (direction === "last") {
    if (drawn.end < drawn.count) return { reveal: drawn.count - 1, edge: "end" };
    return columns.length > 0 ? { focus: columns.length - 1 } : null;
  }
  if (direction === "after") {
    if (at !== null && columns[at + 1] === from) return { focus: at + 1 };
    // From the check box, the data columns before the drawn ones come first.
    if (from < 0 && drawn.first > 0) return { reveal: 0, edge: "start" };
    const next = columns.findIndex((column) => column > from);
    if (next >= 0) return { focus: next };
    return drawn.end < drawn.count ? { reveal: drawn.end, edge: "end" } : null;
  }
  if (from < 0) return { row: true };
  if (at !== null && at > 0 && columns[at - 1] === from) return { focus: at - 1 };
  let previous = -1;
  columns.forEach((column, index) => {
    if (column >= 0 && column < from) previous = index;
  });
  if (previous >= 0) return { focus: previous };
  if (drawn.first > 0 && from > 0) return { reveal: Math.min(from, drawn.first) - 1, edge: "start" };
  const box = columns.indexOf(-1);
  return box >= 0 ? { focus: box } : { row: true };
}

/** The scroll position that brings a data column to the window's start or end edge. */
export function revealScroll(widths: readonly number[], column: number, edge: "start" | "end", viewportWidth: number, fixedWidth: number): number {
  const offset = widths.slice(0, column).reduce((sum, width) => sum + width, 0);
  if (edge === "start") return offset;
  return Math.max(0, offset + (widths[column] ?? 0) - Math.max(0, viewportWidth - fixedWidth));
}
