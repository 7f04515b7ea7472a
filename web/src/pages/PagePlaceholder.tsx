import { useI18n } from "../i18n/I18nProvider";

/** The frame of a page whose content is not built yet: its heading and description. */
export function PagePlaceholder({ titleKey, descriptionKey }: { titleKey: string; descriptionKey?: string }) {
  const { t } = useI18n();
  return (
    <section className="rounded-2xl bg-linear-to-r from-heroStart via-heroProject to-heroEnd p-6 text-white shadow-sm">
      <h1 className="text-2xl font-semibold">{t(titleKey)}</h1>
      {descriptionKey && <p className="mt-2 max-w-2xl text-sm text-white/75">{t(descriptionKey)}</p>}
    </section>
  );
}
