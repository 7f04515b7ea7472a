import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { DEFAULT_COLOR_SCHEME, colorProperties } from "./colors";

const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "styles.css"), "utf8");

describe("the stylesheet's colour properties", () => {
  it("declares all 151 properties on the root with the default scheme's channels", () => {
    const properties = colorProperties();
    expect(properties).toHaveLength(151);
    for (const { name, property } of properties) {
      const value = parseInt(DEFAULT_COLOR_SCHEME[name].slice(1), 16);
      const channels = `${(value >> 16) & 255} ${(value >> 8) & 255} ${value & 255}`;
      expect(css).toContain(`  ${property}: ${channels};`);
      // Every utility colour refers to its property, with the default as fallback.
      expect(css).toContain(`var(${property}, ${channels})`);
    }
    expect(css).toContain("--color-white: rgb(var(--ui-inverse, 255 255 255));");
  });
});
