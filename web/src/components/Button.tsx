import { forwardRef, type ButtonHTMLAttributes } from "react";
import { cn } from "./cn";

export type ButtonVariant = "unstyled" | "primary" | "secondary" | "outline" | "ghost" | "destructive";
export type ButtonSize = "default" | "icon";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

const VARIANTS: Record<ButtonVariant, string> = {
  unstyled: "",
  primary: "bg-slate-900 text-white shadow-sm hover:bg-slate-700",
  secondary: "bg-cyan-700 text-white hover:bg-cyan-800",
  outline: "border border-slate-200 bg-panel text-slate-700 hover:bg-slate-50",
  ghost: "text-slate-600 hover:bg-slate-100",
  destructive: "bg-red-600 text-white hover:bg-red-700",
};

const SIZES: Record<ButtonSize, string> = {
  default: "h-9 px-3.5",
  icon: "h-8 w-8 p-0",
};

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", size = "default", className, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={cn(
        variant !== "unstyled" &&
          "inline-flex items-center justify-center gap-2 rounded-lg text-sm font-medium transition-colors",
        variant !== "unstyled" && SIZES[size],
        VARIANTS[variant],
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-cyan-500 disabled:pointer-events-none disabled:opacity-60",
        className,
      )}
      {...rest}
    />
  );
});

export interface SettingsNavButtonProps extends ButtonProps {
  active?: boolean;
}

/** A full-width, left-aligned entry of a settings page's section list. */
export function SettingsNavButton({ active = false, className, ...rest }: SettingsNavButtonProps) {
  return (
    <Button
      variant="unstyled"
      aria-current={active ? "page" : undefined}
      className={cn(
        "w-full rounded-lg px-3 py-2 text-left text-sm font-medium whitespace-normal",
        active ? "bg-cyan-700 text-white" : "text-slate-700 hover:bg-slate-100",
        className,
      )}
      {...rest}
    />
  );
}
