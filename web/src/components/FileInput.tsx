import { useId, useRef, type ChangeEvent } from "react";
import { Upload, X } from "lucide-react";
import { Button } from "./Button";
import { Tooltip } from "./Tooltip";

export interface FileInputProps {
  label: string;
  chooseLabel: string;
  emptyLabel: string;
  accept?: string;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  previewUrl?: string;
  selectedLabel?: string;
  removeLabel?: string;
  onRemove?: () => void;
}

export function FileInput(props: FileInputProps) {
  const { label, chooseLabel, emptyLabel, accept, onChange, previewUrl, selectedLabel, removeLabel, onRemove } = props;
  const input = useRef<HTMLInputElement>(null);
  const id = useId();
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-sm font-medium text-slate-700">{label}</span>
      <div className="flex items-center gap-3">
        <input
          ref={input}
          id={id}
          type="file"
          accept={accept}
          aria-label={label}
          tabIndex={-1}
          className="hidden"
          onChange={(event) => {
            onChange(event);
            // Cleared so that choosing the same file again is reported again.
            event.target.value = "";
          }}
        />
        <Button variant="outline" onClick={() => input.current?.click()}>
          <Upload aria-hidden="true" className="h-4 w-4" />
          {chooseLabel}
        </Button>
        {previewUrl ? (
          <img src={previewUrl} alt={selectedLabel ?? ""} className="h-9 w-20 object-contain" />
        ) : (
          <span className="text-sm text-slate-500">{emptyLabel}</span>
        )}
        {previewUrl && onRemove && (
          <Tooltip content={removeLabel}>
            <Button variant="ghost" size="icon" aria-label={removeLabel} onClick={onRemove}>
              <X aria-hidden="true" className="h-4 w-4" />
            </Button>
          </Tooltip>
        )}
      </div>
    </div>
  );
}
