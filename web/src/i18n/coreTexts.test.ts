import { describe, expect, it } from "vitest";
import { coreText } from "./coreTexts";

describe("coreText", () => {
  it.each([
    ["Project name must be at least 2 characters.", "ru", "Название проекта должно содержать не менее 2 символов."],
    ["Project name must be at least 2 characters.", "en", "Project name must be at least 2 characters."],
    ["Project not found", "ru", "Проект не найден"],
    ["Include URL patterns can contain up to 50 patterns.", "ru", "Шаблоны включения URL: не более 50 шаблонов."],
    ["Exclude URL patterns must contain one pattern per entry.", "ru", "Шаблоны исключения URL: по одному шаблону в каждой записи."],
    [
      "Start URL must not include a user name or password. Set them in the auth profile instead.",
      "ru",
      "Стартовый URL не должен содержать имя пользователя или пароль. Укажите их в профиле авторизации.",
    ],
    [
      "CSV URL list must not include a user name or password. Set them in the auth profile instead.",
      "ru",
      "Список URL не должен содержать имя пользователя или пароль. Укажите их в профиле авторизации.",
    ],
    ["Failed to fetch", "en", "Could not connect to the Veldcrawl host. Is the program still running?"],
    ["Load failed", "ru", "Не удалось связаться с хостом Veldcrawl. Программа ещё запущена?"],
    // The bridge's text for a session the loopback host refused.
    [
      "The Veldcrawl host did not accept this page's session.",
      "ru",
      "Программа не приняла сеанс этой страницы: откройте адрес, который она вывела при запуске.",
    ],
    [
      "The Veldcrawl host did not accept this page's session.",
      "en",
      "The program did not accept this page's session: open the address it printed when it started.",
    ],
    // The loopback host's refusals of an export file, whole or with the system's words after them.
    ["export file must be inside the application exports directory", "ru", "Файл экспорта должен лежать в папке экспортов программы."],
    ["export file must not have another hard link", "ru", "У файла экспорта не должно быть другой жёсткой ссылки."],
    [
      "export file must be a file this program exports (csv, xlsx, xls, json, html, pdf or zip)",
      "ru",
      "Файл экспорта должен быть файлом, который выгружает программа (csv, xlsx, xls, json, html, pdf или zip).",
    ],
    [
      "export file must be a file this program exports (csv, xlsx, xls, json, html, pdf or zip)",
      "en",
      "export file must be a file this program exports (csv, xlsx, xls, json, html, pdf or zip)",
    ],
    ["export file must be a file, not a folder", "ru", "Файл экспорта должен быть файлом, а не папкой."],
    ["export file must be a file, not a folder", "en", "export file must be a file, not a folder"],
    ["The export file's path is missing.", "ru", "Не указан путь к файлу экспорта."],
    ["The loopback token is missing or wrong.", "en", "The loopback token is missing or wrong."],
    [
      "failed to resolve export file path: No such file or directory",
      "ru",
      "Не удалось найти путь к файлу экспорта: No such file or directory",
    ],
    ["The export file cannot be read: Input/output error", "ru", "Файл экспорта не удаётся прочитать: Input/output error"],
    // Unknown texts, and known ones with anything around them, pass unchanged.
    ["database is locked", "ru", "database is locked"],
    ["Project not found.", "ru", "Project not found."],
    ["Other URL patterns can contain up to 50 patterns.", "ru", "Other URL patterns can contain up to 50 patterns."],
  ] as const)("%s in %s", (message, language, shown) => {
    expect(coreText(message, language)).toBe(shown);
  });
});
