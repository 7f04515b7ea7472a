// Texts the core sends in English (the project identity and crawl-settings checks, "Project not
// found", the loopback host's refusals of an export file), the browser's texts for a failed
// connection to the loopback host and the bridge's text for a session the host refused, matched
// as a whole and shown in the interface language, as the reports page does with its diagnostics. A text that is not
// in the table is shown as it came.

import { SESSION_REFUSED } from "../bridge/invoke";
import { lookUp, type Language } from "./dictionaries";

// What the browser's fetch reports when the loopback host cannot be reached at all; each engine
// words it its own way.
const HOST_UNREACHABLE = ["Failed to fetch", "Load failed", "NetworkError when attempting to fetch resource."];
const HOST_UNREACHABLE_TEXT: Readonly<Record<Language, string>> = {
  en: "Could not connect to the Veldcrawl host. Is the program still running?",
  ru: "Не удалось связаться с хостом Veldcrawl. Программа ещё запущена?",
};

const RUSSIAN: Readonly<Record<string, string>> = {
  "Project not found": "Проект не найден",
  "Project settings not found": "Настройки проекта не найдены",
  "A project can have up to 8 tags.": "У проекта может быть не более 8 тегов.",
  "Auth profile must be none, basic, or bearer.": "Профиль авторизации должен быть none, basic или bearer.",
  "Authorization, Cookie, Host, User-Agent and Content-Length use dedicated settings.":
    "Для Authorization, Cookie, Host, User-Agent и Content-Length есть отдельные настройки.",
  "Basic auth password is required.": "Укажите пароль Basic-авторизации.",
  "Basic auth password must be 2000 characters or less.": "Пароль Basic-авторизации должен быть не длиннее 2000 символов.",
  "Basic auth username is required.": "Укажите имя пользователя Basic-авторизации.",
  "Basic auth username must be 200 characters or less.": "Имя пользователя Basic-авторизации должно быть не длиннее 200 символов.",
  "Bearer token is required.": "Укажите Bearer-токен.",
  "Bearer token must be 4000 characters or less.": "Bearer-токен должен быть не длиннее 4000 символов.",
  "CSV URL list can contain up to 10000 URLs.": "Список URL может содержать не более 10000 URL.",
  "CSV URL list must contain at least one absolute http or https URL.":
    "Список URL должен содержать хотя бы один абсолютный URL с http или https.",
  "CSV URL list must not include a user name or password. Set them in the auth profile instead.":
    "Список URL не должен содержать имя пользователя или пароль. Укажите их в профиле авторизации.",
  "Canonicalized URL policy must be crawlAll, enqueueCanonical, or canonicalTargetOnly.":
    "Политика для канонизированных URL должна быть crawlAll, enqueueCanonical или canonicalTargetOnly.",
  "Concurrency must be between 1 and 20.": "Число потоков должно быть от 1 до 20.",
  "Cookie header cannot contain line breaks.": "Заголовок Cookie не может содержать переносы строк.",
  "Cookie header must be 4000 characters or less.": "Заголовок Cookie должен быть не длиннее 4000 символов.",
  "Crawl budget URL limit must be between 0 and 100000.": "Лимит URL бюджета сканирования должен быть от 0 до 100000.",
  "Crawl budget time must be between 0 and 86400 seconds.": "Время бюджета сканирования должно быть от 0 до 86400 секунд.",
  "Crawl depth must be between 0 and 50.": "Глубина сканирования должна быть от 0 до 50.",
  "Crawl scope must be exactHost, hostWithWww, or includeSubdomains.":
    "Область сканирования должна быть exactHost, hostWithWww или includeSubdomains.",
  "Custom header names must be 80 characters or less.": "Имена заголовков должны быть не длиннее 80 символов.",
  "Custom header names must be unique.": "Имена заголовков не должны повторяться.",
  "Custom header names must be valid HTTP header tokens.": "Имена заголовков должны быть допустимыми именами HTTP-заголовков.",
  "Custom header values must be 2000 characters or less.": "Значения заголовков должны быть не длиннее 2000 символов.",
  "Custom headers can contain up to 20 entries.": "Можно задать не более 20 заголовков.",
  "Custom headers cannot contain line breaks.": "Заголовки не могут содержать переносы строк.",
  "Custom headers require both name and value.": "У каждого заголовка должны быть имя и значение.",
  "Max URL limit must be between 1 and 100000.": "Лимит URL должен быть от 1 до 100000.",
  "Per-host delay must be between 0 and 60000 ms.": "Задержка на хост должна быть от 0 до 60000 мс.",
  "Project name must be 120 characters or less.": "Название проекта должно быть не длиннее 120 символов.",
  "Project name must be at least 2 characters.": "Название проекта должно содержать не менее 2 символов.",
  "Project tags must be 32 characters or less.": "Теги проекта должны быть не длиннее 32 символов.",
  "Render mode must be htmlOnly, detectOnly, or renderedDom.": "Режим рендеринга должен быть htmlOnly, detectOnly или renderedDom.",
  "Request delay must be between 0 and 60000 ms.": "Задержка между запросами должна быть от 0 до 60000 мс.",
  "Retry attempts must be between 0 and 3.": "Число повторных попыток должно быть от 0 до 3.",
  "Retry delay must be between 0 and 10000 ms.": "Задержка перед повтором должна быть от 0 до 10000 мс.",
  "Start URL must be a valid URL.": "Стартовый URL должен быть корректным URL.",
  "Start URL must include a host.": "Стартовый URL должен содержать хост.",
  "Start URL must not include a user name or password. Set them in the auth profile instead.":
    "Стартовый URL не должен содержать имя пользователя или пароль. Укажите их в профиле авторизации.",
  "Start URL must use http or https.": "Стартовый URL должен использовать http или https.",
  "URL parameter names must be 80 characters or less.": "Имена параметров URL должны быть не длиннее 80 символов.",
  "URL parameter names must be plain query parameter names.": "Имена параметров URL должны быть простыми именами параметров запроса.",
  "URL parameter policy can contain up to 100 parameter names.": "Политика параметров URL может содержать не более 100 имён.",
  "URL parameter policy must be keepAll, dropTracking, dropAll, allowList, or blockList.":
    "Политика параметров URL должна быть keepAll, dropTracking, dropAll, allowList или blockList.",
  "User-Agent is required.": "Укажите User-Agent.",
  // The loopback host's refusals of an export file (GET /export-file) and the export-file checks.
  "The loopback token is missing or wrong.": "Ключ доступа к хосту отсутствует или неверен. Откройте интерфейс заново по ссылке программы.",
  "The export file's path is missing.": "Не указан путь к файлу экспорта.",
  "export file must be inside the application exports directory": "Файл экспорта должен лежать в папке экспортов программы.",
  "export file must not have another hard link": "У файла экспорта не должно быть другой жёсткой ссылки.",
  "export file must be a file this program exports (csv, xlsx, xls, json, html, pdf or zip)":
    "Файл экспорта должен быть файлом, который выгружает программа (csv, xlsx, xls, json, html, pdf или zip).",
  "export file must be a file, not a folder": "Файл экспорта должен быть файлом, а не папкой.",
  "invalid export file name": "Недопустимое имя файла экспорта.",
  "failed to build export file URL": "Не удалось составить адрес файла экспорта.",
};

// Refusals that end with the system's own words after a colon: the opening is shown in Russian,
// the system's words as they came.
const OPENINGS: Readonly<Record<string, string>> = {
  "The export file cannot be read: ": "Файл экспорта не удаётся прочитать: ",
  "failed to resolve export file path: ": "Не удалось найти путь к файлу экспорта: ",
  "failed to resolve exports dir: ": "Не удалось найти папку экспортов: ",
};

// The pattern-list checks name their list first ("Include URL patterns can contain up to 50 patterns.").
const PATTERN_LISTS: Readonly<Record<string, string>> = {
  "Include URL patterns": "Шаблоны включения URL",
  "Exclude URL patterns": "Шаблоны исключения URL",
};
const PATTERN_CHECKS: Readonly<Record<string, string>> = {
  " can contain up to 50 patterns.": "{list}: не более 50 шаблонов.",
  " must be 200 characters or less per pattern.": "{list}: каждый шаблон не длиннее 200 символов.",
  " must contain one pattern per entry.": "{list}: по одному шаблону в каждой записи.",
};

/** `message` in `language` when it is a known text of the core, else unchanged. */
export function coreText(message: string, language: Language): string {
  if (HOST_UNREACHABLE.includes(message)) return HOST_UNREACHABLE_TEXT[language];
  if (message === SESSION_REFUSED) return lookUp(language, "workspace.sessionRefused") ?? message;
  if (language === "en") return message;
  const exact = RUSSIAN[message];
  if (exact !== undefined) return exact;
  for (const [opening, openingRu] of Object.entries(OPENINGS)) {
    if (message.startsWith(opening)) return openingRu + message.slice(opening.length);
  }
  for (const [list, listRu] of Object.entries(PATTERN_LISTS)) {
    if (!message.startsWith(list)) continue;
    const check = PATTERN_CHECKS[message.slice(list.length)];
    if (check !== undefined) return check.replace("{list}", listRu);
  }
  return message;
}
