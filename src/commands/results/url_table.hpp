// The URL explorer's table (`list_scan_urls`): one page of a scan's HTML pages, filtered,
// searched and sorted as a `UrlListQuery` says, with the number of matching pages.
//
// One pass over the matching rows reads only the columns the filter and the order need, counts
// them and keeps the page's ids; only the page's rows then go through the full row projection
// with its recrawl subqueries, and come back in page order. Equal sort values are ordered by id, so
// paging through a list never repeats or skips a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "codecs/url_list_query.hpp"
#include "commands/results/url_row.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::results {

inline constexpr std::int64_t kUrlTableDefaultLimit = 25;
inline constexpr std::int64_t kUrlTableMaxLimit = 1000;

struct UrlTablePage {
  std::vector<UrlTableRow> items{};
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

// 25 when absent, else clamped to 1..1000.
[[nodiscard]] std::int64_t url_table_limit(std::optional<std::int64_t> limit);
// 0 when absent or not above 0.
[[nodiscard]] std::int64_t url_table_offset(std::optional<std::int64_t> offset);

// The body of list_scan_urls. A structure filter builds the scan's missing site structure first.
// The scan is not looked up: an unknown scan gives no rows and a total of 0. Errors are the
// database's (or the structure build's) texts.
[[nodiscard]] Result<UrlTablePage> list_scan_urls(storage::DatabasePool& pool,
                                                  const codecs::UrlListQuery& query);

// The statement of the pass over the matching rows: their ids in list order, with
// `build_url_list_filter(query).values` as its parameters.
[[nodiscard]] std::string url_table_ids_sql(const codecs::UrlListQuery& query);

// The statement that reads the page's rows whole: the scan id, then `ids` row ids as parameters.
[[nodiscard]] std::string url_table_rows_sql(std::size_t ids);

// {"items":[...],"total","limit","offset"}.
[[nodiscard]] std::string serialize_url_table_page(const UrlTablePage& page);

}  // namespace veldcrawl::commands::results
