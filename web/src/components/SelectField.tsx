import * as SelectPrimitive from "@radix-ui/react-select";
import { Check, ChevronDown } from "lucide-react";
import { useId, useMemo, useState, type ReactNode } from "react";
import { cn } from "./cn";

export interface SelectOption {
  value: string;
  label: string;
  description?: string;
  meta?: string;
  disabled?: boolean;
}

export interface SelectFieldProps {
  label: string;
  hideLabel?: boolean;
  tooltip?: ReactNode;
  options: SelectOption[];
  value?: string;
  defaultValue?: string;
  onValueChange?: (value: string) => void;
  disabled?: boolean;
  searchable?: boolean;
  searchPlaceholder?: string;
  noResultsText?: string;
  className?: string;
  labelClassName?: string;
  triggerClassName?: string;
  contentClassName?: string;
}

/** Options with a value already listed are dropped. */
export function uniqueOptions(options: SelectOption[]): SelectOption[] {
  const seen = new Set<string>();
  return options.filter((option) => (seen.has(option.value) ? false : (seen.add(option.value), true)));
}

/** The options whose label and description contain the trimmed, lower-cased query. */
export function filterOptions(options: SelectOption[], query: string): SelectOption[] {
  const needle = query.trim().toLocaleLowerCase();
  const unique = uniqueOptions(options);
  if (!needle) return unique;
  return unique.filter((option) =>
    `${option.label} ${option.description ?? ""}`.toLocaleLowerCase().includes(needle),
  );
}

export function SelectField(props: SelectFieldProps) {
  const { label, hideLabel = false, tooltip, options, value, defaultValue, onValueChange, disabled = false } = props;
  const { searchable = false, searchPlaceholder = "Search...", noResultsText = "No matches" } = props;
  const [query, setQuery] = useState("");
  const labelId = useId();
  const listed = useMemo(() => filterOptions(options, searchable ? query : ""), [options, query, searchable]);
  return (
    <div className={cn("flex flex-col gap-1.5", props.className)}>
      <div className={cn("flex items-center gap-1.5", hideLabel && "sr-only")}>
        <span id={labelId} className={cn("text-sm font-medium text-slate-700", props.labelClassName)}>
          {label}
        </span>
        {tooltip}
      </div>
      <SelectPrimitive.Root
        value={value}
        defaultValue={defaultValue}
        onValueChange={onValueChange}
        disabled={disabled}
        onOpenChange={(open) => {
          if (!open) setQuery("");
        }}
      >
        <SelectPrimitive.Trigger
          aria-labelledby={labelId}
          className={cn(
            "flex h-9 w-full items-center justify-between gap-2 rounded-lg border border-slate-200 bg-panel px-3 text-left text-sm text-slate-900",
            "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-cyan-500 disabled:cursor-not-allowed disabled:opacity-60",
            props.triggerClassName,
          )}
        >
          {/* A chosen text too long for the field is cut; its tooltip gives it whole. */}
          <span className="min-w-0 truncate" title={options.find((option) => option.value === (value ?? defaultValue))?.label}>
            <SelectPrimitive.Value />
          </span>
          <SelectPrimitive.Icon className="shrink-0">
            <ChevronDown aria-hidden="true" className="h-4 w-4 text-slate-400" />
          </SelectPrimitive.Icon>
        </SelectPrimitive.Trigger>
        <SelectPrimitive.Portal>
          <SelectPrimitive.Content
            position="popper"
            sideOffset={6}
            collisionPadding={16}
            data-veldcrawl-popover-portal="true"
            className={cn(
              "z-50 min-w-[var(--radix-select-trigger-width)] max-w-[min(460px,calc(100vw-32px))] overflow-hidden rounded-lg border border-slate-200 bg-panel shadow-lg",
              props.contentClassName,
            )}
          >
            {searchable && (
              <div className="border-b border-slate-100 p-2">
                <input
                  value={query}
                  placeholder={searchPlaceholder}
                  aria-label={searchPlaceholder}
                  onChange={(event) => setQuery(event.target.value)}
                  // Keys typed here must not reach the list's type-ahead.
                  onKeyDown={(event) => event.stopPropagation()}
                  className="h-8 w-full rounded-md border border-slate-200 bg-panel px-2 text-sm outline-none focus:ring-2 focus:ring-cyan-500"
                />
              </div>
            )}
            <SelectPrimitive.Viewport className={cn("p-1", searchable && "max-h-[340px] overflow-y-auto")}>
              {listed.length === 0 && <div className="px-3 py-2 text-sm text-slate-500">{noResultsText}</div>}
              {listed.map((option) => (
                <SelectPrimitive.Item
                  key={option.value}
                  value={option.value}
                  disabled={option.disabled}
                  textValue={option.label}
                  className="relative flex cursor-pointer flex-col rounded-md py-1.5 pr-3 pl-8 text-sm text-slate-800 outline-none select-none data-[disabled]:cursor-default data-[disabled]:opacity-50 data-[highlighted]:bg-slate-100"
                >
                  <SelectPrimitive.ItemIndicator className="absolute top-2 left-2">
                    <Check aria-hidden="true" className="h-4 w-4 text-cyan-700" />
                  </SelectPrimitive.ItemIndicator>
                  <span className="flex items-center justify-between gap-3">
                    <SelectPrimitive.ItemText>{option.label}</SelectPrimitive.ItemText>
                    {option.meta && <span className="text-xs text-slate-400">{option.meta}</span>}
                  </span>
                  {option.description && <span className="text-xs text-slate-500">{option.description}</span>}
                </SelectPrimitive.Item>
              ))}
            </SelectPrimitive.Viewport>
          </SelectPrimitive.Content>
        </SelectPrimitive.Portal>
      </SelectPrimitive.Root>
    </div>
  );
}
