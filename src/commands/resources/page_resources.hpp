// A page's resources: the resource references stored for one page of a scan, sorted and paged in
// the database, each with the scope of the scan's inventory row of the same resource, beside the
// page's own address, title, status and resource size total.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "codecs/replies.hpp"
#include "codecs/resource_queries.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::resources {

inline constexpr std::string_view kPageNotInScan = "Page URL was not found in this scan.";

struct PageResourceList {
  std::string scan_id{};
  std::string url_id{};
  std::string page_url{};
  std::optional<std::string> page_title{};
  std::optional<std::int64_t> page_status_code{};
  std::int64_t page_resource_total_size = 0;
  std::vector<codecs::PageResourceItem> items{};
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

// The body of list_page_resources: the page, the count of its references and one page of them.
// The order is the chosen column, then larger length, smaller DOM position, the normalized URL and
// finally the row id, so that equal references keep one order across pages.
[[nodiscard]] Result<PageResourceList> query_page_resources(storage::Executor& db,
                                                            const codecs::PageResourceListQuery& query);

[[nodiscard]] std::string serialize_page_resource_list(const PageResourceList& list);

struct ResourceSourcePage {
  std::string source_url_id{};
  std::string source_url{};
  std::optional<std::string> source_title{};
  std::optional<std::int64_t> status_code{};
  std::int64_t source_line = 0;
  std::int64_t dom_order = 0;
};

// The body of list_resource_source_pages: every page of the scan that references the resource
// (compared exactly), with the smallest line and the smallest DOM position of its references, by
// that position and then the page's normalized URL. The references are grouped by page before the
// pages are joined.
[[nodiscard]] Result<std::vector<ResourceSourcePage>> query_resource_source_pages(
    storage::Executor& db, std::string_view scan_id, std::string_view normalized_resource_url);

[[nodiscard]] std::string serialize_resource_source_pages(const std::vector<ResourceSourcePage>& pages);

}  // namespace veldcrawl::commands::resources
