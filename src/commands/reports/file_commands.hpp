// The export file commands that work on files exports have written: a copy into
// Reports/Exports/Copies and the folder of a file shown in the file manager. Every path the
// interface sends passes the export files' checked resolver first: only a regular export file
// inside the Reports tree is copied or revealed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace veldcrawl::commands::reports {

inline constexpr std::string_view kNoExportFolder = "Could not resolve export folder";

// The stem and extension a copy keeps: the file name split at its last ".", a name without one
// (or whose only "." is its first character) all stem; an empty or non-UTF-8 stem is "export", a
// missing or non-UTF-8 extension "bin".
struct ExportCopyName {
  std::string stem;
  std::string extension;
};
[[nodiscard]] ExportCopyName export_copy_name(const std::filesystem::path& file);

// Copies the export file at `file_path` into root/Reports/Exports/Copies under its own name, or
// the first free "stem-N.ext"; answers the new file's full path. The copy streams from the checked
// file's descriptor and is named only once whole.
[[nodiscard]] Result<std::string> save_export_copy(const std::filesystem::path& root,
                                                   std::string_view file_path);

// Shows the folder that holds the export file at `file_path`, or root/Reports itself (created
// when missing) without a path.
[[nodiscard]] Result<void> reveal_export_file(const std::filesystem::path& root,
                                              const std::optional<std::string>& file_path);

}  // namespace veldcrawl::commands::reports
