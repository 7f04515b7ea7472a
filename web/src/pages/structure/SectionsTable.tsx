// The Sections tab: the linking health of every section the tree shows, in tree order.

import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { TONE_TEXT } from "../../components/tones";
import { fillSlots } from "../../i18n/dictionaries";
import { useI18n } from "../../i18n/I18nProvider";
import { formatInteger } from "../../lib/format";
import { ReadableUrl } from "../../components/ReadableUrl";
import { ROOT_KEY, deltaText, healthTone, type Row, type StructureNode } from "./structureState";

const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

const HEADINGS = [
  "structureLinking.section",
  "structureLinking.health",
  "structureLinking.eligible",
  "structureLinking.medianDonors",
  "structureLinking.weak",
  "structureLinking.orphans",
  "structureLinking.deep",
  "structureLinking.badTargets",
  "structureLinking.importantPages",
];

export interface SectionsTableProps {
  sections: StructureNode[];
  metrics: Readonly<Record<string, Row>>;
  selectedKey: string;
  onOpenPages: (nodeKey: string) => void;
}

export function SectionsTable({ sections, metrics, selectedKey, onOpenPages }: SectionsTableProps) {
  const { t } = useI18n();
  return (
    <div className="overflow-x-auto">
      {/* No minimum width: the figures' headings wrap, so the table fits the panel at 1024 px. */}
      <table className="w-full text-left text-sm" data-testid="sections-table">
        <thead className="border-b border-slate-100 text-xs text-slate-500">
          <tr>
            {HEADINGS.map((key) => (
              <th key={key} scope="col" className="px-1.5 py-2 align-bottom text-[11px] leading-tight font-medium">
                {t(key)}
              </th>
            ))}
            <th scope="col" className="px-1.5 py-2">
              <span className="sr-only">{t("structureLinking.pages")}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {sections.map((node) => {
            const health = metrics[node.nodeKey];
            const cell = (value: unknown, tone?: string) => (
              <td className={cn("px-1.5 py-2 tabular-nums", health && tone)}>{health ? formatInteger(number(value)) : "—"}</td>
            );
            const score = number(health?.healthScore);
            const delta = deltaText(health ? number(health.healthDelta) : null);
            return (
              <tr
                key={node.nodeKey}
                data-section-key={node.nodeKey}
                aria-selected={node.nodeKey === selectedKey}
                className={cn("border-b border-slate-50", node.nodeKey === selectedKey && "bg-cyan-50")}
              >
                <td className="max-w-[320px] px-1.5 py-2 [overflow-wrap:anywhere]">
                  <span className="block font-semibold break-all text-slate-900" title={node.nodeKey === ROOT_KEY ? undefined : node.nodeKey}>
                    {node.nodeKey === ROOT_KEY ? t("structureLinking.wholeSite") : <ReadableUrl url={node.nodeKey} />}
                  </span>
                  {health && (
                    <span className="block text-xs text-slate-500">
                      {t("structureLinking.adaptiveThreshold")} {formatInteger(number(health.adaptiveWeakThreshold))}
                    </span>
                  )}
                </td>
                <td className="px-1.5 py-2 tabular-nums">
                  {health ? (
                    <>
                      <span className={cn("font-semibold", TONE_TEXT[healthTone(score)])}>{formatInteger(score)}</span>
                      {delta && <span className={cn("ml-1.5 text-xs font-semibold", TONE_TEXT[delta.tone])}>{delta.text}</span>}
                    </>
                  ) : (
                    "—"
                  )}
                </td>
                <td className="px-1.5 py-2 tabular-nums">
                  {health ? formatInteger(number(health.eligiblePages)) : "—"}
                  {/* The section's unread pages are not among its counted pages: their links are unknown. */}
                  {health && number(health.unreadPages) > 0 && (
                    <span className="block text-xs text-amber-700" data-testid="section-unread">
                      {fillSlots(t("structureLinking.sectionUnread"), { count: formatInteger(number(health.unreadPages)) })}
                    </span>
                  )}
                </td>
                <td className="px-1.5 py-2 tabular-nums">{health ? String(number(health.medianContextualDonors)) : "—"}</td>
                {cell(health?.weakPages, "text-amber-600")}
                <td className={cn("px-1.5 py-2 tabular-nums", health && "text-red-600")}>
                  {health ? formatInteger(number(health.orphanPages)) : "—"}
                  {/* Pages no read page links to while some were not read: not orphans, their linkers unknown. */}
                  {health && number(health.unknownLinkerPages) > 0 && (
                    <span className="block text-xs text-amber-700" data-testid="section-unknown-linkers">
                      {fillSlots(t("structureLinking.sectionUnknownLinkers"), { count: formatInteger(number(health.unknownLinkerPages)) })}
                    </span>
                  )}
                </td>
                {cell(health?.deepPages)}
                {cell(health?.unhealthyTargetLinks)}
                <td className="px-1.5 py-2 tabular-nums">
                  {health ? `${formatInteger(number(health.importantPages))} / ${formatInteger(number(health.keyPages))}` : "—"}
                </td>
                <td className="px-1 py-2 text-right">
                  <Button variant="outline" className="h-8 px-2 text-xs" onClick={() => onOpenPages(node.nodeKey)}>
                    {t("structureLinking.pages")}
                  </Button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
