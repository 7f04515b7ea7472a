// Opens links and folders with the desktop's default handler. Only http, https, mailto and tel URLs
// are opened, checked here again whatever the caller checked; the handler is started directly,
// never through a shell. An opener that fails within its first two seconds (no desktop, no program
// for the file's type) fails the call with the last line it wrote; one still running by then has
// opened. The opener's output goes to the error output, never to the standard output.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace veldcrawl::platform {

// True when `url` parses as a URL whose scheme is http, https, mailto or tel.
[[nodiscard]] bool is_openable_url(std::string_view url);

// Hands the URL (in its parsed, serialized form) to the default handler.
Result<void> open_url(std::string_view url);

// Opens a file with its default program: `path` must be absolute; it is passed as one argument to
// the opener program, never through a shell.
Result<void> open_file(const std::filesystem::path& path);

// Opens the folder that holds `path` (an existing absolute path) in the file manager.
Result<void> reveal_item_in_dir(const std::filesystem::path& path);

// The program that opens things: "xdg-open", or the value of VELDCRAWL_OPENER (a test setting that
// names a stand-in program).
[[nodiscard]] std::string opener_program();

}  // namespace veldcrawl::platform
