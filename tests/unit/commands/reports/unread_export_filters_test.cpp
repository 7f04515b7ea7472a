// The export filters on the stored indexable flag with pages that could not be read: a page whose
// indexability is unknown (not read, its fetch decided nothing) is not counted as non-indexable,
// in the preview's counts as in the queries the counts stand for.
#include <gtest/gtest.h>

#include "commands/reports/counts.hpp"
#include "commands/reports/report_filters.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ReportExportFilters;
using namespace testing;

class UnreadExportFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    auto& db = *pool_;
    insert_project(db, "p-1", "My Site");
    insert_scan(db, "s-1", "p-1", "2026-01-01T00:00:00+00:00");
    insert_url(db, "u-read", "s-1", "https://site.localhost/", 0, "indexable = 1");
    insert_url(db, "u-noindex", "s-1", "https://site.localhost/n", 1,
               "indexable = 0, indexability_status = 'noindex'");
    // Not read: one its fetch decided nothing of, one whose header said noindex.
    insert_url(db, "u-unknown", "s-1", "https://site.localhost/u", 1,
               "indexable = 0, indexability_status = 'unknown', parse_skip_reason = 'parse_failed'");
    insert_url(db, "u-unread-noindex", "s-1", "https://site.localhost/h", 1,
               "indexable = 0, indexability_status = 'noindex', parse_skip_reason = 'parse_time_limit'");
    insert_issue(db, "i-1", "s-1", "u-unknown", "http_5xx_page", "critical");
    insert_issue(db, "i-2", "s-1", "u-noindex", "noindex_page", "warning");
    insert_issue(db, "i-3", "s-1", "u-unread-noindex", "noindex_page", "warning");
  }
  storage::DatabasePool& pool() { return *pool_; }

  storage::testing::ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

TEST_F(UnreadExportFilters, NonIndexableLeavesPagesOfUnknownIndexabilityOut) {
  const struct {
    const char* indexability;
    std::int64_t urls;
    std::int64_t issues;
  } cases[] = {
      {"nonIndexable", 2, 2},  // u-noindex and u-unread-noindex, whose header decided
      {"indexable", 1, 0},
      {"noindex", 2, 2},
      {"all", 4, 3},
  };
  for (const auto& c : cases) {
    const ReportExportFilters filters{std::nullopt, c.indexability, std::nullopt};
    const ExportCounts counts = expect_ok(count_export_rows(pool(), "p-1", filters));
    EXPECT_EQ(counts.urls, c.urls) << c.indexability;
    EXPECT_EQ(counts.issues, c.issues) << c.indexability;
    // The same fragment over the pages as a caller without alias writes it.
    auto row = expect_ok(
        pool().fetch_one(url_filter_clause("SELECT COUNT(*) AS n FROM urls WHERE scan_id = ?", filters), {"s-1"}));
    EXPECT_EQ(expect_ok(row.i64("n")), c.urls) << c.indexability;
  }
}

}  // namespace
}  // namespace veldcrawl::commands::reports
