// Shared helpers of the format tests: a scratch folder, whole-file reads and running the readers
// the files must open in (unzip, python3-openpyxl).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/uuid.hpp"

namespace veldcrawl::formats::testing {

class ScratchFolder {
 public:
  ScratchFolder()
      : path_(std::filesystem::temp_directory_path() / ("veldcrawl-formats-test-" + base::new_uuid_v4())) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Runs a shell command line built from fixed parts and paths of the scratch folder; its exit code.
inline int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `unzip -t` on the bytes; true when every entry tests OK.
inline bool unzip_tests_ok(const ScratchFolder& folder, const std::string& bytes) {
  const auto path = folder.path() / "archive.zip";
  write_file(path, bytes);
  return run("unzip -tq '" + path.string() + "' > /dev/null 2>&1") == 0;
}

// Every cell of every sheet as openpyxl reads it, as JSON text ({"sheet": [[cells]]}), or the
// reader's error output prefixed by "ERROR".
inline std::string openpyxl_cells(const ScratchFolder& folder, const std::string& bytes) {
  const auto path = folder.path() / "book.xlsx";
  const auto out = folder.path() / "cells.json";
  const auto errors = folder.path() / "errors.txt";
  write_file(path, bytes);
  const std::string script = std::string(VELDCRAWL_FIXTURES) + "/formats/read_xlsx.py";
  const int code = run("/usr/bin/python3 '" + script + "' '" + path.string() + "' > '" + out.string() +
                       "' 2> '" + errors.string() + "'");
  if (code != 0) return "ERROR " + read_file(errors);
  return read_file(out);
}

}  // namespace veldcrawl::formats::testing
