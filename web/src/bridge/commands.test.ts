import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeBridge, rejection, settle } from "../test/fakeBridge";

// The save queue lives as long as the module, so each test loads a fresh copy.
let commands: typeof import("./commands");
beforeEach(async () => {
  vi.resetModules();
  commands = await import("./commands");
});

describe("argument objects", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ["listProjects", () => commands.listProjects({ sortBy: "name" }), "list_projects", { query: { sortBy: "name" } }],
    ["getProject", () => commands.getProject("p1"), "get_project", { projectId: "p1" }],
    [
      "updateProjectScanConfig",
      () => commands.updateProjectScanConfig("p1", "https://a.test/", { concurrency: 2 }, "A"),
      "update_project_scan_config",
      { projectId: "p1", startUrl: "https://a.test/", settings: { concurrency: 2 }, name: "A" },
    ],
    ["runDatabaseCleanup default", () => commands.runDatabaseCleanup(), "run_database_cleanup", { retentionDays: 30 }],
    ["getPageSource without target", () => commands.getPageSource("https://a.test/"), "get_page_source", { url: "https://a.test/", target: null }],
    [
      "getPageSource with target",
      () => commands.getPageSource("https://a.test/", { targetUrl: "https://a.test/b", rawHref: "/b", linkIndex: 2, missingAnchor: true }),
      "get_page_source",
      { url: "https://a.test/", target: { targetUrl: "https://a.test/b", rawHref: "/b", linkIndex: 2, missingAnchor: true } },
    ],
    ["updateIssueStatus", () => commands.updateIssueStatus("i1", "fixed"), "update_issue_status", { input: { issueId: "i1", issueStatus: "fixed" } }],
    ["bulkUpdateIssueStatus", () => commands.bulkUpdateIssueStatus(["a", "b"], "open"), "bulk_update_issue_status", { input: { issueIds: ["a", "b"], issueStatus: "open" } }],
    [
      "updateInternalLinkingSettings",
      () => commands.updateInternalLinkingSettings("p1", { minContextualDonors: 3 }),
      "update_internal_linking_settings",
      { input: { projectId: "p1", minContextualDonors: 3 } },
    ],
    [
      "listInternalLinkingRelations defaults",
      () => commands.listInternalLinkingRelations("s1", "u1", "incoming"),
      "list_internal_linking_relations",
      { query: { scanId: "s1", urlId: "u1", direction: "incoming", limit: 50, offset: 0 } },
    ],
    [
      "listInternalLinkingSections leaves an unset baseline out",
      () => commands.listInternalLinkingSections("p1", "s1", ["/a"]),
      "list_internal_linking_sections",
      { query: { projectId: "p1", scanId: "s1", nodeKeys: ["/a"] } },
    ],
    [
      "getInternalLinkingPage sends a null baseline as null",
      () => commands.getInternalLinkingPage("p1", "s1", "u1", null),
      "get_internal_linking_page",
      { query: { projectId: "p1", scanId: "s1", urlId: "u1", baselineScanId: null } },
    ],
    ["listExportHistory defaults", () => commands.listExportHistory("p1"), "list_export_history", { projectId: "p1", limit: 25, offset: 0 }],
    ["getExportCatalog", () => commands.getExportCatalog(), "get_export_catalog", {}],
    ["saveExportPreset new", () => commands.saveExportPreset("Weekly", { mode: "data" }), "save_export_preset", { name: "Weekly", request: { mode: "data" } }],
    [
      "saveExportPreset existing",
      () => commands.saveExportPreset("Weekly", { mode: "data" }, "7"),
      "save_export_preset",
      { id: "7", name: "Weekly", request: { mode: "data" } },
    ],
    ["openExportFile", () => commands.openExportFile("/r/a.csv"), "open_export_file", { filePath: "/r/a.csv" }],
    ["revealExportFile of a file", () => commands.revealExportFile("/r/a.csv"), "reveal_export_file", { filePath: "/r/a.csv" }],
    ["revealExportFile of the export folder sends no path", () => commands.revealExportFile(), "reveal_export_file", {}],
  ])("%s", async (_label, call, name, args) => {
    const bridge = installFakeBridge();
    await call();
    expect(bridge.calls).toEqual([{ name, args }]);
    // Keys left unset are absent, not undefined.
    expect(Object.keys(bridge.calls[0].args)).toEqual(Object.keys(args));
  });

  it("get_page_source sends the target key even when none is given", async () => {
    const invoke = vi.fn(async (_name: string, _args: object) => "");
    window.__VELDCRAWL__ = { invoke };
    await commands.getPageSource("https://a.test/");
    expect(invoke.mock.calls[0][1]).toHaveProperty("target", null);
  });
});

describe("crawl-control wrappers", () => {
  function logLines(bridge: ReturnType<typeof installFakeBridge>) {
    return bridge.calls.filter((call) => call.name === "write_crawl_log").map((call) => call.args.message);
  }

  it("a successful start writes the invoked and the resolved line around the command", async () => {
    const bridge = installFakeBridge({ start_crawl: () => ({ scanId: "s9", status: "running" }) });
    await expect(commands.startCrawl("P")).resolves.toEqual({ scanId: "s9", status: "running" });
    expect(bridge.names()).toEqual(["write_crawl_log", "start_crawl", "write_crawl_log"]);
    expect(logLines(bridge)).toEqual([
      "startCrawl wrapper invoked projectId=P",
      "startCrawl wrapper resolved projectId=P scanId=s9 status=running",
    ]);
  });

  it("a failed start writes the rejected line with the core's text and passes the same text on", async () => {
    const bridge = installFakeBridge({
      start_crawl: () => {
        throw "A scan is already running for this project.";
      },
    });
    await expect(rejection(commands.startCrawl("P"))).resolves.toBe("A scan is already running for this project.");
    expect(logLines(bridge)).toEqual([
      "startCrawl wrapper invoked projectId=P",
      "startCrawl wrapper rejected projectId=P error=A scan is already running for this project.",
    ]);
  });

  it("waits for each log line before it goes on", async () => {
    const firstLine = deferred<null>();
    const calls: string[] = [];
    window.__VELDCRAWL__ = {
      invoke: vi.fn((name: string) => {
        calls.push(name);
        if (name === "write_crawl_log" && calls.length === 1) return firstLine.promise;
        return Promise.resolve(name === "pause_crawl" ? { scanId: "s1", status: "paused" } : null);
      }),
    };
    const result = commands.pauseCrawl("P");
    await settle();
    expect(calls).toEqual(["write_crawl_log"]);
    firstLine.resolve(null);
    await expect(result).resolves.toEqual({ scanId: "s1", status: "paused" });
    expect(calls).toEqual(["write_crawl_log", "pause_crawl", "write_crawl_log"]);
  });

  it("a failing log write changes nothing for the caller", async () => {
    const bridge = installFakeBridge({
      write_crawl_log: () => {
        throw "log is full";
      },
      cancel_crawl: () => ({ scanId: "s2", status: "cancelled" }),
    });
    await expect(commands.cancelCrawl("P")).resolves.toEqual({ scanId: "s2", status: "cancelled" });
    expect(bridge.names()).toEqual(["write_crawl_log", "cancel_crawl", "write_crawl_log"]);
  });

  it("the recrawl line carries the scan id and the number of URLs", async () => {
    const bridge = installFakeBridge({ recrawl_selected_urls: () => ({ scanId: "s3", status: "pending" }) });
    await commands.recrawlSelectedUrls("P", "s1", ["u1", "u2", "u3"]);
    expect(bridge.calls[1]).toEqual({ name: "recrawl_selected_urls", args: { projectId: "P", scanId: "s1", urlIds: ["u1", "u2", "u3"] } });
    expect(logLines(bridge)).toEqual([
      "recrawlSelectedUrls wrapper invoked projectId=P scanId=s1 urlCount=3",
      "recrawlSelectedUrls wrapper resolved projectId=P scanId=s3 status=pending",
    ]);
  });

  it.each([
    ["resumeCrawl", "resume_crawl"],
    ["cancelCrawl", "cancel_crawl"],
  ] as const)("%s sends %s {projectId}", async (wrapper, name) => {
    const bridge = installFakeBridge({ [name]: () => ({ scanId: "s", status: "running" }) });
    await commands[wrapper]("P");
    expect(bridge.calls[1]).toEqual({ name, args: { projectId: "P" } });
  });
});

describe("save queue of report preferences", () => {
  it("runs saves one after another in order, and a read waits for the saves before it only", async () => {
    const answers: Record<string, ReturnType<typeof deferred>> = {};
    const sent: string[] = [];
    window.__VELDCRAWL__ = {
      invoke: vi.fn((name: string, args: object) => {
        const label = name === "save_report_preferences" ? `save:${(args as { settings: { n: number } }).settings.n}` : name;
        sent.push(label);
        answers[label] = deferred();
        return answers[label].promise;
      }),
    };
    const prefs = { n: 1 };
    const first = commands.saveReportPreferences(prefs);
    prefs.n = 99; // later edits do not change what is sent
    const read = commands.getReportPreferences();
    const second = commands.saveReportPreferences({ n: 2 });
    await settle();
    expect(sent).toEqual(["save:1"]);
    answers["save:1"].resolve({ n: 1 });
    await settle();
    expect(sent).toEqual(["save:1", "get_report_preferences", "save:2"]);
    const lateRead = commands.getReportPreferences();
    await settle();
    expect(sent).toHaveLength(3);
    answers["save:2"].resolve({ n: 2 });
    answers.get_report_preferences.resolve({ n: 1 });
    await settle();
    expect(sent).toEqual(["save:1", "get_report_preferences", "save:2", "get_report_preferences"]);
    await expect(first).resolves.toEqual({ n: 1 });
    await expect(second).resolves.toEqual({ n: 2 });
    await expect(read).resolves.toEqual({ n: 1 });
    answers.get_report_preferences.resolve({ n: 2 });
    await expect(lateRead).resolves.toEqual({ n: 2 });
  });

  it("a failed save reaches its caller and blocks neither the next save nor a read", async () => {
    let saves = 0;
    const bridge = installFakeBridge({
      save_report_preferences: () => {
        saves += 1;
        if (saves === 1) throw "disk full";
        return { ok: true };
      },
      get_report_preferences: () => ({ ok: true }),
    });
    const first = commands.saveReportPreferences({ a: 1 });
    const second = commands.saveReportPreferences({ a: 2 });
    const read = commands.getReportPreferences();
    await expect(rejection(first)).resolves.toBe("disk full");
    await expect(second).resolves.toEqual({ ok: true });
    await expect(read).resolves.toEqual({ ok: true });
    expect(bridge.calls.map((call) => [call.name, call.args])).toEqual([
      ["save_report_preferences", { settings: { a: 1 } }],
      ["save_report_preferences", { settings: { a: 2 } }],
      ["get_report_preferences", {}],
    ]);
  });
});

describe("openers and the crawl log outside the native shell", () => {
  it("the loopback host writes crawl log lines over HTTP", async () => {
    const fetchSpy = vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) => new Response(JSON.stringify({ ok: null })));
    vi.stubGlobal("fetch", fetchSpy);
    await commands.writeCrawlLog("hello");
    expect(String(fetchSpy.mock.calls[0][0])).toBe("/ipc/write_crawl_log");
    expect(JSON.parse(String(fetchSpy.mock.calls[0][1]?.body))).toEqual({ message: "hello" });
  });

  it("an external link opens a new tab without opener or referrer and writes no log line", async () => {
    const fetchSpy = vi.fn(async () => new Response("{}"));
    vi.stubGlobal("fetch", fetchSpy);
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await commands.openExternalUrl("https://example.com/");
    expect(open).toHaveBeenCalledWith("https://example.com/", "_blank", "noopener,noreferrer");
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it("inside the native shell an external link goes to the link opener", async () => {
    const bridge = installFakeBridge();
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await commands.openExternalUrl("https://example.com/");
    expect(bridge.calls).toEqual([{ name: "plugin:opener|open_url", args: { url: "https://example.com/" } }]);
    expect(open).not.toHaveBeenCalled();
  });
});
