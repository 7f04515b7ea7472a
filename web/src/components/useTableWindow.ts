// A table windowed in both directions: the rows in view with some overscan above and below, and
// the columns in view with some pixels of overscan on either side, behind two fixed leading
// columns (row number and check box, 96 px). Scroll figures for the column-scroll buttons are
// taken at most once per animation frame; a new `resetKey` scrolls back to the top and keeps the
// horizontal position.

import { useVirtualizer, type Range } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

/** The row number (64 px) and check-box (32 px) columns. */
export const FIXED_COLUMNS_WIDTH = 96;
export const COLUMN_OVERSCAN_PX = 480;

/**
 * The columns to draw for a horizontal position: from the first whose right edge reaches
 * `left - 96 - overscan` up to (not including) the first whose offset passes
 * `left + width - 96 + overscan` (480 px of overscan unless told).
 * Offsets count from the start of the scrolling area, after the fixed columns.
 */
export function columnWindow(
  widths: readonly number[],
  scrollLeft: number,
  viewportWidth: number,
  overscan: number = COLUMN_OVERSCAN_PX,
): [number, number] {
  if (widths.length === 0) return [0, 0];
  const low = Math.max(0, scrollLeft - FIXED_COLUMNS_WIDTH - overscan);
  const high = Math.max(0, scrollLeft + viewportWidth - FIXED_COLUMNS_WIDTH + overscan);
  let offset = 0;
  let first = -1;
  let end = widths.length;
  for (let index = 0; index < widths.length; index += 1) {
    if (offset > high) {
      end = index;
      break;
    }
    if (first < 0 && offset + widths[index] >= low) first = index;
    offset += widths[index];
  }
  if (first < 0) first = 0;
  return [first, Math.max(first + 1, end)];
}

/**
 * Where the column-scroll buttons go: the next hidden right edge, the previous hidden left edge.
 * With a pinned column (`pinnedWidth`, held in view after the fixed ones), `widths` are the
 * columns that scroll, and a left edge counts as hidden while it lies under the pinned column.
 */
export function columnScrollTarget(
  direction: "start" | "left" | "right" | "end",
  widths: readonly number[],
  position: number,
  clientWidth: number,
  scrollWidth: number,
  pinnedWidth = 0,
): number {
  const largest = Math.max(0, scrollWidth - clientWidth);
  const clamp = (value: number) => Math.min(largest, Math.max(0, value));
  if (direction === "start") return 0;
  if (direction === "end") return largest;
  const edges: { left: number; right: number }[] = [];
  let offset = FIXED_COLUMNS_WIDTH + pinnedWidth;
  for (const width of widths) {
    edges.push({ left: offset, right: offset + width });
    offset += width;
  }
  if (direction === "right") {
    const next = edges.find((edge) => edge.right > position + clientWidth + 1);
    return clamp(next ? next.right - clientWidth : largest);
  }
  const previous = [...edges].reverse().find((edge) => edge.left - pinnedWidth < position - 1);
  // The fixed columns stay in front of the first scrolled column, so its edge counts after them.
  return clamp(previous ? previous.left - FIXED_COLUMNS_WIDTH - pinnedWidth : 0);
}

export type ColumnScrollDirection = "start" | "left" | "right" | "end";

export interface TableWindowOptions {
  rowCount: number;
  rowHeight: number;
  rowOverscan: number;
  columnWidths: readonly number[];
  columnOverscan?: number;
  /** Changes when the table should start again at the top (a new page, page size, column list). */
  resetKey: string;
  /** Changes when the viewport should be measured again (loading ended, rows came or went). */
  measureKey: unknown;
  /**
   * The first column stays in view after the fixed ones while the others scroll under it: it is
   * always drawn, and the window and the column buttons work on the columns after it.
   */
  pinFirst?: boolean;
}

export function useTableWindow(options: TableWindowOptions) {
  const { rowCount, rowHeight, rowOverscan, columnWidths, columnOverscan = COLUMN_OVERSCAN_PX } = options;
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [scrollLeft, setScrollLeft] = useState(0);
  const [scrollInfo, setScrollInfo] = useState({ clientWidth: 0, scrollWidth: 0 });
  const totalWidth = columnWidths.reduce((sum, width) => sum + width, 0);

  const rowVirtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    overscan: rowOverscan,
  });
  const columnRange = useCallback(
    (range: Range) => {
      const element = scrollRef.current;
      const [first, end] = columnWindow(columnWidths, element?.scrollLeft ?? 0, element?.clientWidth ?? 0, columnOverscan);
      const indexes: number[] = [];
      for (let index = first; index < Math.min(end, range.count); index += 1) indexes.push(index);
      return indexes;
    },
    [columnWidths, columnOverscan],
  );
  const columnVirtualizer = useVirtualizer({
    horizontal: true,
    count: columnWidths.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (index) => columnWidths[index] ?? 160,
    scrollMargin: FIXED_COLUMNS_WIDTH,
    rangeExtractor: columnRange,
  });
  useEffect(() => columnVirtualizer.measure(), [columnWidths, columnVirtualizer]);

  const virtualRows = rowVirtualizer.getVirtualItems();
  const firstRow = virtualRows.length > 0 ? virtualRows[0].index : 0;
  const endRow = virtualRows.length > 0 ? virtualRows[virtualRows.length - 1].index + 1 : 0;
  const columnIndexes = columnVirtualizer.getVirtualIndexes();
  const pinned = options.pinFirst === true && columnWidths.length > 0;
  const windowFirst = columnIndexes.length > 0 ? columnIndexes[0] : 0;
  const firstColumn = pinned ? Math.max(1, windowFirst) : windowFirst;
  const endColumn = Math.max(firstColumn, columnIndexes.length > 0 ? columnIndexes[columnIndexes.length - 1] + 1 : 0);
  const leadingWidth = columnWidths.slice(pinned ? 1 : 0, firstColumn).reduce((sum, width) => sum + width, 0);
  const trailingWidth = columnWidths.slice(endColumn).reduce((sum, width) => sum + width, 0);

  const frame = useRef(0);
  const recordScroll = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const element = scrollRef.current;
      if (!element) return;
      setScrollLeft(element.scrollLeft);
      setScrollInfo({ clientWidth: element.clientWidth, scrollWidth: element.scrollWidth });
    });
  }, []);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  useLayoutEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    setScrollInfo({ clientWidth: element.clientWidth, scrollWidth: element.scrollWidth });
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", recordScroll);
      return () => window.removeEventListener("resize", recordScroll);
    }
    const observer = new ResizeObserver(recordScroll);
    observer.observe(element);
    return () => observer.disconnect();
  }, [recordScroll, totalWidth, options.measureKey]);

  useEffect(() => {
    const element = scrollRef.current;
    if (element) element.scrollTop = 0;
    rowVirtualizer.scrollToOffset(0);
  }, [options.resetKey, rowVirtualizer]);

  const largest = Math.max(0, scrollInfo.scrollWidth - scrollInfo.clientWidth);
  const scrollColumns = (direction: ColumnScrollDirection) => {
    const element = scrollRef.current;
    if (!element) return;
    const target = pinned
      ? columnScrollTarget(direction, columnWidths.slice(1), element.scrollLeft, element.clientWidth, element.scrollWidth, columnWidths[0])
      : columnScrollTarget(direction, columnWidths, element.scrollLeft, element.clientWidth, element.scrollWidth);
    if (typeof element.scrollTo === "function") element.scrollTo({ left: target, behavior: "smooth" });
    else element.scrollLeft = target;
    setScrollLeft(target);
  };

  return {
    scrollRef,
    recordScroll,
    scrollColumns,
    totalWidth,
    /** The first column is pinned: draw it before the leading spacer and `firstColumn`..`endColumn`. */
    pinned,
    firstRow,
    endRow,
    firstColumn,
    endColumn,
    leadingWidth,
    trailingWidth,
    /** The scroll area's visible width, for content that stays in view while the table scrolls. */
    viewportWidth: scrollInfo.clientWidth,
    atStart: scrollLeft <= 0,
    atEnd: scrollLeft >= largest - 1,
  };
}
