import { describe, expect, it, vi } from "vitest";
import { rejection } from "../test/fakeBridge";
import {
  SESSION_REFUSED,
  errorText,
  hasShellBridge,
  invokeCommand,
  isDesktopShell,
  isSessionRefused,
  onSessionRefusedChange,
} from "./invoke";

// The test page is served from http://localhost:3000, like `veldcrawl --serve`.

function installShell(invoke: (name: string, args: object) => Promise<unknown>) {
  const spy = vi.fn(invoke);
  window.__VELDCRAWL__ = { invoke: spy };
  return spy;
}

function stubFetch(answer: () => Promise<Response>) {
  const spy = vi.fn((_input: RequestInfo | URL, _init?: RequestInit) => answer());
  vi.stubGlobal("fetch", spy);
  return spy;
}

function jsonResponse(body: unknown, init: ResponseInit = { status: 200 }) {
  return new Response(JSON.stringify(body), { headers: { "Content-Type": "application/json" }, ...init });
}

describe("invokeCommand inside the desktop shell", () => {
  it("hands name and argument object to the shell and resolves with its reply", async () => {
    const fetchSpy = stubFetch(() => Promise.reject(new Error("no HTTP expected")));
    const reply = { id: "5f0c", name: "Example" };
    const invoke = installShell(async () => reply);
    const args = { projectId: "5f0c" };

    await expect(invokeCommand("get_project", args)).resolves.toBe(reply);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("get_project", args);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it("sends an empty object when no arguments are given", async () => {
    const invoke = installShell(async () => null);
    await expect(invokeCommand("list_export_presets")).resolves.toBeNull();
    expect(invoke).toHaveBeenCalledWith("list_export_presets", {});
  });

  it("passes the core's error text on unchanged", async () => {
    installShell(() => Promise.reject("Project not found"));
    await expect(rejection(invokeCommand("get_project", { projectId: "x" }))).resolves.toBe("Project not found");
  });

  it("turns a bridge that throws into a refused call", async () => {
    installShell(() => {
      throw "Application commands are restricted to the main window.";
    });
    const call = invokeCommand("list_projects");
    expect(call).toBeInstanceOf(Promise);
    await expect(rejection(call)).resolves.toBe("Application commands are restricted to the main window.");
  });

  it("ignores a bridge object without an invoke function", async () => {
    window.__VELDCRAWL__ = {} as never;
    const fetchSpy = stubFetch(async () => jsonResponse({ ok: 7 }));
    await expect(invokeCommand("run_database_cleanup")).resolves.toBe(7);
    expect(fetchSpy).toHaveBeenCalledTimes(1);
    // The loopback host answers commands, so the page counts as inside the shell.
    await expect(isDesktopShell()).resolves.toBe(true);
    expect(hasShellBridge()).toBe(false);
  });
});

describe("invokeCommand over HTTP", () => {
  it("posts the arguments to /ipc/<name> as the main window", async () => {
    const fetchSpy = stubFetch(async () => jsonResponse({ ok: [{ id: "a" }, { id: "b" }] }));
    const args = { query: { search: "shop", limit: 25 }, note: null };

    await expect(invokeCommand("list_projects", args)).resolves.toEqual([{ id: "a" }, { id: "b" }]);

    expect(fetchSpy).toHaveBeenCalledTimes(1);
    const [url, init] = fetchSpy.mock.calls[0];
    expect(url).toBe("/ipc/list_projects");
    expect(init?.method).toBe("POST");
    expect(init?.credentials).toBe("same-origin");
    expect(init?.headers).toEqual({
      "Content-Type": "application/json",
      "X-Veldcrawl-Window": "main",
    });
    expect(JSON.parse(String(init?.body))).toEqual({ query: { search: "shop", limit: 25 }, note: null });
  });

  it.each([
    ["/?window=splashscreen", "splashscreen"],
    ["/?window=main", "main"],
    ["/settings?lang=en", "main"],
  ])("labels a call from %s as window %s", async (address, label) => {
    window.history.replaceState(null, "", address);
    const fetchSpy = stubFetch(async () => jsonResponse({ ok: null }));
    await invokeCommand("get_export_catalog");
    const headers = fetchSpy.mock.calls[0][1]?.headers as Record<string, string>;
    expect(headers["X-Veldcrawl-Window"]).toBe(label);
  });

  it("encodes the command name into the path and sends {} without arguments", async () => {
    const fetchSpy = stubFetch(async () => jsonResponse({ ok: null }));
    await invokeCommand("../admin?x=1 y");
    const [url, init] = fetchSpy.mock.calls[0];
    expect(url).toBe("/ipc/..%2Fadmin%3Fx%3D1%20y");
    expect(init?.body).toBe("{}");
  });

  it.each<[string, unknown, unknown]>([
    ["a list", { ok: [1, 2] }, [1, 2]],
    ["null for a command without result", { ok: null }, null],
    ["false", { ok: false }, false],
    ["a text", { ok: "done" }, "done"],
  ])("resolves with the ok value: %s", async (_what, envelope, reply) => {
    stubFetch(async () => jsonResponse(envelope));
    await expect(invokeCommand("any_command")).resolves.toEqual(reply);
  });

  it("rejects with the error text of an error envelope", async () => {
    stubFetch(async () => jsonResponse({ error: "unknown command: list_projects" }));
    await expect(rejection(invokeCommand("list_projects", { query: {} }))).resolves.toBe(
      "unknown command: list_projects",
    );
  });

  it.each<[string, ResponseInit, string]>([
    ["401", { status: 401, statusText: "Unauthorized" }, SESSION_REFUSED],
    ["403", { status: 403, statusText: "Forbidden" }, "HTTP 403 Forbidden"],
    ["500 without a reason phrase", { status: 500, statusText: "" }, "HTTP 500"],
    ["204", { status: 204, statusText: "No Content" }, "HTTP 204 No Content"],
  ])("rejects any status but 200 with its status line: %s", async (_what, init, text) => {
    // Even an error envelope in the body does not turn such an answer into a reply.
    stubFetch(async () =>
      init.status === 204 ? new Response(null, init) : jsonResponse({ ok: "ignored" }, init),
    );
    await expect(rejection(invokeCommand("list_projects"))).resolves.toBe(text);
  });

  it("rejects a network failure with the error's message text", async () => {
    stubFetch(() => Promise.reject(new TypeError("Failed to fetch")));
    await expect(rejection(invokeCommand("list_projects"))).resolves.toBe("Failed to fetch");
  });

  it.each([
    ["a body that is not JSON", "<html>proxy error</html>"],
    ["an envelope with neither key", JSON.stringify({ result: 1 })],
    ["a bare list", JSON.stringify([1])],
    ["a bare null", "null"],
  ])("rejects a 200 answer with %s as a text", async (_what, body) => {
    stubFetch(async () => new Response(body, { status: 200 }));
    const reason = await rejection(invokeCommand("list_projects"));
    expect(typeof reason).toBe("string");
    expect(reason).toMatch(/^Malformed reply to list_projects/);
  });
});

describe("a session the loopback host refuses", () => {
  it("is noted at a 401, kept through other failures, and cleared by the next answered call", async () => {
    const changes: boolean[] = [];
    const stop = onSessionRefusedChange(() => changes.push(isSessionRefused()));
    let answer = () => jsonResponse({ error: "The loopback token is missing or wrong." }, { status: 401, statusText: "Unauthorized" });
    stubFetch(async () => answer());
    expect(isSessionRefused()).toBe(false);

    await expect(rejection(invokeCommand("list_projects"))).resolves.toBe(SESSION_REFUSED);
    expect(isSessionRefused()).toBe(true);
    // A second refusal changes nothing; neither does a failure that says nothing of the session.
    await rejection(invokeCommand("get_export_catalog"));
    answer = () => jsonResponse({ error: "Requests from other hosts or origins are refused." }, { status: 403 });
    await expect(rejection(invokeCommand("list_projects"))).resolves.toBe("HTTP 403");
    expect(isSessionRefused()).toBe(true);
    stubFetch(() => Promise.reject(new TypeError("Failed to fetch")));
    await rejection(invokeCommand("list_projects"));
    expect(isSessionRefused()).toBe(true);

    // The printed address opened in another tab set the cookie: the next call is answered, even
    // with the core's error.
    stubFetch(async () => jsonResponse({ error: "Project not found" }));
    await expect(rejection(invokeCommand("get_project", { projectId: "x" }))).resolves.toBe("Project not found");
    expect(isSessionRefused()).toBe(false);
    expect(changes).toEqual([true, false]);

    stop();
    stubFetch(async () => jsonResponse(null, { status: 401 }));
    await rejection(invokeCommand("list_projects"));
    expect(changes).toEqual([true, false]);
    stubFetch(async () => jsonResponse({ ok: null }));
    await invokeCommand("list_projects");
  });

  it("is never noted inside the desktop shell", async () => {
    installShell(() => Promise.reject("HTTP 401 Unauthorized"));
    await rejection(invokeCommand("list_projects"));
    expect(isSessionRefused()).toBe(false);
  });
});

describe("isDesktopShell", () => {
  it("is true over HTTP from the loopback host, and follows the shell's bridge at every call", async () => {
    await expect(isDesktopShell()).resolves.toBe(true);
    expect(hasShellBridge()).toBe(false);
    installShell(async () => null);
    expect(hasShellBridge()).toBe(true);
    await expect(isDesktopShell()).resolves.toBe(true);
    delete window.__VELDCRAWL__;
    expect(hasShellBridge()).toBe(false);
  });
});

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["an Error", new Error("disk full"), "disk full"],
    ["an Error subclass", new TypeError("Failed to fetch"), "Failed to fetch"],
    ["a core error text", "Project not found", "Project not found"],
    ["an empty text", "", ""],
    ["a number", 42, "42"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
  ])("turns %s into its text", (_what, reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});
