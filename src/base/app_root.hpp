// The application root: the folder that holds the running executable. Everything the program
// writes lives in fixed folders below it.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace veldcrawl::base {

// The application root, obtained anew on every call: the folder of the running executable, or
// the folder set with set_app_root_override. Errors: the operating system's text when the
// executable's path cannot be read, "Application directory is unavailable" when it has no parent.
[[nodiscard]] Result<std::filesystem::path> app_root_dir();

// Makes app_root_dir answer `root` from now on (the developer CLI's --root and tests); nullopt
// goes back to the executable's folder.
void set_app_root_override(std::optional<std::filesystem::path> root);

}  // namespace veldcrawl::base
