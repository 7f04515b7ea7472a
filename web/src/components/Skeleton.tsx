import { cn } from "./cn";

export function Skeleton({ className }: { className?: string }) {
  return <div className={cn("animate-pulse rounded-md bg-slate-200", className)} />;
}

export function HeroSkeleton({ action = false }: { action?: boolean }) {
  return (
    <div className="flex flex-col gap-6 rounded-2xl bg-linear-to-r from-heroStart via-heroSkeleton to-heroEnd p-6 lg:flex-row lg:justify-between">
      <div className="flex flex-1 flex-col gap-3">
        <div className="flex gap-2">
          <Skeleton className="h-4 w-20 bg-white/15" />
          <Skeleton className="h-4 w-28 bg-white/15" />
        </div>
        <Skeleton className="h-8 w-72 bg-white/20" />
        <Skeleton className="h-4 w-96 max-w-full bg-white/10" />
      </div>
      <div className="lg:w-[340px]">
        {action ? <Skeleton className="h-11 w-full bg-white/15" /> : <Skeleton className="hidden h-16 w-full bg-white/10 lg:block" />}
      </div>
    </div>
  );
}

export function StatCardsSkeleton({ count = 4 }: { count?: number }) {
  return (
    <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
      {Array.from({ length: count }, (_, index) => (
        <div key={index} className="flex flex-col gap-3 rounded-xl border border-slate-200 bg-panel p-4">
          <div className="flex items-center justify-between">
            <Skeleton className="h-3 w-24" />
            <Skeleton className="h-8 w-8 rounded-lg" />
          </div>
          <Skeleton className="h-7 w-20" />
          <Skeleton className="h-3 w-32" />
        </div>
      ))}
    </div>
  );
}

export function PanelSkeleton({ rows = 4 }: { rows?: number }) {
  return (
    <div className="flex flex-col gap-3 rounded-xl border border-slate-200 bg-panel p-4">
      <div className="flex items-center justify-between">
        <Skeleton className="h-4 w-40" />
        <Skeleton className="h-5 w-14 rounded-full" />
      </div>
      {Array.from({ length: rows }, (_, index) => (
        <Skeleton key={index} className="h-12 w-full" />
      ))}
    </div>
  );
}

export function TableSkeleton({ columns = 5, rows = 6 }: { columns?: number; rows?: number }) {
  return (
    <div className="overflow-hidden rounded-xl border border-slate-200 bg-panel">
      <div className="min-w-[720px]">
        <div className="flex gap-4 border-b border-slate-200 p-3">
          {Array.from({ length: columns }, (_, index) => (
            <Skeleton key={index} className="h-3 flex-1" />
          ))}
        </div>
        {Array.from({ length: rows }, (_, row) => (
          <div key={row} className="flex gap-4 border-b border-slate-100 p-3">
            {Array.from({ length: columns }, (_, column) => (
              <div key={column} className="flex flex-1 flex-col gap-1.5">
                <Skeleton className="h-3 w-full" />
                {column === 0 && <Skeleton className="h-3 w-2/3" />}
              </div>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

export function PageSkeleton() {
  return (
    <div className="flex flex-col gap-6" data-testid="page-skeleton">
      <HeroSkeleton action />
      <StatCardsSkeleton count={4} />
      <div className="grid gap-6 lg:grid-cols-[1fr_380px]">
        <PanelSkeleton rows={5} />
        <PanelSkeleton rows={4} />
      </div>
    </div>
  );
}
