// A small floating menu anchored to its button: below the button when there is room (or at
// least as much as above), else above; right-aligned with the button and kept 8 px inside the
// window. The first enabled item takes the focus; Up and Down move between enabled items and
// wrap, Home and End go to the ends; Escape closes and gives the focus back to the button; Tab
// or a press outside the menu and its button closes it (presses inside an open dialog do not).

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { cn } from "./cn";

export interface ActionMenuItem {
  id: string;
  label: string;
  icon?: ReactNode;
  disabled?: boolean;
  destructive?: boolean;
  onSelect: () => void;
}

export interface ActionMenuProps {
  anchor: RefObject<HTMLElement | null>;
  items: ActionMenuItem[];
  label: string;
  onClose: (restoreFocus: boolean) => void;
}

const MARGIN = 8;

interface Placement {
  top?: number;
  bottom?: number;
  right: number;
  maxHeight: number;
}

function place(anchor: HTMLElement, menuHeight: number): Placement {
  const rect = anchor.getBoundingClientRect();
  const below = window.innerHeight - rect.bottom - MARGIN;
  const above = rect.top - MARGIN;
  const right = Math.max(MARGIN, window.innerWidth - rect.right);
  if (below >= menuHeight || below >= above) return { top: rect.bottom + 4, right, maxHeight: Math.max(0, below - 4) };
  return { bottom: window.innerHeight - rect.top + 4, right, maxHeight: Math.max(0, above - 4) };
}

export function ActionMenu({ anchor, items, label, onClose }: ActionMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<Placement | null>(null);

  const reposition = useCallback(() => {
    if (anchor.current) setPlacement(place(anchor.current, menu.current?.scrollHeight ?? 0));
  }, [anchor]);

  useLayoutEffect(() => {
    reposition();
  }, [reposition]);

  useEffect(() => {
    window.addEventListener("resize", reposition);
    window.addEventListener("scroll", reposition, true);
    return () => {
      window.removeEventListener("resize", reposition);
      window.removeEventListener("scroll", reposition, true);
    };
  }, [reposition]);

  const enabledButtons = () =>
    Array.from(menu.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not([disabled])') ?? []);

  // Once the menu is placed and visible (a hidden element cannot take the focus).
  const focused = useRef(false);
  useEffect(() => {
    if (placement === null || focused.current) return;
    focused.current = true;
    enabledButtons()[0]?.focus();
  }, [placement]);

  useEffect(() => {
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (!target) return;
      if (menu.current?.contains(target) || anchor.current?.contains(target)) return;
      if (target instanceof Element && target.closest('[role="dialog"], [role="alertdialog"]')) return;
      onClose(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
  }, [anchor, onClose]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const buttons = enabledButtons();
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    let next: HTMLButtonElement | undefined;
    switch (event.key) {
      case "ArrowDown":
        next = buttons[(at + 1) % buttons.length];
        break;
      case "ArrowUp":
        next = buttons[(at - 1 + buttons.length) % buttons.length];
        break;
      case "Home":
        next = buttons[0];
        break;
      case "End":
        next = buttons[buttons.length - 1];
        break;
      case "Escape":
        event.preventDefault();
        onClose(true);
        return;
      case "Tab":
        onClose(false);
        return;
      default:
        return;
    }
    event.preventDefault();
    next?.focus();
  };

  return createPortal(
    <div
      ref={menu}
      role="menu"
      aria-label={label}
      onKeyDown={onKeyDown}
      className="fixed z-40 min-w-[220px] overflow-y-auto rounded-lg border border-slate-200 bg-panel p-1 shadow-lg"
      style={{
        top: placement?.top,
        bottom: placement?.bottom,
        right: placement?.right ?? MARGIN,
        maxHeight: placement?.maxHeight,
        visibility: placement ? "visible" : "hidden",
      }}
    >
      {items.map((item) => (
        <button
          key={item.id}
          type="button"
          role="menuitem"
          data-item={item.id}
          disabled={item.disabled}
          tabIndex={-1}
          onClick={item.onSelect}
          className={cn(
            "flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm outline-none",
            "focus:bg-slate-100 hover:bg-slate-100 disabled:cursor-default disabled:opacity-50 disabled:hover:bg-transparent",
            item.destructive ? "text-red-600" : "text-slate-700",
          )}
        >
          {item.icon}
          {item.label}
        </button>
      ))}
    </div>,
    document.body,
  );
}
