// The pages of the latest scan that could not be read, counted by reason, with a way to list them
// in the URL explorer (all of them, or those of one reason). Nothing shows while every page of the
// scan was read.

import { ArrowRight, TriangleAlert } from "lucide-react";
import { fillSlots } from "../i18n/dictionaries";
import { useI18n } from "../i18n/I18nProvider";
import { formatInteger } from "../lib/format";
import { diagnosticLabel } from "../lib/projectOverview";
import { storeUrlsRouteIntent } from "../lib/routeIntent";
import { ANY_PARSE_SKIP_REASON, unreadPages, type ParseSkipFilter } from "../lib/unreadPages";
import { Button } from "./Button";

export interface UnreadPagesNoticeProps {
  /** The scan summary whose `unreadPages` are shown. */
  summary: unknown;
  /** The project the URL explorer is to show: the scan's own. */
  projectId: string | null;
  /** Moves to the URL explorer once the hand-over is stored. */
  onOpenUrls: () => void;
}

export function UnreadPagesNotice({ summary, projectId, onOpenUrls }: UnreadPagesNoticeProps) {
  const { t } = useI18n();
  const { entries, total } = unreadPages(summary);
  if (total === 0 || !projectId) return null;
  const open = (parseSkipReason: ParseSkipFilter) => {
    storeUrlsRouteIntent({ projectId, parseSkipReason });
    onOpenUrls();
  };
  return (
    <section data-testid="unread-pages" className="flex flex-col gap-3 rounded-xl border border-amber-300 bg-amber-50 p-4 text-amber-900">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="flex min-w-0 items-start gap-2">
          <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <div className="min-w-0">
            <h2 className="text-sm font-semibold" data-testid="unread-pages-title">
              {fillSlots(t("summary.unreadPagesTitle"), { count: formatInteger(total) })}
            </h2>
            <p className="text-xs text-amber-800">{t("summary.unreadPagesText")}</p>
          </div>
        </div>
        <Button variant="outline" onClick={() => open(ANY_PARSE_SKIP_REASON)} data-unread-reason={ANY_PARSE_SKIP_REASON}>
          {t("summary.unreadPagesShowAll")}
          <ArrowRight aria-hidden="true" className="h-4 w-4" />
        </Button>
      </div>
      <ul className="flex flex-col gap-1.5">
        {entries.map((entry) => (
          <li key={entry.reason} data-reason={entry.reason} className="flex flex-wrap items-center justify-between gap-2 rounded-lg bg-white/70 px-3 py-2 text-sm">
            <span className="min-w-0 flex-1 break-words">{diagnosticLabel(entry.reason, t)}</span>
            <span className="font-semibold tabular-nums" data-count="">
              {formatInteger(entry.count)}
            </span>
            <button
              type="button"
              data-unread-reason={entry.reason}
              onClick={() => open(entry.reason)}
              className="inline-flex items-center gap-1 text-xs font-medium text-cyan-800 hover:underline focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none"
            >
              {t("summary.unreadPagesShow")}
              <ArrowRight aria-hidden="true" className="h-3.5 w-3.5" />
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
