// The built-in summary PDF: a one-page PDF 1.4 file of plain English text lines in the standard
// Helvetica (nothing embedded), written from a report package without any engine. Non-ASCII
// characters print as "?", so its URLs keep the stored form, whose percent escapes still name the
// page, where readable letters would print as "?"; a line wider than the page is wrapped at spaces
// (a word wider than a whole line between characters), and the page holds the first 48 lines as
// printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/reports/package.hpp"

namespace veldcrawl::commands::reports {

// The text lines of the page, before the 48-line cut.
[[nodiscard]] std::vector<std::string> summary_pdf_lines(const ReportPackage& package);

// One text line as printed: cut into pieces that each fit between the page's margins in Helvetica
// 11 pt, the continued pieces indented two spaces further than the line. A line that fits, the
// empty line included, is one piece.
[[nodiscard]] std::vector<std::string> wrap_summary_pdf_line(std::string_view line);

// The whole file. It cannot fail.
[[nodiscard]] std::string write_summary_pdf(const ReportPackage& package);

}  // namespace veldcrawl::commands::reports
