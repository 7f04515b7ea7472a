// Pieces the structure page's drawer and dialogs share: the hint icon and the focus return.

import { CircleHelp } from "lucide-react";
import { useRef } from "react";
import { Tooltip } from "../../components/Tooltip";

/** A hint icon whose tooltip explains its neighbour. */
export function Hint({ text: hint }: { text: string | undefined }) {
  return (
    <Tooltip content={hint}>
      <button type="button" aria-label={hint} className="inline-flex rounded text-slate-400 hover:text-slate-600 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none">
        <CircleHelp aria-hidden="true" className="h-3.5 w-3.5" />
      </button>
    </Tooltip>
  );
}

/**
 * Gives focus back, on closing, to what held it when the dialog opened (the dialog has no trigger
 * of its own to return to). Read while rendering the opening, before the dialog takes the focus.
 */
export function useFocusReturn(open: boolean): (event: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current && typeof document !== "undefined") {
    opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  }
  wasOpen.current = open;
  return (event: Event) => {
    const target = opener.current;
    if (target?.isConnected) {
      event.preventDefault();
      target.focus();
    }
  };
}
