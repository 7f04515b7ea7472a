#include "app/export_commands.hpp"

#include "base/app_root.hpp"
#include "commands/export_files/export_files.hpp"
#include "platform/opener.hpp"

namespace veldcrawl::app {

Result<codecs::Json> open_export_file_command(const CommandRequest& request) {
  auto file_path = request.arg<std::string>("filePath");
  if (!file_path) return file_path.take_error();
  auto root = base::app_root_dir();
  if (!root) return root.take_error();
  auto resolved = commands::export_files::resolve_export_file_in_exports_dir(*file_path, *root / "Reports");
  if (!resolved) return resolved.take_error();
  auto opened = platform::open_file(*resolved);
  if (!opened) return opened.take_error();
  return codecs::Json(nullptr);
}

}  // namespace veldcrawl::app
