// What the tests see of the machine's processes in /proc. A process may end between listing and
// reading its files, and reading the file of a process that has just ended fails (ESRCH): such a
// process counts as gone, never as an error of the test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veldcrawl::process_table {

// The whole of a /proc file, or empty when it cannot be read (the process has ended).
std::string read_proc_file(const std::filesystem::path& path);

// Whether a live process (not a zombie) has `needle` in its command line.
bool live_process_mentions(std::string_view needle);

}  // namespace veldcrawl::process_table
