// Why opening an export file or showing it in its folder failed, said in a toast: the action
// leaves the page as it was, so the notice goes where the user is looking, in the interface
// language when the text is one the interface knows (the loopback host's refusals among them).

import { errorText } from "../../bridge/invoke";
import { toast } from "../../shell/toast";
import { translateReportDiagnostic } from "./reportRequest";

export function toastFileActionError(
  reason: unknown,
  t: (key: string) => string | undefined,
  coreText: (message: string) => string,
): void {
  toast.error(translateReportDiagnostic(coreText(errorText(reason)), t));
}
