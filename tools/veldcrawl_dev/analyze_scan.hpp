// veldcrawl-dev analyze-scan: runs the scan analysis on one scan of a database.
#pragma once

#include <span>
#include <string_view>

namespace veldcrawl::dev {

// analyze-scan --root DIR SCAN_ID: prints the issue count, the health score and the issues per
// type as JSON; the analysis's error text on stderr with exit code 1; 2 for a usage error.
int run_analyze_scan(std::span<const std::string_view> args);

}  // namespace veldcrawl::dev
