// The built-in summary PDF: a one-page PDF 1.4 file of plain English text lines in the standard
// Helvetica (nothing embedded), written from a report package without any engine. Non-ASCII
// characters print as "?"; at most 48 lines, never wrapped.
#pragma once

#include <string>

#include "commands/reports/package.hpp"

namespace veldcrawl::commands::reports {

// The text lines of the page, before the 48-line cut.
[[nodiscard]] std::vector<std::string> summary_pdf_lines(const ReportPackage& package);

// The whole file. It cannot fail.
[[nodiscard]] std::string write_summary_pdf(const ReportPackage& package);

}  // namespace veldcrawl::commands::reports
