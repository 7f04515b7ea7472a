// A recording stand-in for the desktop shell's bridge: every call is logged in order, and
// each command's answer comes from a handler the test sets (by default null).

import { vi } from "vitest";

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>) => unknown;

export function installFakeBridge(handlers: Record<string, Handler> = {}) {
  const calls: RecordedCall[] = [];
  const invoke = vi.fn(async (name: string, args: object) => {
    const copy = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    calls.push({ name, args: copy });
    const handler = handlers[name];
    return handler ? handler(copy) : null;
  });
  window.__VELDCRAWL__ = { invoke };
  return { calls, invoke, handlers, names: () => calls.map((call) => call.name) };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

/** The value with which `promise` is refused; fails the test when it resolves. */
export async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (reason) {
    return reason;
  }
  throw new Error("expected the call to be refused");
}
