// The four buttons that move a wide table sideways by whole columns. They stand as one framed
// group led by a columns symbol, with arrow icons (to the edge, one step), so that they do not
// read as the pager beside them, whose buttons are page numbers.

import { ArrowLeft, ArrowLeftToLine, ArrowRight, ArrowRightToLine, Columns3 } from "lucide-react";
import type { ColumnScrollDirection } from "./useTableWindow";

export interface ColumnScrollButtonsProps {
  /** The accessible name of each button, already translated. */
  labels: Record<ColumnScrollDirection, string>;
  /** The group's accessible name. */
  groupLabel: string;
  atStart: boolean;
  atEnd: boolean;
  onScroll: (direction: ColumnScrollDirection) => void;
  className?: string;
}

const BUTTONS = [
  ["start", ArrowLeftToLine],
  ["left", ArrowLeft],
  ["right", ArrowRight],
  ["end", ArrowRightToLine],
] as const;

export function ColumnScrollButtons(props: ColumnScrollButtonsProps) {
  return (
    <div
      role="group"
      aria-label={props.groupLabel}
      data-testid="column-scroll"
      className={`flex items-center gap-0.5 rounded-lg border border-slate-200 bg-slate-50 p-0.5 ${props.className ?? ""}`}
    >
      <Columns3 aria-hidden="true" className="mx-1.5 h-4 w-4 text-slate-400" />
      {BUTTONS.map(([direction, Icon]) => (
        <button
          key={direction}
          type="button"
          data-direction={direction}
          aria-label={props.labels[direction]}
          title={props.labels[direction]}
          disabled={direction === "start" || direction === "left" ? props.atStart : props.atEnd}
          onClick={() => props.onScroll(direction)}
          className="inline-flex h-7 w-7 items-center justify-center rounded-md text-slate-600 hover:bg-panel hover:text-slate-900 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none disabled:pointer-events-none disabled:opacity-40"
        >
          <Icon aria-hidden="true" className="h-4 w-4" />
        </button>
      ))}
    </div>
  );
}
