import { describe, expect, it, vi } from "vitest";
import { rejection } from "../test/fakeBridge";
import { invokeCommand, isDesktopShell } from "./invoke";

// A page that is neither inside the shell nor served over HTTP, such as one opened from a
// file or from a custom scheme. The test environment itself always runs on http:, so the
// page's scheme is replaced here.
const scheme = vi.hoisted(() => ({ current: "file:" }));
vi.mock("../window", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../window")>()),
  pageProtocol: () => scheme.current,
}));

describe("invokeCommand without shell and without HTTP", () => {
  it.each(["file:", "about:", "veldcrawl:", "ftp:"])(
    "on %s fails at once with the missing-bridge error and sends nothing",
    async (protocol) => {
      scheme.current = protocol;
      const fetchSpy = vi.fn(async () => new Response(JSON.stringify({ ok: 1 })));
      vi.stubGlobal("fetch", fetchSpy);

      const reason = await rejection(invokeCommand("start_crawl", { projectId: "p" }));
      expect(reason).toBeInstanceOf(Error);
      expect((reason as Error).message).toBe("Veldcrawl bridge is not available");
      expect(fetchSpy).not.toHaveBeenCalled();
      await expect(isDesktopShell()).resolves.toBe(false);
    },
  );

  it.each(["http:", "https:"])("on %s goes over HTTP", async (protocol) => {
    scheme.current = protocol;
    const fetchSpy = vi.fn(async () => new Response(JSON.stringify({ ok: 1 })));
    vi.stubGlobal("fetch", fetchSpy);
    await expect(invokeCommand("run_database_cleanup")).resolves.toBe(1);
    expect(fetchSpy).toHaveBeenCalledTimes(1);
  });

  it("still uses the shell's bridge when the page is not served over HTTP", async () => {
    scheme.current = "file:";
    const invoke = vi.fn(async () => "pong");
    window.__VELDCRAWL__ = { invoke };
    await expect(invokeCommand("get_export_catalog")).resolves.toBe("pong");
    expect(invoke).toHaveBeenCalledWith("get_export_catalog", {});
    await expect(isDesktopShell()).resolves.toBe(true);
  });
});
