import { TextField } from "./TextField";

/** A colour picker beside the current value written in upper case. */
export function ColorInput({ label, value, onChange }: { label: string; value: string; onChange: (color: string) => void }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-sm font-medium text-slate-700">{label}</span>
      <div className="flex items-center gap-3 rounded-lg border border-slate-200 bg-panel px-2 py-1.5">
        <TextField
          label={label}
          hideLabel
          type="color"
          value={value}
          onChange={(event) => onChange(event.target.value)}
          inputClassName="h-7 w-10 cursor-pointer rounded border-0 bg-transparent p-0"
        />
        <span data-color-value className="font-mono text-sm text-slate-600 uppercase">{value.toUpperCase()}</span>
      </div>
    </div>
  );
}
