// Short notices at the top right: at most three at a time, each closing after 4 seconds.

import { CircleCheck, Info, LoaderCircle, OctagonX, TriangleAlert } from "lucide-react";
import { Toaster, toast } from "sonner";

export { toast };

export function ToastArea() {
  return (
    <Toaster
      position="top-right"
      offset={24}
      visibleToasts={3}
      duration={4000}
      closeButton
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
