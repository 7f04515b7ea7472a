/*
 * Handles a copy request and a reveal request for a file the exports wrote. Both first resolve the
 * given path against the Reports folder and use only the resolved result, and both create the
 * folder they need when it is missing.
 */
#include "commands/reports/file_commands.hpp"

#include <system_error>

#include "base/unicode.hpp"
#include "commands/export_files/export_files.hpp"
#include "platform/opener.hpp"

namespace veldcrawl::commands::reports {
namespace {

namespace fs = std::filesystem;

fs::path reports_dir(const fs::path& root) {
  return root / "Reports";
}

}  // namespace

ExportCopyName export_copy_name(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  std::string stem = name;
  std::string extension;
  // A dot at position 0 does not split. "audit.tar.gz" gives "audit.tar" and "gz"; ".env" stays
  // whole as the stem and gets "bin"; "report." has an empty extension and also gets "bin".
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  if (stem.empty() || !base::is_valid_utf8(stem)) stem = "export";
  if (extension.empty() || !base::is_valid_utf8(extension)) extension = "bin";
  return {std::move(stem), std::move(extension)};
}

Result<std::string> save_export_copy(const fs::path& root, std::string_view file_path) {
  auto source = export_files::open_export_file_in_exports_dir(fs::path(file_path), reports_dir(root));
  if (!source.ok()) return source.take_error();
  const fs::path copies = reports_dir(root) / "Exports" / "Copies";
  std::error_code ec;
  fs::create_directories(copies, ec);
  if (ec) return fail(ec.message());
  const ExportCopyName name = export_copy_name(source->path());
  auto copy = export_files::create_unique_export_file(copies, name.stem, name.extension, source->fd());
  if (!copy.ok()) return copy.take_error();
  // The path may hold bytes that are not UTF-8, so the returned text can differ from the name on
  // disk.
  return base::to_valid_utf8(copy->string());
}

Result<void> reveal_export_file(const fs::path& root, const std::optional<std::string>& file_path) {
  fs::path folder;
  if (!file_path) {
    folder = reports_dir(root);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
  } else {
    auto resolved = export_files::resolve_export_file_in_exports_dir(fs::path(*file_path), reports_dir(root));
    if (!resolved.ok()) return resolved.take_error();
    folder = resolved->parent_path();
    // A bare file name has an empty parent, and a root path is its own parent; neither gives a
    // folder to show.
    if (folder.empty() || folder == *resolved) return fail(std::string(kNoExportFolder));
  }
  return platform::reveal_item_in_dir(folder);
}

}  // namespace veldcrawl::commands::reports
