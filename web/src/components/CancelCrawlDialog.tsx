import { useI18n } from "../i18n/I18nProvider";
import { ConfirmDialog } from "./ConfirmDialog";

/** The confirmation before a crawl is cancelled for good, shared by the list and the overview. */
export function CancelCrawlDialog(props: { open: boolean; onOpenChange: (open: boolean) => void; onConfirm: () => unknown }) {
  const { t } = useI18n();
  const tx = (key: string) => t(key) ?? "";
  return (
    <ConfirmDialog
      open={props.open}
      onOpenChange={props.onOpenChange}
      title={tx("crawlPage.cancelTitle")}
      description={tx("crawlPage.cancelDescription")}
      cancelLabel={tx("common.cancel")}
      confirmLabel={tx("common.cancelCrawl")}
      pendingLabel={tx("projectDetails.crawlStopping")}
      isDestructive
      onConfirm={props.onConfirm}
    />
  );
}
