import { describe, expect, it } from "vitest";
import { deferred } from "../test/fakeBridge";
import { createLatestRequest } from "./latestRequest";

describe("latest request wins", () => {
  it("applies only the newest call's reply, even when an older one answers later", async () => {
    const tracker = createLatestRequest();
    const older = deferred<string>();
    const newer = deferred<string>();
    const applied: string[] = [];
    const first = tracker.run(() => older.promise, (reply) => applied.push(reply));
    const second = tracker.run(() => newer.promise, (reply) => applied.push(reply));
    newer.resolve("new");
    older.resolve("old");
    await Promise.all([first, second]);
    expect(applied).toEqual(["new"]);
  });

  it("drops a stale failure and applies the current one", async () => {
    const tracker = createLatestRequest();
    const failures: unknown[] = [];
    const older = deferred<string>();
    const first = tracker.run(() => older.promise, () => undefined, (reason) => failures.push(reason));
    const second = tracker.run(() => Promise.reject("newest failed"), () => undefined, (reason) => failures.push(reason));
    older.reject("stale failure");
    await Promise.all([first, second]);
    expect(failures).toEqual(["newest failed"]);
  });

  it("cancel makes the call under way stale", async () => {
    const tracker = createLatestRequest();
    const pending = deferred<number>();
    const applied: number[] = [];
    const run = tracker.run(() => pending.promise, (reply) => applied.push(reply));
    tracker.cancel();
    pending.resolve(1);
    await run;
    expect(applied).toEqual([]);
  });
});
