// The English audit report: one self-contained HTML page (inline style sheet only) built from a
// report package, coloured and worded by the package's template. Its URLs read as people read them
// (url_text), HTML-escaped after. Pure; it cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/reports/package.hpp"

namespace veldcrawl::commands::reports {

[[nodiscard]] std::string render_audit_report_html(const ReportPackage& package);

// The two card renderers, appended to `out`; the value as the report writes it (a number, or
// report_issue_count_text's words).
void render_metric_card(std::string& out, std::string_view label, std::string_view value, std::string_view note);
void render_severity_card(std::string& out, std::string_view label, std::string_view count,
                          std::string_view severity_class);

}  // namespace veldcrawl::commands::reports
