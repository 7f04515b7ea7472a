import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { readStored, writeStored } from "../lib/storage";
import { coreText } from "./coreTexts";
import { lookUp, type Language } from "./dictionaries";

export const LANGUAGE_STORAGE_KEY = "marrowfield-language";

export interface I18nValue {
  language: Language;
  setLanguage: (language: Language) => void;
  /** The text of `key`; undefined (rendered as nothing) for a key the dictionary lacks. */
  t: (key: string) => string | undefined;
  /** A message of the core in the interface language when it is a known one, else as it came. */
  coreText: (message: string) => string;
}

const I18nContext = createContext<I18nValue | null>(null);

/** The stored language: exactly "en" or "ru"; anything else starts in Russian. */
export function storedLanguage(): Language {
  const stored = readStored(LANGUAGE_STORAGE_KEY);
  return stored === "en" || stored === "ru" ? stored : "ru";
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [language, setCurrent] = useState<Language>(storedLanguage);
  const setLanguage = useCallback((next: Language) => {
    writeStored(LANGUAGE_STORAGE_KEY, next);
    setCurrent(next);
  }, []);
  const t = useCallback((key: string) => lookUp(language, key), [language]);
  const shown = useCallback((message: string) => coreText(message, language), [language]);
  // The document's language follows the interface's, for screen readers and hyphenation.
  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);
  const value = useMemo(() => ({ language, setLanguage, t, coreText: shown }), [language, setLanguage, t, shown]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within I18nProvider");
  return value;
}
