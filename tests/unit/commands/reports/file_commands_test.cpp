// The name a copy of an export file keeps.
#include "commands/reports/file_commands.hpp"

#include <gtest/gtest.h>

namespace veldcrawl::commands::reports {
namespace {

// A part that comes out empty or is not valid UTF-8 falls back by itself: "\xff\xfe.csv" becomes
// export with csv, "table.\xff" keeps table and gets bin. A leading dot does not split, so
// ".hidden" stays a whole stem with the default bin.
TEST(ExportCopyName, SplitsAtTheLastDotWithDefaultsForMissingParts) {
  struct Case {
    std::string name;
    std::string stem;
    std::string extension;
  };
  const Case cases[] = {
      {"report.pdf", "report", "pdf"},       {"archive.tar.gz", "archive.tar", "gz"},
      {"noextension", "noextension", "bin"}, {".hidden", ".hidden", "bin"},
      {"trailing.", "trailing", "bin"},      {"\xff\xfe.csv", "export", "csv"},
      {"table.\xff", "table", "bin"},
  };
  for (const Case& c : cases) {
    const ExportCopyName name = export_copy_name(std::filesystem::path("/reports") / c.name);
    EXPECT_EQ(name.stem, c.stem) << c.name;
    EXPECT_EQ(name.extension, c.extension) << c.name;
  }
}

}  // namespace
}  // namespace veldcrawl::commands::reports
