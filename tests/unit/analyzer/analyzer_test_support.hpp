// Shared helpers of the analyzer tests: a database with one project and scan, pages written
// through the page store, and finding lookups.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../storage/storage_test_support.hpp"
#include "analyzer/finding_store.hpp"
#include "analyzer/rule_pass.hpp"
#include "storage/database.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::analyzer::testing {

using storage::Value;
using storage::testing::expect_ok;

// A 200 HTML page of scan s1 with a title, description and H1 that raise nothing by themselves.
inline storage::UrlRecord html_page(const std::string& normalized_url) {
  storage::UrlRecord record;
  record.scan_id = "s1";
  record.url = normalized_url;
  record.normalized_url = normalized_url;
  record.status_code = 200;
  record.content_type = "text/html";
  record.title = "A title of quite ordinary length, forty";
  record.title_length = 39;
  record.meta_description =
      "A description that is long enough to fall inside the recommended range of lengths.";
  record.meta_description_length = 82;
  record.h1 = "Heading";
  record.h1_count = 1;
  record.h2_count = 1;
  record.word_count = 200;
  record.text_to_code_ratio = 0.2;
  return record;
}

class AnalyzerDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path())));
    storage::testing::insert_project(db(), "p1");
    storage::testing::insert_scan(db(), "s1", "p1", "running");
  }
  storage::DatabasePool& db() { return *pool_; }

  std::string add_page(const storage::UrlRecord& record) {
    return expect_ok(storage::upsert_url_record(db(), record));
  }
  void add_links(const std::string& page_id, const std::vector<storage::LinkRow>& links,
                 const std::string& scan_id = "s1") {
    expect_ok(storage::replace_links(db(), {scan_id, page_id}, links));
  }
  // The chain rows of a page of scan s1 that redirected: a hop at `hop_url` for each status, in order.
  void add_redirect_chain(const std::string& page_id, const std::string& hop_url,
                          const std::vector<std::int64_t>& statuses) {
    std::vector<storage::RedirectHopRow> rows;
    for (const std::int64_t status : statuses) rows.push_back({.hop_url = hop_url, .status_code = status});
    expect_ok(storage::replace_redirect_chain(db(), {"s1", page_id}, rows));
  }
  Findings rules() { return expect_ok(run_issue_rules(db(), "s1")); }

  storage::testing::ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

// The findings one module step appends for scan s1.
template <typename Step>
Findings run_step(Step step, storage::Executor& db) {
  Findings findings;
  expect_ok(step(db, "s1", findings));
  return findings;
}

// The findings of one type, in order.
inline std::vector<const IssueFinding*> of_type(const Findings& findings, std::string_view type) {
  std::vector<const IssueFinding*> found;
  for (const IssueFinding& finding : findings) {
    if (finding.issue_type == type) found.push_back(&finding);
  }
  return found;
}

inline std::vector<std::string> types_of(const Findings& findings) {
  std::vector<std::string> types;
  for (const IssueFinding& finding : findings) types.emplace_back(finding.issue_type);
  return types;
}

// Expects the packed finding `view` to read back as `finding`, field by field; `at` names it.
inline void expect_packed_as(const FindingView& view, const IssueFinding& finding, std::size_t at) {
  EXPECT_EQ(view.issue_type, finding.issue_type) << at;
  EXPECT_EQ(view.severity, finding.severity) << at;
  EXPECT_EQ(view.title, finding.title) << at;
  EXPECT_EQ(view.description, finding.description) << at;
  EXPECT_EQ(view.recommendation, finding.recommendation) << at;
  EXPECT_EQ(view.evidence_json, finding.evidence_json) << at;
  EXPECT_EQ(view.url_id, finding.url_id ? std::optional<std::string_view>(*finding.url_id) : std::nullopt) << at;
}

}  // namespace veldcrawl::analyzer::testing

namespace veldcrawl::analyzer {
using storage::Value;
using storage::testing::expect_ok;
}  // namespace veldcrawl::analyzer
