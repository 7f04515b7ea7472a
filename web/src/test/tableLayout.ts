// jsdom lays nothing out: the URL table's scroll container reports the sizes a browser would.

import { afterEach, beforeEach } from "vitest";

export const scrollerSize = { width: 1200, height: 660, scrollWidth: 4000 };

const properties: [string, () => number][] = [
  ["clientHeight", () => scrollerSize.height],
  ["clientWidth", () => scrollerSize.width],
  ["scrollWidth", () => scrollerSize.scrollWidth],
];

/** Gives the table's scroll container a size for every test of the file that calls it. */
export function useTableLayout(): void {
  beforeEach(() => {
    Object.assign(scrollerSize, { width: 1200, height: 660, scrollWidth: 4000 });
    for (const [name, value] of properties) {
      Object.defineProperty(HTMLElement.prototype, name, {
        configurable: true,
        get(this: HTMLElement) {
          return this.getAttribute("data-testid") === "url-table-scroll" ? value() : 0;
        },
      });
    }
  });
  afterEach(() => {
    for (const [name] of properties) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  });
}
