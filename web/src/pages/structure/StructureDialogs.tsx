// The project's linking thresholds and the export of the current pages view: two modal dialogs
// that trap focus, close on Escape or a press outside (not while an export runs) and give focus
// back to the button that opened them.

import * as DialogPrimitive from "@radix-ui/react-dialog";
import { Check, X } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../components/Button";
import { LabeledCheckbox } from "../../components/Checkbox";
import { TextField } from "../../components/TextField";
import { cn } from "../../components/cn";
import { Hint } from "../../components/Hint";
import { fillSlots } from "../../i18n/dictionaries";
import { useI18n } from "../../i18n/I18nProvider";
import { formatInteger } from "../../lib/format";
import { useFocusReturn } from "./parts";
import {
  ALL_EXPORT_COLUMNS,
  BASIC_EXPORT_COLUMNS,
  EXPORT_COLUMNS,
  EXPORT_FORMATS,
  thresholdInput,
  toggleExportColumn,
  type ExportFormat,
  type LinkingThresholds,
} from "./structureState";

function Modal({
  open,
  onClose,
  locked = false,
  testId,
  children,
}: {
  open: boolean;
  onClose: () => void;
  locked?: boolean;
  testId: string;
  children: ReactNode;
}) {
  const returnFocus = useFocusReturn(open);
  return (
    <DialogPrimitive.Root open={open} onOpenChange={(next) => !next && !locked && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-slate-950/50" />
        <DialogPrimitive.Content
          data-testid={testId}
          onCloseAutoFocus={returnFocus}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[90vh] w-[min(640px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl bg-panel shadow-2xl outline-none"
        >
          {children}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export interface ThresholdsDialogProps {
  open: boolean;
  draft: LinkingThresholds;
  saving: boolean;
  onDraft: (draft: LinkingThresholds) => void;
  onSave: () => void;
  onClose: () => void;
}

export function ThresholdsDialog({ open, draft, saving, onDraft, onSave, onClose }: ThresholdsDialogProps) {
  const { t } = useI18n();
  const field = (name: keyof LinkingThresholds, label: string, hint: string) => (
    <div className="flex flex-col gap-1">
      <span className="flex items-center gap-1 text-sm font-medium text-slate-700">
        {t(label)} <Hint text={t(hint)} />
      </span>
      <TextField
        label={t(label) ?? ""}
        hideLabel
        type="number"
        min={1}
        value={String(draft[name])}
        onChange={(event) => onDraft({ ...draft, [name]: thresholdInput(event.target.value) })}
      />
    </div>
  );
  return (
    <Modal open={open} onClose={onClose} testId="thresholds-dialog">
      <header className="flex items-start gap-3 border-b border-slate-100 p-5">
        <div className="min-w-0 flex-1">
          <DialogPrimitive.Title className="text-base font-semibold text-slate-900">{t("structureLinking.settingsTitle")}</DialogPrimitive.Title>
          <DialogPrimitive.Description className="text-sm text-slate-500">{t("structureLinking.settingsHint")}</DialogPrimitive.Description>
        </div>
        <DialogPrimitive.Close asChild>
          <Button variant="ghost" size="icon" aria-label={t("structureLinking.close")}>
            <X aria-hidden="true" className="h-4 w-4" />
          </Button>
        </DialogPrimitive.Close>
      </header>
      <form
        className="flex flex-col gap-4 p-5"
        onSubmit={(event) => {
          event.preventDefault();
          onSave();
        }}
      >
        {field("minContextualDonors", "structureLinking.minDonors", "structureLinking.minContextualDonorsHint")}
        {field("maxRecommendedDepth", "structureLinking.maxDepth", "structureLinking.maxRecommendedDepthHint")}
        <footer className="flex justify-end gap-2 pt-2">
          <Button variant="outline" onClick={onClose}>
            {t("structureLinking.cancel")}
          </Button>
          <Button disabled={saving} onClick={onSave}>
            {t("structureLinking.save")}
          </Button>
        </footer>
      </form>
    </Modal>
  );
}

export interface ExportDialogProps {
  open: boolean;
  total: number;
  format: ExportFormat;
  columns: string[];
  exporting: boolean;
  onFormat: (format: ExportFormat) => void;
  onColumns: (columns: string[]) => void;
  onExport: () => void;
  onClose: () => void;
}

export function ExportDialog(props: ExportDialogProps) {
  const { t } = useI18n();
  const { format, columns, exporting } = props;
  return (
    <Modal open={props.open} onClose={props.onClose} locked={exporting} testId="export-dialog">
      <header className="flex items-start gap-3 border-b border-slate-100 p-5">
        <div className="min-w-0 flex-1">
          <DialogPrimitive.Title className="text-base font-semibold text-slate-900">{t("structureLinking.exportTitle")}</DialogPrimitive.Title>
          <DialogPrimitive.Description className="text-sm text-slate-500">
            {fillSlots(t("structureLinking.exportDescription"), { count: formatInteger(props.total) })}
          </DialogPrimitive.Description>
        </div>
        <Button variant="ghost" size="icon" aria-label={t("structureLinking.closeExport")} disabled={exporting} onClick={props.onClose}>
          <X aria-hidden="true" className="h-4 w-4" />
        </Button>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-5 overflow-y-auto p-5">
        <section className="flex flex-col gap-2">
          <h3 className="text-sm font-semibold text-slate-900">{t("structureLinking.format")}</h3>
          <div className="flex gap-2">
            {EXPORT_FORMATS.map((option) => (
              <Button
                key={option}
                variant="outline"
                aria-pressed={option === format}
                className={cn(option === format && "border-cyan-600 bg-cyan-50 text-cyan-800")}
                onClick={() => props.onFormat(option)}
              >
                {option === format && <Check aria-hidden="true" className="h-4 w-4" />}
                {option.toUpperCase()}
              </Button>
            ))}
          </div>
        </section>
        <section className="flex flex-col gap-2">
          <div className="flex flex-wrap items-center gap-2">
            <h3 className="text-sm font-semibold text-slate-900">{t("structureLinking.columns")}</h3>
            <span className="text-xs text-slate-500" data-testid="export-selected">
              {t("structureLinking.selectedCount")} {columns.length}
            </span>
            <span className="ml-auto flex gap-2">
              <Button variant="outline" className="h-8 text-xs" onClick={() => props.onColumns([...ALL_EXPORT_COLUMNS])}>
                {t("structureLinking.all")}
              </Button>
              <Button variant="outline" className="h-8 text-xs" onClick={() => props.onColumns([...BASIC_EXPORT_COLUMNS])}>
                {t("structureLinking.basic")}
              </Button>
            </span>
          </div>
          <div className="grid grid-cols-2 gap-2">
            {EXPORT_COLUMNS.map(([column, label]) => (
              <LabeledCheckbox
                key={column}
                compact
                label={t(label) ?? column}
                checked={columns.includes(column)}
                onCheckedChange={(checked) => props.onColumns(toggleExportColumn(columns, column, checked))}
              />
            ))}
          </div>
        </section>
      </div>
      <footer className="flex flex-wrap items-center justify-between gap-3 border-t border-slate-100 p-5">
        <p className="text-xs text-slate-500">{t("structureLinking.exportLanguageHint")}</p>
        <div className="flex gap-2">
          <Button variant="outline" disabled={exporting} onClick={props.onClose}>
            {t("structureLinking.cancel")}
          </Button>
          <Button disabled={exporting || props.total === 0} onClick={props.onExport}>
            {exporting ? t("structureLinking.exporting") : `${t("structureLinking.export")} ${format.toUpperCase()}`}
          </Button>
        </div>
      </footer>
    </Modal>
  );
}
