// The interface's colour scheme: twelve palette families of eleven shades plus nineteen
// surface colours, drawn through CSS custom properties on the document root and kept in
// local storage. A family's shades are derived from a new base colour in HSL space.

import { readStored, writeStored } from "../lib/storage";

export const COLORS_STORAGE_KEY = "veldcrawl-interface-colors:v1";

export const SHADES = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950] as const;
export type Shade = (typeof SHADES)[number];

export interface PaletteFamily {
  name: string;
  baseShade: Shade;
  shades: readonly string[];
}

export const PALETTE_FAMILIES: readonly PaletteFamily[] = [
  { name: "slate", baseShade: 900, shades: ["#f8fafc", "#f1f5f9", "#e2e8f0", "#cbd5e1", "#94a3b8", "#64748b", "#475569", "#334155", "#1e293b", "#0f172a", "#020617"] },
  { name: "cyan", baseShade: 700, shades: ["#ecfeff", "#cffafe", "#a5f3fc", "#67e8f9", "#22d3ee", "#06b6d4", "#0891b2", "#0e7490", "#155e75", "#164e63", "#083344"] },
  { name: "teal", baseShade: 700, shades: ["#f0fdfa", "#ccfbf1", "#99f6e4", "#5eead4", "#2dd4bf", "#14b8a6", "#0d9488", "#0f766e", "#115e59", "#134e4a", "#042f2e"] },
  { name: "emerald", baseShade: 600, shades: ["#ecfdf5", "#d1fae5", "#a7f3d0", "#6ee7b7", "#34d399", "#10b981", "#059669", "#047857", "#065f46", "#064e3b", "#022c22"] },
  { name: "amber", baseShade: 500, shades: ["#fffbeb", "#fef3c7", "#fde68a", "#fcd34d", "#fbbf24", "#f59e0b", "#d97706", "#b45309", "#92400e", "#78350f", "#451a03"] },
  { name: "red", baseShade: 600, shades: ["#fef2f2", "#fee2e2", "#fecaca", "#fca5a5", "#f87171", "#ef4444", "#dc2626", "#b91c1c", "#991b1b", "#7f1d1d", "#450a0a"] },
  { name: "sky", baseShade: 600, shades: ["#f0f9ff", "#e0f2fe", "#bae6fd", "#7dd3fc", "#38bdf8", "#0ea5e9", "#0284c7", "#0369a1", "#075985", "#0c4a6e", "#082f49"] },
  { name: "indigo", baseShade: 600, shades: ["#eef2ff", "#e0e7ff", "#c7d2fe", "#a5b4fc", "#818cf8", "#6366f1", "#4f46e5", "#4338ca", "#3730a3", "#312e81", "#1e1b4b"] },
  { name: "violet", baseShade: 600, shades: ["#f5f3ff", "#ede9fe", "#ddd6fe", "#c4b5fd", "#a78bfa", "#8b5cf6", "#7c3aed", "#6d28d9", "#5b21b6", "#4c1d95", "#2e1065"] },
  { name: "rose", baseShade: 600, shades: ["#fff1f2", "#ffe4e6", "#fecdd3", "#fda4af", "#fb7185", "#f43f5e", "#e11d48", "#be123c", "#9f1239", "#881337", "#4c0519"] },
  { name: "fuchsia", baseShade: 600, shades: ["#fdf4ff", "#fae8ff", "#f5d0fe", "#f0abfc", "#e879f9", "#d946ef", "#c026d3", "#a21caf", "#86198f", "#701a75", "#4a044e"] },
  { name: "green", baseShade: 600, shades: ["#f0fdf4", "#dcfce7", "#bbf7d0", "#86efac", "#4ade80", "#22c55e", "#16a34a", "#15803d", "#166534", "#14532d", "#052e16"] },
];

type Follows = "slate" | "teal" | "white";

export interface SurfaceToken {
  name: string;
  defaultColor: string;
  labelKey: string;
  follows: Follows;
}

export const SURFACE_TOKENS: readonly SurfaceToken[] = [
  { name: "panel", defaultColor: "#ffffff", labelKey: "settingsPage.tokenPanel", follows: "slate" },
  { name: "inverse", defaultColor: "#ffffff", labelKey: "settingsPage.tokenInverse", follows: "white" },
  { name: "canvas", defaultColor: "#f3f6f5", labelKey: "settingsPage.tokenCanvas", follows: "slate" },
  { name: "canvasStart", defaultColor: "#f7faf9", labelKey: "settingsPage.tokenCanvasStart", follows: "slate" },
  { name: "canvasMiddle", defaultColor: "#eef3f4", labelKey: "settingsPage.tokenCanvasMiddle", follows: "slate" },
  { name: "canvasEnd", defaultColor: "#e9eef2", labelKey: "settingsPage.tokenCanvasEnd", follows: "slate" },
  { name: "sidebarStart", defaultColor: "#0b1120", labelKey: "settingsPage.tokenSidebarStart", follows: "slate" },
  { name: "sidebarMiddle", defaultColor: "#111827", labelKey: "settingsPage.tokenSidebarMiddle", follows: "slate" },
  { name: "heroStart", defaultColor: "#07111f", labelKey: "settingsPage.tokenHeroStart", follows: "slate" },
  { name: "heroEnd", defaultColor: "#172033", labelKey: "settingsPage.tokenHeroEnd", follows: "slate" },
  { name: "heroDashboard", defaultColor: "#0f3f46", labelKey: "settingsPage.tokenHeroDashboard", follows: "teal" },
  { name: "heroProject", defaultColor: "#0e3b3f", labelKey: "settingsPage.tokenHeroProject", follows: "teal" },
  { name: "heroCrawl", defaultColor: "#12312d", labelKey: "settingsPage.tokenHeroCrawl", follows: "teal" },
  { name: "heroDetails", defaultColor: "#12373a", labelKey: "settingsPage.tokenHeroDetails", follows: "teal" },
  { name: "heroSkeleton", defaultColor: "#12343b", labelKey: "settingsPage.tokenHeroSkeleton", follows: "teal" },
  { name: "checker", defaultColor: "#eef2f7", labelKey: "settingsPage.tokenChecker", follows: "slate" },
  { name: "linkSpecial", defaultColor: "#0f6b78", labelKey: "settingsPage.tokenLinkSpecial", follows: "teal" },
  { name: "accentHover", defaultColor: "#0d665f", labelKey: "settingsPage.tokenAccentHover", follows: "teal" },
  { name: "accentPressed", defaultColor: "#0a524d", labelKey: "settingsPage.tokenAccentPressed", follows: "teal" },
];

/** Colour name to "#rrggbb". */
export type ColorScheme = Record<string, string>;

const VALID_COLOR = /^#[0-9a-fA-F]{6}$/;

export function isValidColor(value: unknown): value is string {
  return typeof value === "string" && VALID_COLOR.test(value);
}

function familyByName(name: string): PaletteFamily | undefined {
  return PALETTE_FAMILIES.find((family) => family.name === name);
}

function defaultBase(family: PaletteFamily): string {
  return family.shades[SHADES.indexOf(family.baseShade)];
}

function buildDefaultScheme(): ColorScheme {
  const scheme: ColorScheme = {};
  for (const token of SURFACE_TOKENS) scheme[token.name] = token.defaultColor;
  for (const family of PALETTE_FAMILIES) {
    scheme[family.name] = defaultBase(family);
    SHADES.forEach((shade, index) => (scheme[`${family.name}${shade}`] = family.shades[index]));
  }
  return scheme;
}

export const DEFAULT_COLOR_SCHEME: Readonly<ColorScheme> = Object.freeze(buildDefaultScheme());
export const COLOR_NAMES: readonly string[] = Object.keys(DEFAULT_COLOR_SCHEME);

// ---- HSL arithmetic ---------------------------------------------------------------------

interface Hsl {
  h: number;
  s: number;
  l: number;
}

function channels(color: string): [number, number, number] {
  const value = parseInt(color.slice(1), 16);
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

function toHsl(color: string): Hsl {
  const [r, g, b] = channels(color).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return { h: h * 60, s, l };
}

function hueToChannel(p: number, q: number, t: number): number {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1 / 6) return p + (q - p) * 6 * t;
  if (t < 1 / 2) return q;
  if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
  return p;
}

function fromHsl({ h, s, l }: Hsl): string {
  let rgb: number[];
  if (s === 0) {
    rgb = [l, l, l];
  } else {
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const p = 2 * l - q;
    const hue = h / 360;
    rgb = [hueToChannel(p, q, hue + 1 / 3), hueToChannel(p, q, hue), hueToChannel(p, q, hue - 1 / 3)];
  }
  return (
    "#" +
    rgb
      .map((c) => Math.floor(Math.min(1, Math.max(0, c)) * 255 + 0.5))
      .map((c) => c.toString(16).padStart(2, "0"))
      .join("")
  );
}

/** A shade derived from its default `shade`, the family's default `base` and a new base. */
export function deriveShade(shade: string, base: string, newBase: string): string {
  if (newBase.toLowerCase() === base.toLowerCase()) return shade.toLowerCase();
  const n = toHsl(newBase);
  const s = toHsl(shade);
  const b = toHsl(base);
  const saturation = Math.min(1, (n.s * s.s) / Math.max(b.s, 0.01));
  const lightness = s.l > b.l ? n.l + ((1 - n.l) * (s.l - b.l)) / (1 - b.l) : (n.l * s.l) / b.l;
  return fromHsl({ h: n.h, s: saturation, l: lightness });
}

// ---- Scheme operations ------------------------------------------------------------------

/** A new scheme with `familyName`'s base colour set and its shades derived from the defaults. */
export function setPaletteBaseColor(scheme: ColorScheme, familyName: string, color: string): ColorScheme {
  if (!isValidColor(color)) throw new Error("Invalid palette color");
  const family = familyByName(familyName);
  if (!family) throw new Error("Invalid palette color");
  const next = { ...scheme };
  const base = defaultBase(family);
  const lower = color.toLowerCase();
  next[family.name] = lower;
  SHADES.forEach((shade, index) => {
    next[`${family.name}${shade}`] = shade === family.baseShade ? lower : deriveShade(family.shades[index], base, lower);
  });
  return next;
}

export interface ColorThemePreset {
  id: string;
  labelKey: string;
  slate: string;
  cyan: string;
  teal: string;
  overrides: Record<string, string>;
}

const THEME_FIXED: Record<string, string> = {
  emerald: "#15803d",
  amber: "#d97706",
  red: "#dc2626",
  indigo: "#4f46e5",
  violet: "#7c3aed",
  rose: "#e11d48",
  fuchsia: "#c026d3",
  green: "#16a34a",
};

const PRESET_TABLE: readonly ColorThemePreset[] = [
  { id: "ocean", labelKey: "settingsPage.themeOcean", slate: "#142c46", cyan: "#0369a1", teal: "#0e7490", overrides: { indigo: "#2563eb", violet: "#6366f1" } },
  { id: "forest", labelKey: "settingsPage.themeForest", slate: "#1b3029", cyan: "#166534", teal: "#0f766e", overrides: { sky: "#0e7490", indigo: "#475569", violet: "#6d5d8c" } },
  { id: "iris", labelKey: "settingsPage.themeIris", slate: "#29213f", cyan: "#6d28d9", teal: "#7c3aed", overrides: { sky: "#6366f1", indigo: "#4338ca", fuchsia: "#a21caf" } },
  { id: "sand", labelKey: "settingsPage.themeSand", slate: "#352d24", cyan: "#92400e", teal: "#a16207", overrides: { sky: "#0e7490", indigo: "#57534e", violet: "#7e5b83" } },
  { id: "quartz", labelKey: "settingsPage.themeQuartz", slate: "#382731", cyan: "#be185d", teal: "#9d174d", overrides: { sky: "#7c3aed", indigo: "#6d28d9", violet: "#a21caf" } },
  { id: "graphite", labelKey: "settingsPage.themeGraphite", slate: "#27272a", cyan: "#475569", teal: "#52525b", overrides: { sky: "#64748b", indigo: "#52525b", violet: "#71717a" } },
];

/** The scheme of a preset theme. */
export function buildThemeScheme(preset: ColorThemePreset): ColorScheme {
  const bases: Record<string, string> = {
    slate: preset.slate,
    cyan: preset.cyan,
    teal: preset.teal,
    sky: preset.cyan,
    ...THEME_FIXED,
    ...preset.overrides,
  };
  let scheme: ColorScheme = { ...DEFAULT_COLOR_SCHEME };
  for (const family of PALETTE_FAMILIES) scheme = setPaletteBaseColor(scheme, family.name, bases[family.name]);
  const slate = familyByName("slate")!;
  const teal = familyByName("teal")!;
  for (const token of SURFACE_TOKENS) {
    if (token.follows === "white") continue;
    if (token.name === "panel") scheme.panel = deriveShade("#f8fafc", defaultBase(slate), preset.slate);
    else if (token.follows === "teal") scheme[token.name] = deriveShade(token.defaultColor, defaultBase(teal), preset.teal);
    else scheme[token.name] = deriveShade(token.defaultColor, defaultBase(slate), preset.slate);
  }
  return scheme;
}

export const COLOR_THEME_PRESETS: readonly (ColorThemePreset & { scheme: Readonly<ColorScheme> })[] = PRESET_TABLE.map(
  (preset) => ({ ...preset, scheme: Object.freeze(buildThemeScheme(preset)) }),
);

function sameScheme(a: ColorScheme, b: ColorScheme): boolean {
  return COLOR_NAMES.every((name) => a[name] === b[name]);
}

/** "default", the id of the first preset equal to `scheme`, or "custom". */
export function detectColorTheme(scheme: ColorScheme): string {
  if (sameScheme(scheme, DEFAULT_COLOR_SCHEME)) return "default";
  return COLOR_THEME_PRESETS.find((preset) => sameScheme(scheme, preset.scheme))?.id ?? "custom";
}

/** The stored scheme merged over the defaults; never fails. */
export function loadInterfaceColors(): ColorScheme {
  let scheme: ColorScheme = { ...DEFAULT_COLOR_SCHEME };
  let stored: unknown;
  try {
    stored = JSON.parse(readStored(COLORS_STORAGE_KEY) ?? "{}");
  } catch {
    return scheme;
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return scheme;
  const entries = stored as Record<string, unknown>;
  for (const family of PALETTE_FAMILIES) {
    const base = entries[family.name];
    if (Object.prototype.hasOwnProperty.call(entries, family.name) && isValidColor(base))
      scheme = setPaletteBaseColor(scheme, family.name, base);
  }
  for (const name of COLOR_NAMES) {
    const value = entries[name];
    if (Object.prototype.hasOwnProperty.call(entries, name) && isValidColor(value)) scheme[name] = value.toLowerCase();
  }
  return scheme;
}

/** Checks and stores a whole scheme. */
export function saveInterfaceColors(scheme: ColorScheme): void {
  const stored: ColorScheme = {};
  for (const name of COLOR_NAMES) {
    const value = scheme[name];
    if (!isValidColor(value)) throw new Error("Invalid interface color");
    stored[name] = value.toLowerCase();
  }
  writeStored(COLORS_STORAGE_KEY, JSON.stringify(stored));
}

function channelText(color: string): string {
  return channels(color).join(" ");
}

/** The CSS custom properties of every shade and surface token, with their names. */
export function colorProperties(): { name: string; property: string }[] {
  const list: { name: string; property: string }[] = [];
  for (const family of PALETTE_FAMILIES)
    for (const shade of SHADES) list.push({ name: `${family.name}${shade}`, property: `--palette-${family.name}-${shade}` });
  for (const token of SURFACE_TOKENS) list.push({ name: token.name, property: `--ui-${token.name}` });
  return list;
}

/** Sets the custom properties that differ from the defaults; removes the others. */
export function applyInterfaceColors(scheme: ColorScheme, root: HTMLElement = document.documentElement): void {
  for (const { name, property } of colorProperties()) {
    const fallback = DEFAULT_COLOR_SCHEME[name];
    const value = isValidColor(scheme[name]) ? scheme[name].toLowerCase() : fallback;
    if (value === fallback) root.style.removeProperty(property);
    else root.style.setProperty(property, channelText(value));
  }
}
