// The export run behind create_export: one request, exactly one new file in the reports tree,
// one export history row, and the ExportResult that describes them. A request with report outputs
// is a report run (the client report as HTML or PDF, or a report bundle); one without is a data
// run (the audit report, the summary PDF, the tracker tasks, or one dataset as CSV, XLSX or JSON).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codecs/export_request.hpp"
#include "codecs/replies.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

// The file a run writes: its kind word and extension (the export-file module names and places it).
struct ExportFileKind {
  std::string kind;
  std::string extension;
};

// The kind and extension of a data run by its format and datasets, tested in the order html, pdf,
// tracker tasks, json, xlsx, csv.
[[nodiscard]] ExportFileKind data_run_file_kind(const codecs::ExportRequest& request);

// Validates, writes the file, records it and answers it; every failure ends the run with one text.
// Nothing is written before the file itself, and the file is published only when it is whole; a
// history insert that fails (the project deleted meanwhile) is reported and leaves the file.
[[nodiscard]] Result<codecs::ExportResult> execute_export_request(storage::DatabasePool& pool,
                                                                  const codecs::ExportRequest& request);

}  // namespace veldcrawl::commands::reports
