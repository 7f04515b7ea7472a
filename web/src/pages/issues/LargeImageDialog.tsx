// The preview of a large image. The window's policy admits data: images only, so a crawled
// address is never requested: it shows as a placeholder with the address and an open button.

import * as DialogPrimitive from "@radix-ui/react-dialog";
import { ExternalLink, ImageOff, X } from "lucide-react";
import { Button } from "../../components/Button";
import { openAddress } from "../../components/UrlDetailsOverlay";
import { isDataImage } from "../../components/urlDetailsGroups";
import { cleanText, evidenceSize, sourceLine, type IssueLanguage, type IssueRecord } from "../../lib/issueDisplay";
import { ReadableUrl } from "../../components/ReadableUrl";

export function LargeImageDialog({ issue, language, onClose }: { issue: IssueRecord; language: IssueLanguage; onClose: () => void }) {
  const pick = (en: string, ru: string) => (language === "ru" ? ru : en);
  const evidence = issue.evidence ?? {};
  const url = cleanText(evidence.resourceUrl);
  const size = evidenceSize(evidence, "resourceSize", language);
  const line = sourceLine(evidence);
  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-slate-950/70" />
        <DialogPrimitive.Content
          data-testid="large-image-dialog"
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-50 w-[min(920px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 rounded-2xl bg-panel p-4 shadow-2xl"
        >
          <div className="flex items-start justify-between gap-3">
            <div className="min-w-0">
              <DialogPrimitive.Title className="text-base font-semibold text-slate-900">{pick("Large image", "Тяжелое изображение")}</DialogPrimitive.Title>
              <p className="truncate text-xs text-slate-500" title={url}>
                <ReadableUrl url={url} />
              </p>
            </div>
            <DialogPrimitive.Close asChild>
              <Button variant="outline" size="icon" aria-label={pick("Close preview", "Закрыть превью")} title={pick("Close preview", "Закрыть превью")}>
                <X aria-hidden="true" className="h-4 w-4" />
              </Button>
            </DialogPrimitive.Close>
          </div>
          <div className="mt-3 flex min-h-40 items-center justify-center rounded-lg bg-slate-900">
            {isDataImage(url) ? (
              <img src={url} alt={pick("Large image preview", "Превью тяжелого изображения")} className="max-h-[68vh] max-w-full object-contain" />
            ) : (
              <div className="flex flex-col items-center gap-2 p-6 text-center" data-image-placeholder>
                <ImageOff aria-hidden="true" className="h-8 w-8 text-slate-400" />
                <span className="text-xs break-all text-slate-300" title={url}>
                  <ReadableUrl url={url} />
                </span>
                <Button variant="outline" onClick={() => void openAddress(url)}>
                  <ExternalLink aria-hidden="true" className="h-4 w-4" />
                  {pick("Open", "Открыть")}
                </Button>
              </div>
            )}
          </div>
          <div className="mt-3 flex flex-wrap gap-2 text-xs">
            {size && <span className="rounded-full bg-slate-100 px-2 py-1">{`${pick("Size", "Размер")}: ${size}`}</span>}
            {line !== null && <span className="rounded-full bg-slate-100 px-2 py-1">{`${pick("HTML line", "Строка HTML")}: ${line}`}</span>}
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
