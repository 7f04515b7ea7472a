import { describe, expect, it } from "vitest";
import { lookUp, type Language } from "../i18n/dictionaries";
import { formatInteger } from "./format";
import { unreadPages, unreadScoreNote } from "./unreadPages";

describe("the pages that could not be read", () => {
  it.each<[string, unknown, { reason: string; count: number }[]]>([
    ["no summary", null, []],
    ["a summary of an older core, without the member", { status: "completed" }, []],
    ["no list", { unreadPages: { parse_failed: 2 } }, []],
    [
      "the core's order of reasons, whatever the list's",
      { unreadPages: [{ reason: "parse_memory_limit", count: 1 }, { reason: "parse_failed", count: 3 }, { reason: "parse_time_limit", count: 2 }] },
      [
        { reason: "parse_failed", count: 3 },
        { reason: "parse_time_limit", count: 2 },
        { reason: "parse_memory_limit", count: 1 },
      ],
    ],
    [
      "unknown reasons, zero, fractions, texts and a second entry of a reason left out",
      {
        unreadPages: [
          { reason: "parse_refused", count: 4 },
          { reason: "parse_failed", count: 0 },
          { reason: "parse_time_limit", count: 1.5 },
          { reason: "parse_memory_limit", count: "2" },
          null,
          { reason: "parse_failed", count: 5 },
          { reason: "parse_failed", count: 9 },
        ],
      },
      [{ reason: "parse_failed", count: 5 }],
    ],
    [
      "a parser that stopped answering is a reason of its own, last in the core's order",
      { unreadPages: [{ reason: "parser_stopped", count: 2 }, { reason: "parse_failed", count: 1 }] },
      [
        { reason: "parse_failed", count: 1 },
        { reason: "parser_stopped", count: 2 },
      ],
    ],
    [
      "a body that did not arrive whole is a reason of its own, after the parse's",
      { unreadPages: [{ reason: "body_incomplete", count: 3 }, { reason: "parser_stopped", count: 1 }] },
      [
        { reason: "parser_stopped", count: 1 },
        { reason: "body_incomplete", count: 3 },
      ],
    ],
  ])("%s", (_case, summary, entries) => {
    const unread = unreadPages(summary);
    expect(unread.entries).toEqual(entries);
    expect(unread.total).toBe(entries.reduce((sum, entry) => sum + entry.count, 0));
  });
});

describe("the health score's note on the pages it leaves out", () => {
  const twoUnread = { unreadPages: [{ reason: "parse_failed", count: 1 }, { reason: "parse_memory_limit", count: 1 }] };
  it.each<[string, unknown, Language, string | null]>([
    ["no summary", null, "en", null],
    ["every page read", { unreadPages: [] }, "en", null],
    ["every page read, in Russian", { unreadPages: [] }, "ru", null],
    ["only entries that count nothing", { unreadPages: [{ reason: "parse_failed", count: 0 }, { reason: "parse_refused", count: 3 }] }, "en", null],
    ["two pages by two reasons", twoUnread, "en", "2 pages that could not be read are not in the score"],
    ["two pages by two reasons, in Russian", twoUnread, "ru", "Страницы, которые не удалось прочитать, не учтены в оценке: 2"],
    [
      "a grouped count",
      { unreadPages: [{ reason: "parse_time_limit", count: 1203 }] },
      "ru",
      `Страницы, которые не удалось прочитать, не учтены в оценке: ${formatInteger(1203)}`,
    ],
  ])("%s", (_case, summary, language, note) => {
    expect(unreadScoreNote(summary, (key) => lookUp(language, key))).toBe(note);
  });
});
