// The URL details (`get_scan_url_details`): one page of one scan with its full table row, its
// elements in document order and the 42 check lines.
//
// The elements are the page's stored DOM items. A page without any gets them rebuilt from its row
// and its hreflang, link and image rows, on fixed positions: head fields 10 to 52, hreflang rows
// from 70000, headings 90000 to 91001, links from 100000, images from 200000; equal positions keep
// that order of appending.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "commands/results/url_checks.hpp"
#include "commands/results/url_row.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::results {

inline constexpr std::string_view kUrlNotFound = "URL not found";

struct UrlDetailItem {
  std::string id;
  std::string item_type;
  std::string label;
  std::string primary;
  std::optional<std::string> secondary{};
  std::optional<std::string> meta{};
  std::int64_t dom_order = 0;
  std::int64_t source_line = 0;
  bool operator==(const UrlDetailItem&) const = default;
};

struct UrlDetails {
  UrlTableRow url;
  std::vector<UrlDetailItem> dom_items;
  std::vector<UrlCheck> non_dom_items;
};

// Appends an item whose id and type are `key`, with source line 0; nothing when the value is
// absent or empty.
void push_field_dom_item(std::vector<UrlDetailItem>& items, std::string_view key, std::string_view label,
                         const std::optional<std::string>& value, std::optional<std::string> secondary,
                         std::optional<std::string> meta, std::int64_t dom_order);

// The items of the row's own fields, in position order: title, meta description, canonical, meta
// robots, the three Open Graph fields, the two H1 and the first two H2.
[[nodiscard]] std::vector<UrlDetailItem> build_fallback_dom_items(const UrlTableRow& row);

// The body of get_scan_url_details: "URL not found" when the scan has no row with that id, else
// the details; other errors are the database's texts.
[[nodiscard]] Result<UrlDetails> load_scan_url_details(storage::Executor& db, std::string_view scan_id,
                                                       std::string_view url_id);

// {"url":{...},"domItems":[...],"nonDomItems":[...]}.
[[nodiscard]] std::string serialize_url_details(const UrlDetails& details);

}  // namespace veldcrawl::commands::results
