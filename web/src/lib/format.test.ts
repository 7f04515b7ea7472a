import { describe, expect, it } from "vitest";
import { formatBytes, formatDateTime, formatDecimal, formatInteger } from "./format";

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

describe("formatDecimal", () => {
  it.each<[number, string, number, boolean, string]>([
    // The decimal mark of the interface language, the groups the Russian way in both.
    [8.9, "en", 1, false, "8.9"],
    [8.9, "ru", 1, false, "8,9"],
    [0.35, "en", 1, false, "0.4"],
    [0.35, "ru", 1, false, "0,4"],
    [2, "en", 1, false, "2"],
    [2, "en", 1, true, "2.0"],
    [2, "ru", 1, true, "2,0"],
    [12345.67, "en", 1, false, "12 345.7"],
    [12345.67, "ru", 1, false, "12 345,7"],
    [0.12344, "en", 4, true, "0.1234"],
    [0.00005, "ru", 4, true, "0,0001"],
    [-1.25, "en", 1, false, "-1.3"],
    [-0.04, "en", 1, true, "0.0"],
    [Number.NaN, "en", 1, false, "0"],
  ])("%d in %s with %d decimals (fixed %s) is %s", (value, language, digits, fixed, expected) => {
    expect(plain(formatDecimal(value, language, digits, fixed))).toBe(expected);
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
