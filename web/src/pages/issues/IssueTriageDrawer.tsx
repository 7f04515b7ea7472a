// The triage drawer of the selected issue: why it matters and what to fix, its diagnostics, the
// triage status buttons and the audit note, the task draft, the URL fields of its details and the
// redirect chain. A modal panel against the right edge: focus stays inside, Escape or a click on
// the dimmed page closes it and the focus goes back. Toasts stand to its left while it is open.

import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { Skeleton } from "../../components/Skeleton";
import { UrlBothForms } from "../../components/UrlBothForms";
import { cn } from "../../components/cn";
import { severityLabel, severityTone, type Translate } from "../../lib/auditFormat";
import { formatInteger } from "../../lib/format";
import { ReadableUrl } from "../../components/ReadableUrl";
import {
  HIDDEN_URL_FIELDS,
  TRIAGE_STATUSES,
  diagnostics,
  issueExplanation,
  issueLabel,
  pageTemplateLabel,
  priority,
  taskDraft,
  triageStatus,
  urlFieldText,
  type IssueFamily,
  type IssueLanguage,
  type IssueRecord,
} from "../../lib/issueDisplay";
import { keepOpenOnToast, useToastsBeside } from "../../shell/toast";

export const NOTE_LIMIT = 2000;
export const DRAWER_WIDTH_PX = 460;

export interface RedirectHop {
  hopIndex: number;
  hopUrl: string;
  statusCode?: number | null;
  location?: string | null;
  finalUrl?: string | null;
  isLoop?: boolean;
}

export interface IssueDetails {
  issue: IssueRecord;
  urlFields?: { label: string; value: string }[];
  redirectChain?: RedirectHop[];
}

export interface IssueTriageDrawerProps {
  open: boolean;
  issue: IssueRecord | null;
  details: IssueDetails | null;
  detailsLoading: boolean;
  family: IssueFamily;
  language: IssueLanguage;
  t: Translate;
  /** Rows are ticked in the table: the drawer's controls wait. */
  locked: boolean;
  /** Said above the body when a status change took the previous issue off the list. */
  notice?: string | null;
  note: string;
  onNoteChange: (note: string) => void;
  onSaveNote: () => void;
  onStatus: (status: string) => void;
  onClose: () => void;
  /** Where the focus goes when the drawer closes; null leaves it where the dialog puts it back. */
  returnFocus?: () => HTMLElement | null;
}

const pick = (language: IssueLanguage, en: string, ru: string) => (language === "ru" ? ru : en);

function Block({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
  return (
    <section className="flex flex-col gap-1 rounded-lg border border-slate-200 p-3" data-testid={testId}>
      <h3 className="text-xs font-semibold tracking-wide text-slate-500 uppercase">{title}</h3>
      <div className="text-sm break-words text-slate-800">{children}</div>
    </section>
  );
}

export function IssueTriageDrawer(props: IssueTriageDrawerProps) {
  const { issue, details, t, language, family, locked } = props;
  useToastsBeside(props.open, DRAWER_WIDTH_PX);
  return (
    <DialogPrimitive.Root open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-slate-950/40" />
        <DialogPrimitive.Content
          data-testid="issue-triage-drawer"
          aria-describedby={undefined}
          onInteractOutside={keepOpenOnToast}
          onCloseAutoFocus={(event) => {
            const target = props.returnFocus?.() ?? null;
            if (!target) return;
            event.preventDefault();
            target.focus();
          }}
          style={{ width: DRAWER_WIDTH_PX }}
          className="fixed top-0 right-0 z-40 flex h-full max-w-full flex-col bg-panel shadow-2xl"
        >
          <header className="flex items-start justify-between gap-3 border-b border-slate-200 p-4">
            <div className="min-w-0">
              <DialogPrimitive.Title className="text-base font-semibold text-slate-900">{t("issuesPage.triageDrawerTitle")}</DialogPrimitive.Title>
              <p className="truncate text-xs text-slate-500">{issue ? issueLabel(issue, t) : t("issuesPage.selectIssue")}</p>
            </div>
            <DialogPrimitive.Close asChild>
              <Button variant="outline" size="icon" aria-label={t("issuesPage.closeTriageDrawer")} title={t("issuesPage.closeTriageDrawer")}>
                <X aria-hidden="true" className="h-4 w-4" />
              </Button>
            </DialogPrimitive.Close>
          </header>
          <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4">
            {props.notice && (
              <p role="status" data-testid="issue-moved-notice" className="rounded-lg border border-amber-200 bg-amber-50 p-3 text-sm text-amber-900">
                {props.notice}
              </p>
            )}
            {!issue ? (
              <p className="text-sm text-slate-500">{t("issuesPage.selectIssue")}</p>
            ) : (
              drawerBody(issue)
            )}
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );

  // A plain function, not a component: the note field keeps its focus across renders.
  function drawerBody(current: IssueRecord) {
    const explanation = issueExplanation(current.issueType, language, t);
    const value = priority(current.priorityLabel, t);
    const entries = diagnostics(current, family, language);
    const fields = (details?.urlFields ?? []).filter((field) => !HIDDEN_URL_FIELDS.has(field.label));
    const chain = details?.redirectChain ?? [];
    return (
      <>
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-sm font-semibold text-slate-900">{issueLabel(current, t)}</span>
          <Badge tone={value.tone}>{value.label}</Badge>
          <Badge tone={severityTone(current.severity)}>{severityLabel(current.severity, t)}</Badge>
        </div>
        <div className="grid grid-cols-3 gap-2">
          {(
            [
              [t("issuesPage.priorityScore"), formatInteger(current.priorityScore ?? 0)],
              [t("issuesPage.businessImpact"), formatInteger(current.businessImpact ?? 0)],
              [t("issuesPage.pageTemplate"), pageTemplateLabel(current.pageTemplate, t)],
            ] as const
          ).map(([label, figure]) => (
            <div key={label} className="rounded-lg bg-slate-50 p-2">
              <div className="text-xs text-slate-500">{label}</div>
              <div className="truncate text-sm font-semibold text-slate-900">{figure}</div>
            </div>
          ))}
        </div>
        {entries.length > 0 && (
          <Block title={pick(language, "Diagnostics", "Диагностика")} testId="issue-diagnostics">
            <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
              {entries.map((entry) => (
                <div key={entry.member} className="contents">
                  <dt className="text-slate-500">{entry.label}</dt>
                  <dd className="break-all text-slate-800">{entry.value}</dd>
                </div>
              ))}
            </dl>
          </Block>
        )}
        <section className="flex flex-col gap-2">
          <h3 className="text-xs font-semibold text-slate-700">{t("issuesPage.triageStatus")}</h3>
          <div className="grid grid-cols-2 gap-2">
            {TRIAGE_STATUSES.map((status) => (
              <Button
                key={status}
                data-status={status}
                variant={current.issueStatus === status ? "primary" : "outline"}
                disabled={locked}
                onClick={() => props.onStatus(status)}
              >
                {triageStatus(status, t).label}
              </Button>
            ))}
          </div>
        </section>
        <section className="flex flex-col gap-2">
          <label htmlFor="issue-audit-note" className="text-xs font-semibold text-slate-700">
            {t("issuesPage.auditNote")}
          </label>
          <textarea
            id="issue-audit-note"
            value={props.note}
            maxLength={NOTE_LIMIT}
            disabled={locked}
            placeholder={t("issuesPage.auditNotePlaceholder")}
            onChange={(event) => props.onNoteChange(event.target.value.slice(0, NOTE_LIMIT))}
            className="min-h-24 rounded-lg border border-slate-200 bg-panel p-2 text-sm outline-none focus:ring-2 focus:ring-cyan-500 disabled:opacity-60"
          />
          <div className="flex items-center justify-between">
            <span data-testid="note-counter" className="text-xs text-slate-500 tabular-nums">
              {props.note.length}/{NOTE_LIMIT}
            </span>
            <Button variant="secondary" disabled={locked} onClick={props.onSaveNote}>
              {t("issuesPage.saveNote")}
            </Button>
          </div>
        </section>
        <Block title={pick(language, "Why it matters", "Почему это важно")}>{explanation.description}</Block>
        <Block title={pick(language, "What to fix", "Что исправить")}>{explanation.recommendation}</Block>
        <Block title={pick(language, "Task draft", "Черновик ТЗ")} testId="issue-task-draft">
          {taskDraft(current, language, t)}
        </Block>
        <Block title={t("table.url") ?? "URL"}>
          {current.normalizedUrl || current.url ? <UrlBothForms url={current.normalizedUrl || current.url || ""} storedClassName="text-slate-500" /> : "—"}
        </Block>
        {props.detailsLoading && (
          <>
            <Skeleton className="h-14 w-full" />
            <Skeleton className="h-14 w-full" />
          </>
        )}
        {fields.map((field, index) => {
          const shown = urlFieldText(field, language);
          return (
            <Block key={`${field.label}-${index}`} title={shown.label} testId="issue-url-field">
              {shown.value}
            </Block>
          );
        })}
        {chain.length > 0 && (
          <Block title="Redirect chain" testId="issue-redirect-chain">
            <ol className="flex flex-col gap-2">
              {chain.slice(0, 8).map((hop) => (
                <li key={hop.hopIndex} data-hop={hop.hopIndex} className={cn("flex flex-col text-xs")}>
                  <span className="font-semibold text-slate-700">
                    #{hop.hopIndex} {hop.statusCode ?? "ERR"}
                  </span>
                  <span className="break-all text-slate-800" title={hop.hopUrl}>
                    <ReadableUrl url={hop.hopUrl} />
                  </span>
                  <span className="break-all text-slate-500" title={hop.location || hop.finalUrl || undefined}>
                    {hop.location || hop.finalUrl ? <ReadableUrl url={hop.location || hop.finalUrl || ""} /> : hop.isLoop ? "loop" : ""}
                  </span>
                </li>
              ))}
            </ol>
          </Block>
        )}
      </>
    );
  }
}

