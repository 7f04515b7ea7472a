// The report workbook: the English audit report as five sheets of text cells (numbers included),
// from the report package alone: Summary, Status, Top issues, Technical tasks, Critical URLs. Its
// URLs are the text people read (url_text); the workbook is a report, not a data export.
#pragma once

#include <vector>

#include "base/result.hpp"
#include "commands/reports/package.hpp"
#include "formats/xlsx.hpp"

namespace veldcrawl::commands::reports {

// The five sheets, named and in order, each with its header row first. It cannot fail.
[[nodiscard]] std::vector<formats::XlsxSheet> build_report_workbook(const ReportPackage& package);

// The workbook's bytes (the XLSX writer's error past its size limits).
[[nodiscard]] Result<std::string> write_report_workbook(const ReportPackage& package);

}  // namespace veldcrawl::commands::reports
