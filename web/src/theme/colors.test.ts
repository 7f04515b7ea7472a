import { describe, expect, it } from "vitest";
import {
  COLORS_STORAGE_KEY,
  COLOR_NAMES,
  COLOR_THEME_PRESETS,
  DEFAULT_COLOR_SCHEME,
  applyInterfaceColors,
  detectColorTheme,
  loadInterfaceColors,
  saveInterfaceColors,
  setPaletteBaseColor,
  type ColorScheme,
} from "./colors";

const preset = (id: string) => COLOR_THEME_PRESETS.find((candidate) => candidate.id === id)!.scheme;

function customProperties(root: HTMLElement): string[] {
  return Array.from(root.style).filter((name) => name.startsWith("--palette-") || name.startsWith("--ui-"));
}

describe("colour schemes", () => {
  it("has 163 names: 19 surface tokens and 12 families of a base and 11 shades", () => {
    expect(COLOR_NAMES).toHaveLength(163);
    expect(DEFAULT_COLOR_SCHEME.slate).toBe(DEFAULT_COLOR_SCHEME.slate900);
    expect(DEFAULT_COLOR_SCHEME.amber).toBe(DEFAULT_COLOR_SCHEME.amber500);
  });

  it("builds the ocean theme", () => {
    const ocean = preset("ocean");
    expect({
      slate900: ocean.slate900,
      slate50: ocean.slate50,
      panel: ocean.panel,
      cyan300: ocean.cyan300,
      canvas: ocean.canvas,
      sidebarStart: ocean.sidebarStart,
      heroStart: ocean.heroStart,
      heroProject: ocean.heroProject,
      inverse: ocean.inverse,
      indigo: ocean.indigo,
    }).toEqual({
      slate900: "#142c46",
      slate50: "#f8fafd",
      panel: "#f8fafd",
      cyan300: "#64c8ff",
      canvas: "#f4f5f7",
      sidebarStart: "#0f2135",
      heroStart: "#081d34",
      heroProject: "#0f3f4d",
      inverse: "#ffffff",
      indigo: "#2563eb",
    });
  });

  it("forest keeps the default teal and every teal-following token", () => {
    const forest = preset("forest");
    expect(forest.heroProject).toBe("#0e3b3f");
    for (const shade of [50, 100, 500, 950]) expect(forest[`teal${shade}`]).toBe(DEFAULT_COLOR_SCHEME[`teal${shade}`]);
  });

  it("derives a family's shades from a new base colour", () => {
    const scheme = setPaletteBaseColor(DEFAULT_COLOR_SCHEME, "cyan", "#FF0000");
    expect([scheme.cyan, scheme.cyan50, scheme.cyan500, scheme.cyan700]).toEqual(["#ff0000", "#fff1f1", "#ff2b2b", "#ff0000"]);
    expect(detectColorTheme(scheme)).toBe("custom");
    expect(() => setPaletteBaseColor(DEFAULT_COLOR_SCHEME, "cyan", "red")).toThrow("Invalid palette color");
  });

  it("detects the default, each preset and custom schemes", () => {
    expect(detectColorTheme({ ...DEFAULT_COLOR_SCHEME })).toBe("default");
    for (const theme of COLOR_THEME_PRESETS) expect(detectColorTheme({ ...theme.scheme })).toBe(theme.id);
    const edited: ColorScheme = { ...preset("iris"), violet300: "#000000" };
    expect(detectColorTheme(edited)).toBe("custom");
    // Changing that family's base afterwards replaces the hand-edited shade.
    expect(setPaletteBaseColor(edited, "violet", edited.violet).violet300).toBe(preset("iris").violet300);
  });
});

describe("stored schemes", () => {
  it("a fresh interface loads the default scheme and sets no custom property", () => {
    expect(loadInterfaceColors()).toEqual(DEFAULT_COLOR_SCHEME);
    applyInterfaceColors(loadInterfaceColors());
    expect(customProperties(document.documentElement)).toEqual([]);
  });

  it.each(["not json", "[1,2]", "null", '"text"'])("a damaged stored scheme %j loads as the default", (stored) => {
    localStorage.setItem(COLORS_STORAGE_KEY, stored);
    expect(loadInterfaceColors()).toEqual(DEFAULT_COLOR_SCHEME);
  });

  it("derives the shades of a stored base colour and ignores invalid or unknown entries", () => {
    localStorage.setItem(COLORS_STORAGE_KEY, JSON.stringify({ cyan: "#ff0000", panel: "#12", teal50: 5, bogus: "#000000" }));
    const scheme = loadInterfaceColors();
    expect(scheme.cyan50).toBe("#fff1f1");
    expect(scheme.panel).toBe("#ffffff");
    expect(scheme.teal50).toBe(DEFAULT_COLOR_SCHEME.teal50);
    expect(scheme).not.toHaveProperty("bogus");
  });

  it("a stored upper-case scheme loads in lower case and still equals its preset", () => {
    const upper = Object.fromEntries(Object.entries(preset("sand")).map(([name, color]) => [name, color.toUpperCase()]));
    localStorage.setItem(COLORS_STORAGE_KEY, JSON.stringify(upper));
    expect(detectColorTheme(loadInterfaceColors())).toBe("sand");
  });

  it("saves all 163 names in lower case, and refuses a scheme with an invalid colour", () => {
    saveInterfaceColors({ ...preset("quartz"), slate50: preset("quartz").slate50.toUpperCase() });
    const stored = JSON.parse(localStorage.getItem(COLORS_STORAGE_KEY)!);
    expect(Object.keys(stored)).toHaveLength(163);
    expect(stored.slate50).toBe(preset("quartz").slate50);
    expect(() => saveInterfaceColors({ ...DEFAULT_COLOR_SCHEME, red500: "#zzzzzz" })).toThrow("Invalid interface color");
    expect(JSON.parse(localStorage.getItem(COLORS_STORAGE_KEY)!).red500).toBe(stored.red500);
  });

  it("applies only the colours that differ from the defaults, as three decimal channels", () => {
    const root = document.documentElement;
    const graphite = preset("graphite");
    applyInterfaceColors(graphite, root);
    expect(root.style.getPropertyValue("--palette-slate-900")).toBe("39 39 42");
    expect(root.style.getPropertyValue("--ui-inverse")).toBe("");
    const set = customProperties(root);
    const differing = COLOR_NAMES.filter((name) => !/^(slate|cyan|teal|emerald|amber|red|sky|indigo|violet|rose|fuchsia|green)$/.test(name)).filter(
      (name) => graphite[name] !== DEFAULT_COLOR_SCHEME[name],
    );
    expect(set).toHaveLength(differing.length);
    applyInterfaceColors({ ...DEFAULT_COLOR_SCHEME }, root);
    expect(customProperties(root)).toEqual([]);
  });
});
