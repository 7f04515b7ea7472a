// A hint icon whose tooltip explains its neighbour; the text is the button's accessible name too,
// so that it is read out where the tooltip is not seen.

import { CircleHelp } from "lucide-react";
import { Tooltip } from "./Tooltip";
import { cn } from "./cn";

export function Hint({ text, className }: { text: string | undefined; className?: string }) {
  return (
    <Tooltip content={text}>
      <button
        type="button"
        aria-label={text}
        data-hint=""
        className={cn(
          "inline-flex shrink-0 rounded text-slate-400 hover:text-slate-600 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none",
          className,
        )}
      >
        <CircleHelp aria-hidden="true" className="h-3.5 w-3.5" />
      </button>
    </Tooltip>
  );
}
