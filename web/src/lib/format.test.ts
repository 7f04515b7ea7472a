import { describe, expect, it } from "vitest";
import { formatBytes, formatDateTime, formatInteger } from "./format";

// Intl puts a narrow no-break space between groups in ru-RU; compare with plain spaces.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

describe("formatBytes", () => {
  it.each<[number, string, string]>([
    [0, "ru-RU", "0 B"],
    [-5, "ru-RU", "0 B"],
    [Number.NaN, "ru-RU", "0 B"],
    [Number.POSITIVE_INFINITY, "en-US", "0 B"],
    [512, "en-US", "512 B"],
    [1536, "ru-RU", "1,5 KB"],
    [1536, "en-US", "1.5 KB"],
    [1024, "en-US", "1 KB"],
    [1234, "en-US", "1.21 KB"],
    [10 * 1024 * 1024, "en-US", "10 MB"],
    [15.25 * 1024 * 1024, "en-US", "15.3 MB"],
    [3 * 1024 ** 3, "en-US", "3 GB"],
    [2 ** 50, "en-US", "1,024 TB"],
  ])("%d bytes in %s is %s", (bytes, locale, expected) => {
    expect(formatBytes(bytes, locale)).toBe(expected);
  });

  it("uses the Russian locale by default", () => {
    expect(formatBytes(1536)).toBe("1,5 KB");
  });
});

describe("formatInteger", () => {
  it("groups the Russian way whatever the interface language", () => {
    expect(plain(formatInteger(1234567))).toBe("1 234 567");
    expect(formatInteger(999)).toBe("999");
  });
});

describe("formatDateTime", () => {
  it("reads nine fractional digits with +00:00 and writes day, month, year, hour and minute", () => {
    const expected = new Intl.DateTimeFormat("en-GB", {
      day: "2-digit",
      month: "2-digit",
      year: "numeric",
      hour: "2-digit",
      minute: "2-digit",
    }).format(new Date("2026-03-04T05:06:07.123Z"));
    expect(formatDateTime("2026-03-04T05:06:07.123456789+00:00", "en-GB")).toBe(expected);
    expect(formatDateTime("2026-03-04T05:06:07.123456Z", "en-GB")).toBe(expected);
  });

  it("returns a text that is no date unchanged", () => {
    expect(formatDateTime("not a date", "ru-RU")).toBe("not a date");
    expect(formatDateTime("", "ru-RU")).toBe("");
  });
});
