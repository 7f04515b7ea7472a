// The record `parse_page` makes of one HTML page: every page-derived value of the page's row and
// the five lists its child rows are filled from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parser/page_resources.hpp"

namespace veldcrawl::parser {

// The eleven kinds of data a crawl collects, in their fixed order.
struct DataLayers {
  bool seo = false;
  bool technical = false;
  bool links = false;
  bool content = false;
  bool resources = false;
  bool structured_data = false;
  bool images = false;
  bool accessibility = false;
  bool security = false;
  bool international = false;
  bool social = false;

  [[nodiscard]] static DataLayers all() { return {true, true, true, true, true, true, true, true, true, true, true}; }
  [[nodiscard]] static DataLayers none() { return {}; }
};

// Values of the `link_type` column.
inline constexpr std::string_view kLinkInternal = "internal";
inline constexpr std::string_view kLinkExternal = "external";
inline constexpr std::string_view kLinkNonHttp = "non_http";
inline constexpr std::string_view kLinkInvalid = "invalid";

// Values of the `placement` column.
inline constexpr std::string_view kPlacementNav = "nav";
inline constexpr std::string_view kPlacementMain = "main";
inline constexpr std::string_view kPlacementHeader = "header";
inline constexpr std::string_view kPlacementFooter = "footer";
inline constexpr std::string_view kPlacementUnknown = "unknown";

struct ParsedLink {
  // The href as the HTML parser delivers it, untrimmed.
  std::string target_url{};
  std::optional<std::string> normalized_target_url{};
  std::string link_type{};
  std::optional<std::string> anchor_text{};
  bool has_child_elements = false;
  std::optional<std::string> rel{};
  bool nofollow = false;
  std::string placement{};
  std::uint64_t source_line = 0;

  friend bool operator==(const ParsedLink&, const ParsedLink&) = default;
};

struct ParsedImage {
  std::string src{};
  std::optional<std::string> alt{};
  bool alt_present = false;

  friend bool operator==(const ParsedImage&, const ParsedImage&) = default;
};

struct ParsedHreflang {
  std::string hreflang{};
  std::string href{};
  std::optional<std::string> normalized_href{};

  friend bool operator==(const ParsedHreflang&, const ParsedHreflang&) = default;
};

struct DomItem {
  std::string item_type{};
  std::string label{};
  std::string primary_value{};
  std::optional<std::string> secondary_value{};
  std::optional<std::string> meta_value{};
  // The element's 0-based position among all elements in pre-order.
  std::uint64_t dom_order = 0;
  std::uint64_t source_line = 0;

  friend bool operator==(const DomItem&, const DomItem&) = default;
};

// Values of `render_reason`.
inline constexpr std::string_view kRenderNoscriptRequiresJs = "noscript_requires_js";
inline constexpr std::string_view kRenderSpaRootLowText = "spa_root_low_text";
inline constexpr std::string_view kRenderMissingContentScriptHeavy = "missing_content_script_heavy";

// The most entries of each list one page keeps, the first in document order: no ordinary page comes
// near them, and a hostile one cannot exhaust memory or the database through its lists.
inline constexpr std::size_t kMaxPageLinks = 100000;
inline constexpr std::size_t kMaxPageDomItems = 100000;
inline constexpr std::size_t kMaxPageImages = 10000;
inline constexpr std::size_t kMaxPageHreflangLinks = 10000;
// The most resources of a page the crawl keeps: the first of each normalized URL, in the order of
// the list (the crawler's dedupe_discovered_links). Each group of the list (the page's links,
// scripts, anchors, media, images, source sets) holds its first this many references, and past
// them only the ones of a normalized URL new in the group while the group has fewer than this
// many: the same references stay first of their URL, so the crawl keeps the same ones.
inline constexpr std::size_t kMaxPageResources = 1000;

// The entries past those bounds: counted, never kept.
struct DroppedEntries {
  std::uint64_t links = 0;
  // Of the dropped links, those whose link type is "internal" and "external".
  std::uint64_t internal_links = 0;
  std::uint64_t external_links = 0;
  std::uint64_t dom_items = 0;
  std::uint64_t images = 0;
  std::uint64_t hreflang_links = 0;
  // The resource references a group of the list did not keep (kMaxPageResources).
  std::uint64_t resources = 0;
  // The attributes of tags past kMaxTagAttributes (html_reader.hpp), never given to the parser.
  std::uint64_t attributes = 0;

  friend bool operator==(const DroppedEntries&, const DroppedEntries&) = default;
};

struct ParsedPage {
  std::optional<std::string> title{};
  std::uint64_t title_count = 0;
  std::uint64_t title_length = 0;
  std::optional<std::string> meta_description{};
  std::uint64_t meta_description_count = 0;
  std::uint64_t meta_description_length = 0;
  std::optional<std::string> h1{};
  std::optional<std::string> h1_second{};
  std::uint64_t h1_count = 0;
  std::uint64_t h1_length = 0;
  std::optional<std::string> h2_first{};
  std::optional<std::string> h2_second{};
  std::optional<std::string> h2_third{};
  std::uint64_t h2_first_length = 0;
  std::uint64_t h2_second_length = 0;
  std::uint64_t h2_third_length = 0;
  std::optional<std::string> canonical{};
  std::optional<std::string> meta_robots{};
  std::uint64_t word_count = 0;
  std::uint64_t text_length = 0;
  std::uint64_t html_length = 0;
  double text_to_code_ratio = 0;
  std::optional<std::string> content_hash{};
  std::optional<std::string> text_hash{};
  std::uint64_t h2_count = 0;
  std::uint64_t h3_count = 0;
  std::uint64_t h4_count = 0;
  std::uint64_t h5_count = 0;
  std::uint64_t h6_count = 0;
  std::optional<std::string> og_title{};
  std::optional<std::string> og_description{};
  std::optional<std::string> og_image{};
  std::optional<std::string> og_type{};
  std::optional<std::string> og_url{};
  std::optional<std::string> og_site_name{};
  std::optional<std::string> twitter_title{};
  std::optional<std::string> twitter_description{};
  std::optional<std::string> twitter_image{};
  std::optional<std::string> twitter_card{};
  std::uint64_t jsonld_count = 0;
  std::optional<std::string> jsonld_types{};
  std::uint64_t jsonld_parse_errors = 0;
  std::uint64_t jsonld_empty_blocks = 0;
  std::uint64_t microdata_count = 0;
  std::optional<std::string> microdata_types{};
  std::uint64_t rdfa_count = 0;
  std::optional<std::string> rdfa_types{};
  std::optional<std::string> html_lang{};
  std::optional<std::string> viewport_content{};
  bool viewport_valid = false;
  std::uint64_t form_missing_label_count = 0;
  std::uint64_t empty_button_count = 0;
  std::uint64_t empty_link_count = 0;
  std::optional<std::string> amp_url{};
  bool render_required = false;
  std::optional<std::string> render_reason{};

  std::vector<ParsedResource> resources{};
  std::vector<DomItem> dom_items{};
  std::vector<ParsedLink> links{};
  std::vector<ParsedImage> images{};
  std::vector<ParsedHreflang> hreflang_links{};
  DroppedEntries dropped{};
};

}  // namespace veldcrawl::parser
