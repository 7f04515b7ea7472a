import { describe, expect, it, vi } from "vitest";
import { openExportFile, openExternalUrl, startCrawl, writeCrawlLog } from "./commands";
import { isDesktopShell } from "./invoke";

// A page outside both hosts: no bridge object and not served over HTTP.
vi.mock("../window", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../window")>()),
  pageProtocol: () => "file:",
}));

describe("outside the desktop shell and the loopback host", () => {
  it("a crawl start fails at once with the missing-bridge error and writes no log line", async () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal("fetch", fetchSpy);
    await expect(isDesktopShell()).resolves.toBe(false);
    await expect(startCrawl("P")).rejects.toThrow("Veldcrawl bridge is not available");
    await writeCrawlLog("nothing");
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it("links and export files open in a new browsing context", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await openExternalUrl("https://example.com/");
    await openExportFile("/home/u/Reports/a.csv");
    expect(open.mock.calls).toEqual([
      ["https://example.com/", "_blank", "noopener,noreferrer"],
      ["file:///home/u/Reports/a.csv", "_blank", "noopener,noreferrer"],
    ]);
  });
});
