// Short notices at the top right: at most three at a time, each closing after 4 seconds. While a
// panel stands open against the right edge (the issue triage drawer), they stand to its left, so
// that they hide none of its controls; there they can be read and closed without closing it.

import { CircleCheck, Info, LoaderCircle, OctagonX, TriangleAlert } from "lucide-react";
import { useEffect, useSyncExternalStore } from "react";
import { Toaster, toast } from "sonner";

export { toast };

/** Distance of the toasts from the window's edges, and from an open right-edge panel. */
export const TOAST_EDGE_PX = 24;

// The widths of the right-edge panels open now; the toasts keep clear of the widest.
const openPanels = new Map<symbol, number>();
const listeners = new Set<() => void>();

function panelWidth(): number {
  let widest = 0;
  for (const width of openPanels.values()) widest = Math.max(widest, width);
  return widest;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function changed(): void {
  for (const listener of listeners) listener();
}

/** Keeps the toasts to the left of a panel `width` pixels wide at the window's right edge while `open`. */
export function useToastsBeside(open: boolean, width: number): void {
  useEffect(() => {
    if (!open) return;
    const panel = Symbol("panel");
    openPanels.set(panel, width);
    changed();
    return () => {
      openPanels.delete(panel);
      changed();
    };
  }, [open, width]);
}

/**
 * For a modal panel's outside-interaction handler: a press on a toast (reading it, closing it) is
 * not a press on the dimmed page, so it leaves the panel open.
 */
export function keepOpenOnToast(event: { target: EventTarget | null; preventDefault(): void }): void {
  if (event.target instanceof Element && event.target.closest("[data-sonner-toaster]")) event.preventDefault();
}

export function ToastArea() {
  const beside = useSyncExternalStore(subscribe, panelWidth, () => 0);
  return (
    <Toaster
      position="top-right"
      offset={{ top: TOAST_EDGE_PX, right: TOAST_EDGE_PX + beside, bottom: TOAST_EDGE_PX, left: TOAST_EDGE_PX }}
      visibleToasts={3}
      duration={4000}
      closeButton
      // A modal panel turns pointer events off outside itself; the toasts beside it keep theirs.
      style={{ pointerEvents: "auto" }}
      icons={{
        success: <CircleCheck aria-hidden="true" className="h-4 w-4 text-cyan-700" />,
        info: <Info aria-hidden="true" className="h-4 w-4" />,
        warning: <TriangleAlert aria-hidden="true" className="h-4 w-4 text-amber-500" />,
        error: <OctagonX aria-hidden="true" className="h-4 w-4 text-red-600" />,
        loading: <LoaderCircle aria-hidden="true" className="h-4 w-4 animate-spin" />,
      }}
      toastOptions={{
        classNames: {
          toast: "!border-slate-200 !bg-panel !text-slate-800",
          success: "!bg-cyan-50",
          error: "!bg-red-50",
        },
      }}
    />
  );
}
