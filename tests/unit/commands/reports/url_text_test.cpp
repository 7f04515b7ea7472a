// The text the reports people read show for a URL: the readable form of every case of the table
// the interface shares, so a document and the interface show one address alike.
#include "commands/reports/url_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/formats_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

TEST(UrlText, ReadsEveryCaseOfTheSharedTable) {
  const nlohmann::json table = nlohmann::json::parse(
      formats::testing::read_file(std::string(VELDCRAWL_FIXTURES) + "/readable_urls.json"));
  ASSERT_GT(table["cases"].size(), 0u);
  for (const auto& entry : table["cases"]) {
    EXPECT_EQ(url_text(entry["stored"].get<std::string>()), entry["readable"].get<std::string>())
        << entry["what"].get<std::string>();
  }
}

}  // namespace
}  // namespace veldcrawl::commands::reports
