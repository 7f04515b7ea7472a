import * as DialogPrimitive from "@radix-ui/react-dialog";
import { TriangleAlert, X } from "lucide-react";
import { useState, type ReactElement, type ReactNode } from "react";
import { errorText } from "../bridge/invoke";
import { Button } from "./Button";
import { cn } from "./cn";

export interface ConfirmDialogProps {
  title: string;
  description?: ReactNode;
  icon?: ReactNode;
  confirmLabel: string;
  cancelLabel: string;
  pendingLabel?: string;
  isDestructive?: boolean;
  onConfirm: () => unknown;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** Optional trigger element that opens the dialog. */
  children?: ReactElement;
}

/**
 * A modal confirmation. The action may fail: the dialog then stays open and shows the
 * failure text. While the action runs, every request to close is ignored.
 */
export function ConfirmDialog(props: ConfirmDialogProps) {
  const { title, description, confirmLabel, cancelLabel, pendingLabel, isDestructive = false, onConfirm } = props;
  const [ownOpen, setOwnOpen] = useState(false);
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const controlled = props.open !== undefined;
  const open = controlled ? props.open! : ownOpen;

  const setOpen = (next: boolean) => {
    if (!controlled) setOwnOpen(next);
    props.onOpenChange?.(next);
  };

  const requestOpenChange = (next: boolean) => {
    if (!next) {
      if (pending) return;
      setError(null);
    }
    setOpen(next);
  };

  const confirm = async () => {
    setPending(true);
    setError(null);
    try {
      await onConfirm();
      setPending(false);
      setOpen(false);
    } catch (reason) {
      setPending(false);
      setError(errorText(reason));
    }
  };

  return (
    <DialogPrimitive.Root open={open} onOpenChange={requestOpenChange}>
      {props.children && <DialogPrimitive.Trigger asChild>{props.children}</DialogPrimitive.Trigger>}
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-slate-950/60 backdrop-blur-sm" />
        <DialogPrimitive.Content
          className="fixed top-1/2 left-1/2 z-50 w-[440px] max-w-[calc(100vw-32px)] -translate-x-1/2 -translate-y-1/2 overflow-hidden rounded-2xl bg-panel shadow-2xl"
          onEscapeKeyDown={(event) => {
            if (pending) event.preventDefault();
          }}
          onPointerDownOutside={(event) => {
            if (pending) event.preventDefault();
          }}
          onInteractOutside={(event) => {
            if (pending) event.preventDefault();
          }}
        >
          <div className="flex items-start gap-3 bg-linear-to-r from-heroStart to-heroEnd p-5 text-white">
            <div
              className={cn(
                "flex h-10 w-10 shrink-0 items-center justify-center rounded-xl",
                isDestructive ? "bg-red-600" : "bg-cyan-700",
              )}
            >
              {props.icon ?? <TriangleAlert aria-hidden="true" className="h-5 w-5" />}
            </div>
            <div className="min-w-0 flex-1">
              <DialogPrimitive.Title className="text-base font-semibold">{title}</DialogPrimitive.Title>
              {description ? (
                <DialogPrimitive.Description className="mt-1 text-sm text-white/75">{description}</DialogPrimitive.Description>
              ) : (
                <DialogPrimitive.Description className="sr-only">{title}</DialogPrimitive.Description>
              )}
            </div>
            <DialogPrimitive.Close asChild>
              <Button variant="unstyled" disabled={pending} aria-label={cancelLabel} className="rounded-md p-1 text-white/70 hover:text-white">
                <X aria-hidden="true" className="h-4 w-4" />
              </Button>
            </DialogPrimitive.Close>
          </div>
          {error !== null && (
            <div role="alert" className="mx-5 mt-4 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
              {error}
            </div>
          )}
          <div className="flex justify-end gap-2 p-5">
            <Button variant="outline" disabled={pending} onClick={() => requestOpenChange(false)}>
              {cancelLabel}
            </Button>
            <Button variant={isDestructive ? "destructive" : "primary"} disabled={pending} onClick={confirm}>
              {pending ? (pendingLabel ?? confirmLabel) : confirmLabel}
            </Button>
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
