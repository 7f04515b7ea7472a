// Pages on which the HTML5 parser departs from the HTML standard, each read as the standard
// reads it: the fixture's table gives each page (minimised from the differential comparison with
// an independent parser) and the fields of its record that the standard's tree decides.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "codecs/json_writer.hpp"
#include "parser/parse_page.hpp"
#include "parser/parsed_page_json.hpp"

namespace veldcrawl::parser {
namespace {

codecs::Json read_table() {
  std::ifstream in(std::string(VELDCRAWL_FIXTURES) + "/parser/standard_readings.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return codecs::Json::parse(text.str());
}

// The value of `field` in a page's record; "links" is each link as [target, anchor text,
// placement], "link_targets" the targets alone.
codecs::Json field_of(const codecs::Json& record, const std::string& field) {
  if (field != "links" && field != "link_targets") return record.at(field);
  codecs::Json out = codecs::Json::array();
  for (const codecs::Json& link : record.at("links")) {
    if (field == "link_targets") {
      out.push_back(link.at("target_url"));
    } else {
      out.push_back(codecs::Json::array({link.at("target_url"), link.at("anchor_text"), link.at("placement")}));
    }
  }
  return out;
}

TEST(StandardReading, EveryPageOfTheTableReadsAsTheStandardHasIt) {
  const codecs::Json table = read_table();
  ASSERT_TRUE(table.is_array());
  ASSERT_FALSE(table.empty());
  const base::Url url = *base::Url::parse("https://site.example/page");
  for (const codecs::Json& row : table) {
    const std::string page = row.at("page");
    SCOPED_TRACE(row.at("why").get<std::string>() + ": " + page);
    const codecs::Json record =
        parsed_page_to_json(parse_page(url, "site.example", CrawlScope::host_with_www, DataLayers::all(), page));
    for (const auto& [field, want] : row.at("expect").items()) {
      EXPECT_EQ(codecs::write_json(field_of(record, field)), codecs::write_json(want)) << field;
    }
  }
}

}  // namespace
}  // namespace veldcrawl::parser
