// The client report's font, family ReportSans: a TrueType regular and bold face with Latin and
// Cyrillic coverage, embedded at build time as base64 text ready for a data URL.
#pragma once

#include <string_view>

namespace veldcrawl::commands::reports {

[[nodiscard]] std::string_view report_font_regular_base64();
[[nodiscard]] std::string_view report_font_bold_base64();

}  // namespace veldcrawl::commands::reports
