// Number, size and date formatting shared by the pages.

const integerFormat = new Intl.NumberFormat("ru-RU");

/** The number with Russian digit grouping, whatever the interface language. */
export function formatInteger(value: number): string {
  return integerFormat.format(value);
}

const decimalFormats = new Map<string, Intl.NumberFormat>();

/**
 * A number rounded half up to `digits` decimals, grouped the Russian way like `formatInteger`,
 * with the decimal mark of the interface language: a comma in Russian, a point in English.
 * Trailing zeros go unless `fixed` keeps all `digits` of them.
 */
export function formatDecimal(value: number, language: string, digits: number, fixed = false): string {
  if (!Number.isFinite(value)) return formatInteger(0);
  const scale = 10 ** digits;
  // Halves upwards on the decimal the page shows (0.35 gives 0.4), not on the binary fraction.
  const rounded = Math.sign(value) * Math.round(Math.abs(value) * scale + 1e-9) / scale;
  const key = `${digits}:${fixed}`;
  let format = decimalFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat("ru-RU", { minimumFractionDigits: fixed ? digits : 0, maximumFractionDigits: digits });
    decimalFormats.set(key, format);
  }
  const mark = language === "en" ? "." : ",";
  return format
    .formatToParts(rounded === 0 ? 0 : rounded)
    .map((part) => (part.type === "decimal" ? mark : part.value))
    .join("");
}

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** A byte count with a binary unit: "0 B", "1,5 KB", "10 MB"; never beyond "TB". */
export function formatBytes(bytes: number, locale: string = "ru-RU"): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let unit = 0;
  while (unit < BYTE_UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  const value = bytes / 1024 ** unit;
  const digits = unit === 0 ? 0 : value >= 10 ? 1 : 2;
  const text = new Intl.NumberFormat(locale, { maximumFractionDigits: digits }).format(value);
  return `${text} ${BYTE_UNITS[unit]}`;
}

// More than three fractional digits directly before the zone: cut to milliseconds.
const LONG_FRACTION = /(\.\d{3})\d+(?=(Z|[+-]\d{2}:\d{2})$)/;

/** Day, month, full year, hour and minute in the locale's order; non-dates unchanged. */
export function formatDateTime(value: string, locale?: string): string {
  const date = new Date(value.replace(LONG_FRACTION, "$1"));
  if (Number.isNaN(date.getTime())) return value;
  return new Intl.DateTimeFormat(locale, {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  }).format(date);
}

/** The interface language's locale. */
export function localeOf(language: string): string {
  return language === "en" ? "en-US" : "ru-RU";
}
