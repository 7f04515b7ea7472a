import { cn } from "./cn";

export function AppLogo({ className }: { className?: string }) {
  return (
    <img src="/favicon.svg" alt="" aria-hidden="true" draggable={false} className={cn("h-9 w-9", className)} />
  );
}
