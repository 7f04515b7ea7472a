// A layer over the page (a panel, the column menu, fullscreen): while it is open Escape closes it,
// Tab stays inside it, and when it closes the focus goes back where it was.

import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

// Open layers, the newest last: only the newest answers Escape and Tab.
const openLayers: object[] = [];

/** Whether a dialog outside `root` (the details overlay, a confirmation) is over the page. */
function dialogElsewhere(root: HTMLElement | null): boolean {
  return [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].some(
    (dialog) => !root || (!root.contains(dialog) && !dialog.contains(root)),
  );
}

export function useFocusLayer(open: boolean, onClose: () => void, container: RefObject<HTMLElement | null>): void {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!open) return;
    const layer = {};
    openLayers.push(layer);
    const before = document.activeElement as HTMLElement | null;
    const first = container.current?.querySelector<HTMLElement>(FOCUSABLE);
    if (container.current && !container.current.contains(document.activeElement)) first?.focus();
    const onKey = (event: KeyboardEvent) => {
      const root = container.current;
      if (openLayers[openLayers.length - 1] !== layer || dialogElsewhere(root)) return;
      if (event.key === "Escape") {
        // A select list open inside the layer closes first.
        if (document.querySelector('[data-veldcrawl-popover-portal="true"]')) return;
        event.stopPropagation();
        close.current();
        return;
      }
      if (event.key !== "Tab" || !root) return;
      const items = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (items.length === 0) return;
      const index = items.indexOf(document.activeElement as HTMLElement);
      if (event.shiftKey && index <= 0) {
        event.preventDefault();
        items[items.length - 1].focus();
      } else if (!event.shiftKey && index === items.length - 1) {
        event.preventDefault();
        items[0].focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      openLayers.splice(openLayers.indexOf(layer), 1);
      if (before && document.contains(before)) before.focus();
    };
  }, [open, container]);
}
