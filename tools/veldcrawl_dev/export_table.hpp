// veldcrawl-dev export-table: writes one dataset table of a scan as an export file.
#pragma once

#include <span>
#include <string_view>

namespace veldcrawl::dev {

// export-table --root DIR --project ID [--scan ID] [--filters JSON] [--xlsx] DATASET: writes the
// urls, issues, redirects or resources table as a CSV (or a one-sheet XLSX) export file below
// DIR/Reports/Exports and prints its path and row count as JSON; the error text on stderr with
// exit code 1; 2 for a usage error.
int run_export_table(std::span<const std::string_view> args);

}  // namespace veldcrawl::dev
