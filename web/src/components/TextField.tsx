import { forwardRef, useId, type InputHTMLAttributes, type ReactNode } from "react";
import { cn } from "./cn";

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: string;
  hideLabel?: boolean;
  leading?: ReactNode;
  description?: string;
  error?: string;
  inputClassName?: string;
}

export const TextField = forwardRef<HTMLInputElement, TextFieldProps>(function TextField(
  { label, hideLabel = false, leading, description, error, className, inputClassName, id, ...rest },
  ref,
) {
  const generated = useId();
  const inputId = id ?? generated;
  const helpId = `${inputId}-help`;
  const help = error || description;
  return (
    <div className={cn("flex flex-col gap-1.5", className)}>
      <label htmlFor={inputId} className={cn("text-sm font-medium text-slate-700", hideLabel && "sr-only")}>
        {label}
      </label>
      <div className="relative">
        {leading && <span className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-slate-400">{leading}</span>}
        <input
          ref={ref}
          id={inputId}
          aria-invalid={error ? true : undefined}
          aria-describedby={help ? helpId : undefined}
          className={
            inputClassName ??
            cn(
              "h-9 w-full rounded-lg border bg-panel px-3 text-sm text-slate-900 outline-none focus:ring-2 focus:ring-cyan-500",
              leading ? "pl-9" : null,
              error ? "border-red-500" : "border-slate-200",
            )
          }
          {...rest}
        />
      </div>
      {help && (
        <p id={helpId} className={cn("text-xs", error ? "text-red-600" : "text-slate-500")}>
          {help}
        </p>
      )}
    </div>
  );
});
