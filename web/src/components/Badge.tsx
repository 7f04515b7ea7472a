import type { ReactNode } from "react";
import type { BadgeTone } from "../lib/auditFormat";
import { cn } from "./cn";

const TONES: Record<BadgeTone, string> = {
  critical: "border-red-200 bg-red-50 text-red-700",
  warning: "border-amber-200 bg-amber-50 text-amber-700",
  notice: "border-indigo-200 bg-indigo-50 text-indigo-700",
  success: "border-emerald-200 bg-emerald-50 text-emerald-700",
  muted: "border-slate-200 bg-slate-50 text-slate-600",
};

export function Badge({ tone = "muted", children, className }: { tone?: BadgeTone; children: ReactNode; className?: string }) {
  return (
    <span
      data-tone={tone}
      className={cn("inline-flex items-center rounded-full border px-2 py-0.5 text-xs font-semibold", TONES[tone], className)}
    >
      {children}
    </span>
  );
}
