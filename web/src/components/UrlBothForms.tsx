// One URL in full where its details are read: as people read it, and below it the stored form
// (percent-encoded, punycode host) when the two differ, labelled in the interface language.

import { useI18n } from "../i18n/I18nProvider";
import { readableUrl } from "../lib/readableUrl";
import { ReadableUrl } from "./ReadableUrl";
import { cn } from "./cn";

export function UrlBothForms({ url, className, storedClassName }: { url: string; className?: string; storedClassName?: string }) {
  const { t } = useI18n();
  const shown = readableUrl(url);
  return (
    <>
      <span className={cn("block break-all", className)} title={url} data-url-shown="">
        <ReadableUrl url={url} />
      </span>
      {shown !== url && (
        <span className={cn("mt-1 block text-xs break-all", storedClassName)} data-url-stored="">
          {t("urlDetails.storedAddress")}: {url}
        </span>
      )}
    </>
  );
}
