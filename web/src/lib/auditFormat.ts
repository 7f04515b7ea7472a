// Labels of stored values: issue types, severities, scan statuses and crawl phases.

export type Translate = (key: string) => string | undefined;
export type BadgeTone = "critical" | "warning" | "notice" | "success" | "muted";

/** "missing_title" gives "Missing Title"; empty pieces are dropped. */
export function humanizeKey(value: string): string {
  return value
    .split("_")
    .filter((piece) => piece.length > 0)
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(" ");
}

export function issueTypeLabel(issueType: string, fallbackTitle: string | null | undefined, t: Translate): string {
  return t(`issueTypes.${issueType}`) || fallbackTitle || humanizeKey(issueType);
}

export function issueTypeDescription(issueType: string, t: Translate): string {
  return t(`issueTypeDescriptions.${issueType}`) || humanizeKey(issueType);
}

const SEVERITY_KEYS: Record<string, string> = {
  critical: "common.critical",
  warning: "common.warning",
  notice: "common.notice",
};

export function severityLabel(severity: string, t: Translate): string {
  const key = SEVERITY_KEYS[severity];
  return key ? (t(key) ?? "") : severity;
}

export function severityTone(severity: string): BadgeTone {
  return severity === "critical" || severity === "warning" || severity === "notice" ? severity : "muted";
}

const STATUS_KEYS: Record<string, string> = {
  cancelled: "projects.statusCancelled",
  completed: "projects.statusCompleted",
  failed: "projects.statusFailed",
  paused: "projects.statusPaused",
  pending: "projects.statusPending",
  running: "projects.statusRunning",
};

export function scanStatusLabel(status: string | null | undefined, t: Translate): string {
  return t((status && STATUS_KEYS[status]) || "projects.notScanned") ?? "";
}

const PHASE_KEYS: Record<string, string> = {
  crawling: "crawlPhase.crawling",
  resource_audit: "crawlPhase.resourceAudit",
  final_analysis: "crawlPhase.finalAnalysis",
  idle: "crawlPhase.idle",
};

export function crawlPhaseLabel(phase: string | null | undefined, t: Translate): string {
  return t((phase && PHASE_KEYS[phase]) || "crawlPhase.idle") ?? "";
}
