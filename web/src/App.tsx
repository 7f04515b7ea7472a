import { useEffect, useState } from "react";
import { errorText, invokeCommand } from "./bridge/invoke";

type CoreStatus =
  | { state: "checking" }
  | { state: "ready"; projectCount: number }
  | { state: "unexpected" }
  | { state: "error"; message: string };

function statusLine(status: CoreStatus): string {
  switch (status.state) {
    case "checking":
      return "Contacting the core…";
    case "ready":
      return `Projects: ${status.projectCount}`;
    case "unexpected":
      return "The core answered with something other than a project list.";
    case "error":
      return status.message;
  }
}

// The project list reply: {items, total, tags}.
function isProjectList(reply: unknown): reply is { items: unknown[] } {
  return typeof reply === "object" && reply !== null && Array.isArray((reply as { items?: unknown }).items);
}

// Placeholder workspace until the real pages arrive: the product name and one line that
// shows whether the core answers the project list.
export function App() {
  const [status, setStatus] = useState<CoreStatus>({ state: "checking" });

  useEffect(() => {
    let current = true;
    invokeCommand<unknown>("list_projects", { query: {} }).then(
      (reply) => {
        if (!current) return;
        setStatus(isProjectList(reply) ? { state: "ready", projectCount: reply.items.length } : { state: "unexpected" });
      },
      (reason: unknown) => {
        if (current) setStatus({ state: "error", message: errorText(reason) });
      },
    );
    return () => {
      current = false;
    };
  }, []);

  return (
    <main className="workspace">
      <section className="workspace-card">
        <div className="workspace-brand">
          <img className="workspace-icon" src="/favicon.svg" width={40} height={40} alt="" />
          <h1 className="workspace-title">Veldcrawl</h1>
        </div>
        <p className="workspace-text">The workspace pages are being built.</p>
        <p className="workspace-status" role="status" data-state={status.state}>
          {statusLine(status)}
        </p>
      </section>
    </main>
  );
}
