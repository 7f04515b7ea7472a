// Mounts one page inside the language and active-project providers, in English unless told,
// over a recording fake bridge.

import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import type { Language } from "../i18n/dictionaries";
import { I18nProvider, LANGUAGE_STORAGE_KEY } from "../i18n/I18nProvider";
import { ActiveProjectProvider } from "../shell/ActiveProjectProvider";
import { installFakeBridge, type Handler } from "./fakeBridge";

export function mountPage(page: ReactElement, handlers: Record<string, Handler> = {}, language: Language = "en") {
  localStorage.setItem(LANGUAGE_STORAGE_KEY, language);
  const bridge = installFakeBridge({ list_projects: () => ({ items: [], total: 0, tags: [] }), ...handlers });
  const view = render(
    <I18nProvider>
      <ActiveProjectProvider>{page}</ActiveProjectProvider>
    </I18nProvider>,
  );
  return { ...bridge, view };
}
