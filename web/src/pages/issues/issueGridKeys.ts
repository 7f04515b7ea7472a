// The keys of the issue table, a grid in the sense of WAI-ARIA's grid pattern: the rows are one
// stop of the page's tab order (the row that last had the focus, a roving tabindex), the arrow
// keys move between rows and, inside a row, between its own controls (check box, the page's link,
// the evidence and line buttons), which stay out of the tab order; Enter or Space on a row opens
// its issue. The header's sort buttons are buttons of their own: a key pressed on one never
// reaches the rows.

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
