/*
 * Checks that the overview export options decode from objects and arrays, and that wrong types and
 * a missing command argument are refused.
 */
#include "codecs/url_overview_export_options.hpp"

#include <gtest/gtest.h>

#include "settings_test_support.hpp"

namespace veldcrawl::codecs {
namespace {

using testing::parse_json;
using Options = UrlOverviewExportOptions;

TEST(UrlOverviewExportOptions, DecodesObjectsAndArrays) {
  struct Case {
    const char* json;
    Options expected;
  };
  // Null and absent members are both unset, while [] is a set, empty column list. The format is
  // kept as sent, so " XLSX " keeps its spaces and capitals.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"format":null,"columns":null,"other":1})", {}},
      {R"({"format":" XLSX ","columns":["title","url"]})",
       {" XLSX ", std::vector<std::string>{"title", "url"}}},
      {R"(["xls",[]])", {"xls", std::vector<std::string>{}}},
      {R"([null,null])", {}},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_value<Options>(parse_json(c.json), Channel::argument);
    ASSERT_TRUE(decoded.ok()) << c.json << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.expected) << c.json;
  }
}

TEST(UrlOverviewExportOptions, RefusesNullAndWrongTypes) {
  // Both members may be null, but the record itself may not, and a bare "csv" is not taken as the
  // format.
  for (const char* json :
       {"null", R"({"format":3})", R"({"columns":"title"})", R"({"columns":[1]})", "\"csv\""}) {
    EXPECT_FALSE(decode_value<Options>(parse_json(json), Channel::argument).ok()) << json;
  }
  // The arguments hold another key, so the error must name the missing one.
  const auto missing = decode_command_argument<Options>(parse_json(R"({"query":{}})"),
                                                        "export_url_overview_with_options", "options");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `options` for command `export_url_overview_with_options`: command "
            "export_url_overview_with_options missing required key options");
}

}  // namespace
}  // namespace veldcrawl::codecs
