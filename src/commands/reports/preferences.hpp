// The report preferences: the one stored document that remembers the export constructor's last
// settings across projects and restarts, in the single row of `report_preferences`.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "codecs/export_request.hpp"
#include "codecs/json_writer.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

inline constexpr std::string_view kInvalidReportPreferences = "Invalid report preferences";

// Creates the table when it is missing (the base schema does not hold it); the database's text.
[[nodiscard]] Result<void> ensure_report_preferences_table(storage::Executor& db);

// The stored document with every object's members in ascending byte order of their keys, or
// nothing when none is stored. A stored text that is not one JSON value fails with the reader's
// message and position.
[[nodiscard]] Result<std::optional<codecs::Json>> get_report_preferences(storage::Executor& db);

// The settings object decoded as an export request by the interface's record rules: unknown keys
// skipped, `projectId`, `format` and `resources` required.
[[nodiscard]] Result<codecs::ExportRequest> deserialize_export_request_prefs(const codecs::Json& settings);

// The document stored for `settings`: {"settings": the decoded request without projectId, scanId
// and fileName, "version": 1}, compact, keys sorted at every depth. "Invalid report preferences"
// for anything but an object; the decoder's text; the logo check's message. The last logo that
// passed the check is remembered, and a logo equal to it is not decoded again.
[[nodiscard]] Result<std::string> report_preferences_document(const codecs::Json& settings);

// Normalises and stores `settings` in row 1 (inserted or replaced); a refusal stores nothing.
[[nodiscard]] Result<void> save_report_preferences(storage::Executor& db, const codecs::Json& settings);

}  // namespace veldcrawl::commands::reports
