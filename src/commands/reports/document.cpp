#include "commands/reports/document.hpp"

namespace veldcrawl::commands::reports {

bool is_russian_report(const ReportDocument& document) {
  return document.language == "ru";
}

}  // namespace veldcrawl::commands::reports
