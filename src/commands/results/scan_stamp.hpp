// A cheap stamp of the rows a scan's result views read, so that what they derive from those rows
// can be kept between calls and is recomputed as soon as a page is stored or changed, or an
// analysis replaces the scan's issues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::results {

// Pages: how many, the last row number, the newest `updated_at` (every page write sets it) and how
// often the scan's pages were rewritten in place once it had finished (a selected-URL recrawl
// merged into it, which keeps the page rows' ids and numbers; the merge counts it, and a trigger
// counts a page's id or normalized URL changed in place).
// Issues: the first and last row numbers and the ids of those two rows. An analysis writes new
// findings as new rows with new random ids, so a new run always gives new ids even where SQLite
// hands out the freed row numbers again. An analysis that rewrites a finding in place (its
// severity, title, texts or page) keeps the row's number and id, and one whose finding is gone
// deletes its row wherever it stands: those rewrites and deletions are counted per scan by
// triggers, and the count is part of the stamp. A status or note change leaves the stamp as it
// is: keep nothing that depends on `issue_status` or `issue_note` under it.
struct ScanRowsStamp {
  std::int64_t url_count = 0;
  std::int64_t url_last_row = 0;
  std::optional<std::string> url_last_update{};
  std::int64_t url_rewrites = 0;
  std::int64_t issue_first_row = 0;
  std::int64_t issue_last_row = 0;
  std::string issue_first_id{};
  std::string issue_last_id{};
  std::int64_t issue_rewrites = 0;

  friend bool operator==(const ScanRowsStamp&, const ScanRowsStamp&) = default;
};

// With `page_update_times` false the newest `updated_at` is left out (it costs a read of every
// page row): for a finished scan, whose pages change only by a merge, which the rewrite count
// follows.
[[nodiscard]] Result<ScanRowsStamp> read_scan_rows_stamp(storage::Executor& db, std::string_view scan_id,
                                                         bool page_update_times = true);

// The stamp's page part alone (its issue part cleared): the key of what is derived from page rows
// only, which an analysis leaves as it is.
[[nodiscard]] ScanRowsStamp page_rows_part(ScanRowsStamp stamp);

}  // namespace veldcrawl::commands::results
