// Shown over the whole workspace while the loopback host refuses this page's session: the page
// carries no session cookie of the running program, so no command of it is answered. It says what
// happened and what to do; it goes away by itself once a call is answered again (the user opened
// the printed address in another tab of this browser).

import * as DialogPrimitive from "@radix-ui/react-dialog";
import { KeyRound } from "lucide-react";
import { useSyncExternalStore } from "react";
import { isSessionRefused, onSessionRefusedChange } from "../bridge/invoke";
import { fillSlots } from "../i18n/dictionaries";
import { useI18n } from "../i18n/I18nProvider";

export function SessionRefusedNotice() {
  const { t } = useI18n();
  const refused = useSyncExternalStore(onSessionRefusedChange, isSessionRefused);
  return (
    <DialogPrimitive.Root open={refused}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-slate-950/60 backdrop-blur-sm" />
        <DialogPrimitive.Content
          role="alertdialog"
          data-testid="session-refused"
          className="fixed top-1/2 left-1/2 z-50 w-[520px] max-w-[calc(100vw-32px)] -translate-x-1/2 -translate-y-1/2 overflow-hidden rounded-2xl bg-panel shadow-2xl outline-none"
          // Nothing of the page works without the session: the notice cannot be put away.
          onEscapeKeyDown={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <div className="flex items-start gap-3 bg-linear-to-r from-heroStart to-heroEnd p-5 text-white">
            <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-red-600">
              <KeyRound aria-hidden="true" className="h-5 w-5" />
            </div>
            <DialogPrimitive.Title className="min-w-0 flex-1 text-base font-semibold">{t("workspace.sessionRefusedTitle")}</DialogPrimitive.Title>
          </div>
          <DialogPrimitive.Description asChild>
            <div className="flex flex-col gap-3 p-5 text-sm text-slate-700">
              <p>{t("workspace.sessionRefusedText")}</p>
              <p className="font-medium text-slate-900">
                {fillSlots(t("workspace.sessionRefusedAction"), { address: window.location.origin })}
              </p>
            </div>
          </DialogPrimitive.Description>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
