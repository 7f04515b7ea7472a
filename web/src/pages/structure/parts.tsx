// What the structure page's drawer and dialogs share: the focus return.

import { useRef } from "react";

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
