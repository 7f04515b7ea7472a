import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { lookUp } from "../../i18n/dictionaries";
import { deferred } from "../../test/fakeBridge";
import { mountPage } from "../../test/mountPage";
import { ExportHistoryPanel, type ExportHistoryPanelProps } from "./ExportHistoryPanel";
import { exportRowCount, historyContents, historyPageCount } from "./exportHistory";

vi.setConfig({ testTimeout: 20_000 });

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("../../shell/toast", () => ({ toast: toasts }));

const item = (index: number, changes: Record<string, unknown> = {}) => ({
  id: `h${index}`,
  projectId: "p1",
  scanId: "s1",
  fileName: `export-${index}.csv`,
  filePath: `/root/Reports/Exports/export-${index}.csv`,
  format: "csv",
  resources: ["urls"],
  rowCount: 1200 + index,
  fileSize: 10,
  createdAt: "2026-12-16T04:00:00Z",
  fileExists: true,
  ...changes,
});

/** A history of `total` items served page by page as the core does. */
const history = (total: number, changes: (index: number) => Record<string, unknown> = () => ({})) => (args: Record<string, unknown>) => {
  const offset = args.offset as number;
  const limit = args.limit as number;
  const items = Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, index) => item(offset + index, changes(offset + index)));
  return { items, total };
};

/** The panel with props the test can change after mounting. */
let setPanelProps: (props: ExportHistoryPanelProps) => void = () => undefined;
function Switchable(initial: ExportHistoryPanelProps) {
  const [props, setProps] = useState(initial);
  setPanelProps = setProps;
  return <ExportHistoryPanel {...props} />;
}

const historyCalls = (calls: { name: string; args: Record<string, unknown> }[]) => calls.filter((call) => call.name === "list_export_history").map((call) => call.args);

describe("historyContents", () => {
  const en = (key: string) => lookUp("en", key);
  it.each<[string, string, string, string[], string]>([
    ["the extension and datasets", "a.csv", "csv", ["urls"], "CSV · URL"],
    ["outputs and datasets in order", "report.zip", "zip", ["html", "pdf", "issues", "trackerTasks"], "ZIP · HTML, PDF, Issues, Tracker tasks"],
    ["the format when the name has no extension", "report", "xlsx", ["redirects", "resources"], "XLSX · Redirects, Resources"],
    ["an unknown value as it is", "a.b.json", "json", ["other"], "JSON · other"],
  ])("%s", (_label, fileName, format, resources, expected) => {
    expect(historyContents({ fileName, format, resources }, en)).toBe(expected);
  });

  it.each<[string, string, string, number, number | null]>([
    ["a CSV table, 0 rows included", "a.csv", "csv", 0, 0],
    ["an XLSX table", "a.xlsx", "xlsx", 1200, 1200],
    ["tracker tasks", "tasks.json", "json", 6, 6],
    ["an HTML report, which the core counts as 1", "report.html", "html", 1, null],
    ["a PDF report", "report.PDF", "pdf", 1, null],
    ["a ZIP of the two reports", "bundle.zip", "zip", 0, null],
    ["a ZIP with evidence rows", "bundle.zip", "zip", 85, 85],
    ["the format when the name has no extension", "report", "html", 1, null],
  ])("row count of %s", (_label, fileName, format, rowCount, expected) => {
    expect(exportRowCount({ fileName, format, rowCount })).toBe(expected);
  });

  it("counts pages of 25", () => {
    expect([0, 1, 25, 26, 51].map(historyPageCount)).toEqual([0, 1, 1, 2, 3]);
  });
});

describe("ExportHistoryPanel", () => {
  it("lists the newest page with its texts; 25 items need no footer", async () => {
    const { calls } = mountPage(<ExportHistoryPanel projectId="p1" />, { list_export_history: history(25) });
    const first = await screen.findByText("export-0.csv");
    const row = first.closest("tr")!;
    expect(within(row).getByText("CSV · URL")).toBeTruthy();
    expect(within(row).getByText("1 200")).toBeTruthy();
    expect(screen.getAllByRole("row")).toHaveLength(26);
    expect(screen.queryByTestId("export-history-page")).toBeNull();
    expect(historyCalls(calls)).toEqual([{ projectId: "p1", limit: 25, offset: 0 }]);
  });

  it("pages 26 items in two, and a new export brings it back to page 1", async () => {
    const mounted = mountPage(<Switchable projectId="p1" refreshKey={0} />, { list_export_history: history(26) });
    await screen.findByText("export-0.csv");
    expect(screen.getByTestId("export-history-page").textContent).toBe("Page 1 of 2");
    expect((screen.getByRole("button", { name: "Previous" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    await screen.findByText("export-25.csv");
    expect(screen.getByTestId("export-history-page").textContent).toBe("Page 2 of 2");
    expect((screen.getByRole("button", { name: "Next" }) as HTMLButtonElement).disabled).toBe(true);

    act(() => setPanelProps({ projectId: "p1", refreshKey: 1 }));
    await screen.findByText("export-0.csv");
    expect(screen.getByTestId("export-history-page").textContent).toBe("Page 1 of 2");
    expect(historyCalls(mounted.calls).map((args) => args.offset)).toEqual([0, 25, 0]);
  });

  it("marks a missing file and disables its three buttons", async () => {
    mountPage(<ExportHistoryPanel projectId="p1" />, { list_export_history: history(2, (index) => ({ fileExists: index !== 1 })) });
    const missing = (await screen.findByText("export-1.csv")).closest("tr")!;
    expect(within(missing).getByText("File missing")).toBeTruthy();
    for (const button of within(missing).getAllByRole("button")) expect((button as HTMLButtonElement).disabled).toBe(true);
    const present = screen.getByText("export-0.csv").closest("tr")!;
    expect(within(present).queryByText("File missing")).toBeNull();
    for (const button of within(present).getAllByRole("button")) expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it("runs one action at a time: while a copy is saved every action button waits; the copy's path shows in a toast", async () => {
    const copy = deferred<string>();
    const { calls } = mountPage(<ExportHistoryPanel projectId="p1" />, { list_export_history: history(2), save_export_copy: () => copy.promise });
    await screen.findByText("export-0.csv");
    fireEvent.click(screen.getByRole("button", { name: "Save a copy: export-1.csv" }));
    const actionButtons = () => [
      ...screen.getAllByRole("button", { name: /^(Open|Show in folder: |Save a copy: )/ }),
      screen.getByRole("button", { name: "All export files" }),
    ];
    for (const button of actionButtons()) expect((button as HTMLButtonElement).disabled).toBe(true);
    await act(async () => copy.resolve("/root/Reports/Exports/Copies/export-1.csv"));
    for (const button of actionButtons()) expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(calls.find((call) => call.name === "save_export_copy")?.args).toEqual({ filePath: "/root/Reports/Exports/export-1.csv" });
    expect(historyCalls(calls)).toHaveLength(1);
  });

  it("opens, shows a file and the folder of all exports; a failure says why in a toast and the list stays", async () => {
    toasts.error.mockClear();
    const { calls } = mountPage(<ExportHistoryPanel projectId="p1" />, {
      list_export_history: history(1),
      open_export_file: () => {
        throw "The file cannot be opened: xdg-open: no method available for opening '/root/Reports/Exports/export-0.csv'";
      },
      reveal_export_file: (args) => {
        if (args.filePath) throw "The folder cannot be shown: xdg-open: no method available for opening '/root/Reports/Exports'";
        return null;
      },
    });
    await screen.findByText("export-0.csv");
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await waitFor(() => expect(toasts.error).toHaveBeenCalledTimes(1));
    expect(toasts.error).toHaveBeenLastCalledWith("The file cannot be opened: xdg-open: no method available for opening '/root/Reports/Exports/export-0.csv'");
    const folder = screen.getByRole("button", { name: "All export files" }) as HTMLButtonElement;
    await waitFor(() => expect(folder.disabled).toBe(false));
    fireEvent.click(folder);
    const show = screen.getByRole("button", { name: "Show in folder: export-0.csv" }) as HTMLButtonElement;
    await waitFor(() => expect(show.disabled).toBe(false));
    fireEvent.click(show);
    await waitFor(() => expect(toasts.error).toHaveBeenCalledTimes(2));
    expect(toasts.error).toHaveBeenLastCalledWith("The folder cannot be shown: xdg-open: no method available for opening '/root/Reports/Exports'");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("export-0.csv")).toBeTruthy();
    const actions = calls.filter((call) => call.name !== "list_projects" && call.name !== "list_export_history");
    expect(actions).toEqual([
      { name: "open_export_file", args: { filePath: "/root/Reports/Exports/export-0.csv" } },
      { name: "reveal_export_file", args: {} },
      { name: "reveal_export_file", args: { filePath: "/root/Reports/Exports/export-0.csv" } },
    ]);
  });

  it("served by the loopback host, Open opens the tab in the click itself and points it at the file, or closes it and says why", async () => {
    toasts.error.mockClear();
    const { calls } = mountPage(<ExportHistoryPanel projectId="p1" />, { list_export_history: history(3) });
    await screen.findByText("export-0.csv");
    // From here on the page talks to the loopback host: no shell bridge, files over HTTP.
    delete window.__VELDCRAWL__;
    const requests: { url: string; method: string }[] = [];
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      requests.push({ url, method: init?.method ?? "GET" });
      if (url.includes("export-1")) return new Response("export file must be inside the application exports directory", { status: 404 });
      return new Response(null, { status: 200 });
    });
    const tabs: { opener: unknown; close: ReturnType<typeof vi.fn>; location: { replace: ReturnType<typeof vi.fn> } }[] = [];
    let blocked = false;
    const open = vi.spyOn(window, "open").mockImplementation(() => {
      if (blocked) return null;
      const tab = { opener: window as unknown, close: vi.fn(), location: { replace: vi.fn() } };
      tabs.push(tab);
      return tab as unknown as Window;
    });
    const enabled = (button: HTMLElement) => waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    try {
      const [first, second, third] = screen.getAllByRole("button", { name: "Open" });
      fireEvent.click(first);
      // Opened while the click is handled, before the host has answered the check.
      expect(open).toHaveBeenCalledTimes(1);
      expect(requests).toHaveLength(1);
      await waitFor(() => expect(tabs[0].location.replace).toHaveBeenCalledTimes(1));
      expect(tabs[0].location.replace).toHaveBeenCalledWith(new URL("/export-file?path=%2Froot%2FReports%2FExports%2Fexport-0.csv", window.location.href).href);
      expect(tabs[0].opener).toBeNull();
      expect(tabs[0].close).not.toHaveBeenCalled();

      await enabled(second);
      fireEvent.click(second);
      expect(open).toHaveBeenCalledTimes(2);
      await waitFor(() => expect(toasts.error).toHaveBeenCalledWith("export file must be inside the application exports directory"));
      expect(tabs[1].close).toHaveBeenCalledTimes(1);
      expect(tabs[1].location.replace).not.toHaveBeenCalled();

      // A browser that refuses the tab: said at once, and the file is not even checked.
      blocked = true;
      await enabled(third);
      const sent = requests.length;
      fireEvent.click(third);
      await waitFor(() => expect(toasts.error).toHaveBeenCalledWith("The browser did not open a tab for the file. Allow pop-ups for this page and press Open again"));
      expect(requests).toHaveLength(sent);
      expect(requests.filter((request) => request.method === "HEAD")).toHaveLength(2);
      expect(requests.every((request) => request.url.includes("/export-file?path="))).toBe(true);
      expect(calls.some((call) => call.name === "open_export_file")).toBe(false);
    } finally {
      open.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("says when there is nothing, when it is loading and when the load failed; refresh reloads", async () => {
    const first = deferred<unknown>();
    let replies = 0;
    mountPage(<ExportHistoryPanel projectId="p1" />, {
      list_export_history: () => {
        replies += 1;
        if (replies === 1) return first.promise;
        if (replies === 2) throw "database is locked";
        return { items: [], total: 0 };
      },
    });
    await screen.findByText("Loading history…");
    await act(async () => first.resolve({ items: [], total: 0 }));
    await screen.findByText("No exports yet.");
    fireEvent.click(screen.getByRole("button", { name: "Refresh history" }));
    await screen.findByText("Could not load history. Please retry.");
    expect(screen.getByRole("alert").textContent).toBe("database is locked");
    fireEvent.click(screen.getByRole("button", { name: "Refresh history" }));
    await screen.findByText("No exports yet.");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("drops a reply that arrives after the project changed", async () => {
    const slow = deferred<unknown>();
    mountPage(<Switchable projectId="p1" />, {
      list_export_history: (args) => (args.projectId === "p1" ? slow.promise : { items: [item(7, { fileName: "second-project.csv" })], total: 1 }),
    });
    await screen.findByText("Loading history…");
    act(() => setPanelProps({ projectId: "p2" }));
    await screen.findByText("second-project.csv");
    await act(async () => slow.resolve({ items: [item(1)], total: 1 }));
    expect(screen.queryByText("export-1.csv")).toBeNull();
    expect(screen.getByText("second-project.csv")).toBeTruthy();
  });
});
