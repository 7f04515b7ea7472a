// A small export catalogue of the core's shape for the reports page's tests: URL fields in two
// groups, issues, redirects (CSV only) and tracker tasks (JSON only), three sections.

import type { CatalogField, ExportCatalog } from "../pages/reports/reportRequest";

export const field = (id: string, group: string, isDefault = true, label = id): CatalogField => ({ id, label, group, default: isDefault });

export const CATALOG: ExportCatalog = {
  formats: ["csv", "xlsx", "html", "pdf", "json"],
  resources: [
    {
      id: "urls",
      label: "URL",
      formats: ["csv", "xlsx", "json"],
      fields: [field("status", "Базовые", true, "Статус"), field("url", "Базовые"), field("normalized_url", "Базовые", false), field("title", "SEO")],
    },
    { id: "issues", label: "Проблемы", formats: ["csv", "xlsx", "html", "pdf", "json"], fields: [field("Severity", "Проблема"), field("Status", "Страница", false)] },
    { id: "redirects", label: "Редиректы", formats: ["csv"], fields: [field("Hop URL", "Цепочка")] },
    { id: "trackerTasks", label: "Задачи для трекера", formats: ["json"], fields: [] },
  ],
  sections: [
    { id: "cover", label: "Обложка", default: true },
    { id: "summary", label: "Резюме", default: true },
    { id: "contact", label: "Контакты по отчёту", default: false },
  ],
};

