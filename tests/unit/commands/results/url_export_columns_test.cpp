/*
 * Checks the catalogue of export columns and the text each column gives for a row. Requested keys
 * are resolved to catalogue keys, a key is turned into its header, and a key with a row gives a
 * cell, either one field or several joined by "; ". The tests work on rows in memory, most of them
 * starting from sample_row. One test goes through the whole catalogue to compare a page that was
 * read with the same page unread.
 */
#include "commands/results/url_export_columns.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace veldcrawl::commands::results {
namespace {

using Keys = std::vector<std::string_view>;

TEST(UrlExportColumns, CatalogueHas133DistinctKeys) {
  std::set<std::string_view> keys;
  for (const UrlExportColumn& column : url_export_columns()) {
    // insert reports false for a key already seen, so a duplicate is named here and does not
    // merely lower the count below.
    EXPECT_TRUE(keys.insert(column.key).second) << column.key;
    EXPECT_FALSE(column.header.empty()) << column.key;
  }
  EXPECT_EQ(keys.size(), 133u);
  // A default key outside the catalogue would have no column behind it.
  for (const std::string_view key : url_export_default_columns()) EXPECT_TRUE(keys.contains(key)) << key;
}

TEST(UrlExportColumns, ResolvesRequestedKeysOnceAndFallsBackToTheDefaults) {
  // The five requests leave two columns: title once, followed by url. The padded and the
  // capitalised spelling add no second title, and the unknown key adds nothing.
  EXPECT_EQ(resolve_url_export_columns(std::vector<std::string>{" title ", "Title", "title", "url", "bogus"}),
            (Keys{"title", "url"}));
  const Keys defaults = resolve_url_export_columns(std::nullopt);
  ASSERT_EQ(defaults.size(), 30u);
  EXPECT_EQ(defaults.front(), "url");
  EXPECT_EQ(defaults[6], "indexability_status");
  EXPECT_EQ(defaults.back(), "created_at");
  // No request, an empty request and one with only unknown keys all end in the same defaults, so
  // an export is never left without columns.
  EXPECT_EQ(resolve_url_export_columns(std::vector<std::string>{}), defaults);
  EXPECT_EQ(resolve_url_export_columns(std::vector<std::string>{"bogus", "nope"}), defaults);
}

TEST(UrlExportColumns, HeadersOfKeysAndOtherTextsUnchanged) {
  struct Case {
    std::string_view key, header;
  };
  // Unlike a column request, the header lookup returns a text it does not know as it stands: "
  // title " keeps its spaces and is not taken for the title key.
  for (const Case c : {Case{"created_at", "Crawled at"},
                       {"word_count", "Words"},
                       {"js_total_size", "JS size"},
                       {"h2_counts", "H2-H6 counts"},
                       {"form_missing_label_count", "Forms without labels"},
                       {"url", "URL"},
                       {"no_such_key", "no_such_key"},
                       {" title ", " title "}}) {
    EXPECT_EQ(url_export_column_header(c.key), c.header) << c.key;
  }
}

// The two URLs differ in case so that a test can tell which one a cell shows; the "url" column is
// expected to give the normalized one. The title starts with a space to show that a single-field
// cell is not trimmed.
UrlTableRow sample_row() {
  UrlTableRow row;
  row.normalized_url = "https://site.localhost/a";
  row.url = "https://site.localhost/A";
  row.status_code = std::nullopt;
  row.response_time_ms = 120;
  row.content_type = "text/html";
  row.word_count = 250;
  row.text_to_code_ratio = 0.0;
  row.render_required = false;
  row.render_status = "not_rendered";
  row.title = " Spaced";
  return row;
}

TEST(UrlExportColumns, CellsFollowTheirKinds) {
  UrlTableRow row = sample_row();
  struct Case {
    std::string_view key, cell;
  };
  // Composed cells treat gaps in two ways. "response" drops the unset status and starts with the
  // time, while "accessibility" keeps its named parts, so an unset language still leaves "lang ".
  for (const Case c : {
           Case{"status", ""},
           {"response", "120; text/html"},
           {"response_time", "120"},
           {"render_time", ""},
           {"url", "https://site.localhost/a"},
           {"normalized_url", "https://site.localhost/a"},
           {"text_to_code_ratio", "0.0000"},
           {"content", "words 250; text/code 0.0000"},
           {"render", "required no; not_rendered"},
           {"indexable", "no"},
           {"social", ""},
           {"title", " Spaced"},
           {"accessibility", "lang ; viewport no; forms 0; buttons 0; links 0"},
           {"unknown_key", ""},
       }) {
    EXPECT_EQ(url_export_cell_value(row, c.key), c.cell) << c.key;
  }
  row.indexable = true;
  // Only spaces, so this part must vanish from "social". The type after it is trimmed, which gives
  // "article; summary" with no stray separator.
  row.og_title = "  ";
  row.og_type = " article ";
  row.twitter_card = "summary";
  // The export writes the ratio as a plain number with four decimals, 12.2500, and not as a
  // percentage.
  row.text_to_code_ratio = 12.25;
  row.inlinks_count = -5;
  row.h2_count = 2;
  row.h6_count = 1;
  // Sizes read as count / bytes, so bytes without a count give "JS 0 / 4096". The total stays 0
  // because it is a field of its own.
  row.js_total_size = 4096;
  row.jsonld_count = 1;
  row.jsonld_types = "Article, Person";
  for (const Case c : {
           Case{"indexable", "yes"},
           {"social", "article; summary"},
           {"text_to_code_ratio", "12.2500"},
           {"inlinks", "-5"},
           {"links", "in -5; out 0; internal 0; external 0"},
           {"headings", "H2 2; H3 0; H4 0; H5 0; H6 1"},
           {"h2_counts", "H2 2; H3 0; H4 0; H5 0; H6 1"},
           {"resource_sizes", "total 0; CSS 0 / 0; JS 0 / 4096; images 0 / 0"},
           {"structured_data", "JSON-LD 1; Article, Person; Microdata 0; RDFa 0"},
       }) {
    EXPECT_EQ(url_export_cell_value(row, c.key), c.cell) << c.key;
  }
}

// A page that was not read: every cell of what the parser finds is empty (not 0, "no" or a
// composed text of zeros), whatever its row holds; the fetch's and the crawl's cells are those of
// the same row read. "links" keeps the inlinks, which other pages gave.
TEST(UrlExportColumns, UnreadRowLeavesTheParsersCellsEmpty) {
  // Values are set on both sides, the fetch's and the parser's. Otherwise a cell could be empty
  // just because the row had nothing to show.
  UrlTableRow read = sample_row();
  read.status_code = 200;
  read.server = "nginx";
  read.x_robots_tag = "nofollow";
  read.inlinks_count = 4;
  read.outlinks_count = 9;
  read.h2_count = 2;
  read.viewport_valid = true;
  read.canonical_is_missing = true;
  read.resource_total_size = 100;
  read.og_type = "article";
  read.content_hash = "c";
  read.html_lang = "en";
  read.found_in_sitemap = true;
  read.indexability_status = "noindex";
  read.error = "e";
  // A copy that differs only in the skip reason, so any difference between the two rows' cells
  // comes from that reason.
  UrlTableRow unread = read;
  unread.parse_skip_reason = "parse_failed";
  // A new column filled by the parser has to be added to this set; a column not listed is expected
  // to show the same cell as the read row.
  const std::set<std::string_view> empty = {
      "title", "title_count", "title_length", "description", "description_count", "description_length", "h1",
      "h1_second", "h1_count", "h1_length", "h2_first", "h2_second", "h2_third", "h2_first_length",
      "h2_second_length", "h2_third_length", "canonical", "meta_robots", "word_count", "text_length",
      "html_length", "text_to_code_ratio", "content_hash", "text_hash", "h2_count", "h3_count", "h4_count",
      "h5_count", "h6_count", "og_title", "og_description", "og_image", "og_type", "og_url", "og_site_name",
      "twitter_title", "twitter_description", "twitter_image", "twitter_card", "jsonld_count", "jsonld_types",
      "jsonld_parse_errors", "jsonld_empty_blocks", "microdata_count", "microdata_types", "rdfa_count",
      "rdfa_types", "html_lang", "viewport_content", "viewport_valid", "form_missing_label_count",
      "empty_button_count", "empty_link_count", "resource_total_size", "css_resource_count", "css_total_size",
      "js_resource_count", "js_total_size", "image_resource_count", "image_total_size", "amp_url",
      "canonical_is_self", "canonical_is_missing", "canonical_is_different", "outlinks", "internal_outlinks",
      "external_outlinks", "content", "headings", "h2_counts", "title_metrics", "description_metrics",
      "canonical_flags", "resources", "resource_sizes", "accessibility", "social", "content_hashes",
      "structured_data"};
  for (const UrlExportColumn& column : url_export_columns()) {
    // This cell fits neither side, since it keeps its inlinks and loses the rest. It is checked
    // after the loop.
    if (column.key == "links") continue;
    const std::string expected = empty.contains(column.key) ? std::string() : url_export_cell(read, column);
    EXPECT_EQ(url_export_cell(unread, column), expected) << column.key;
  }
  EXPECT_EQ(url_export_cell_value(unread, "links"), "in 4");
  EXPECT_EQ(url_export_cell_value(unread, "status"), "200");
  EXPECT_EQ(url_export_cell_value(unread, "indexability_status"), "noindex");
  // The status "noindex" settles the question without the HTML, so the cell is "no" and not empty.
  EXPECT_EQ(url_export_cell_value(unread, "indexable"), "no");

  // Whether a page of unknown indexability is indexable is not known either.
  unread.indexability_status = "unknown";
  EXPECT_EQ(url_export_cell_value(unread, "indexable"), "");
  EXPECT_EQ(url_export_cell_value(unread, "indexability_status"), "unknown");
}

TEST(UrlExportColumns, JoinedListsTrimAndDropEmptyParts) {
  const std::vector<std::string> parts{" a ", "", "  ", "b"};
  // Parts are trimmed before the empty ones are dropped, so a part of spaces leaves no separator
  // behind.
  EXPECT_EQ(join_cell_values(parts), "a; b");
  EXPECT_EQ(join_cell_values(std::vector<std::string>{" ", ""}), "");
  EXPECT_EQ(yes_no_text(1), "yes");
  // Only exactly 1 means yes: 0, other numbers and a missing value all read "no".
  for (const auto value : {std::optional<std::int64_t>(0), std::optional<std::int64_t>(2),
                           std::optional<std::int64_t>(-1), std::optional<std::int64_t>()}) {
    EXPECT_EQ(yes_no_text(value), "no");
  }
  EXPECT_EQ(ratio_text(0.5), "0.5000");
  // Rounded to four decimals, not cut: 0.12345 gives 0.1235.
  EXPECT_EQ(ratio_text(0.12345), "0.1235");
}

}  // namespace
}  // namespace veldcrawl::commands::results
