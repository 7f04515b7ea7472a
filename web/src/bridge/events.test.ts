import { afterEach, describe, expect, it, vi } from "vitest";
import { onCoreEvents } from "./events";

// A stand-in for the browser's EventSource that the test feeds by hand.
class FakeEventSource {
  static opened: FakeEventSource[] = [];
  readonly listeners = new Map<string, ((message: MessageEvent) => void)[]>();
  closed = false;
  constructor(
    readonly url: string,
    readonly options: EventSourceInit,
  ) {
    FakeEventSource.opened.push(this);
  }
  addEventListener(name: string, listener: (message: MessageEvent) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), listener]);
  }
  close() {
    this.closed = true;
  }
  emit(name: string, data: string) {
    for (const listener of this.listeners.get(name) ?? []) listener(new MessageEvent(name, { data }));
  }
}

afterEach(() => {
  FakeEventSource.opened = [];
});

describe("onCoreEvents", () => {
  it("served over HTTP, one stream of /events feeds every listener and closes with the last", () => {
    vi.stubGlobal("EventSource", FakeEventSource);
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = onCoreEvents(["crawl:completed"], (name, detail) => first.push([name, detail]));
    const stopSecond = onCoreEvents(["crawl:completed", "crawl:paused"], (name, detail) => second.push([name, detail]));
    expect(FakeEventSource.opened).toHaveLength(1);
    const stream = FakeEventSource.opened[0];
    expect(stream.url).toBe("/events");
    stream.emit("crawl:completed", '{"projectId":"p1"}');
    stream.emit("crawl:paused", "not json");
    expect(first).toEqual([["crawl:completed", { projectId: "p1" }]]);
    expect(second).toEqual([
      ["crawl:completed", { projectId: "p1" }],
      ["crawl:paused", null],
    ]);
    stopFirst();
    expect(stream.closed).toBe(false);
    stopSecond();
    expect(stream.closed).toBe(true);
    stream.emit("crawl:completed", "{}");
    expect(second).toHaveLength(2);
  });

  it("in the desktop shell, the shell's window events are heard and no stream is opened", () => {
    vi.stubGlobal("EventSource", FakeEventSource);
    window.__VELDCRAWL__ = { invoke: async () => null };
    const heard: unknown[] = [];
    const stop = onCoreEvents(["crawl:analysis_updated"], (name, detail) => heard.push([name, detail]));
    window.dispatchEvent(new CustomEvent("crawl:analysis_updated", { detail: { totalCrawled: 3 } }));
    stop();
    window.dispatchEvent(new CustomEvent("crawl:analysis_updated", { detail: {} }));
    expect(heard).toEqual([["crawl:analysis_updated", { totalCrawled: 3 }]]);
    expect(FakeEventSource.opened).toHaveLength(0);
  });
});
