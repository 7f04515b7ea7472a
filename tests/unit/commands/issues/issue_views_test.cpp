#include <gtest/gtest.h>

#include <functional>

#include "codecs/json_reader.hpp"
#include "commands/issues/duplicate_pages.hpp"
#include "commands/issues/issue_details.hpp"
#include "commands/issues/issue_groups.hpp"
#include "commands/issues/status_updates.hpp"
#include "commands/issues/triage_policies.hpp"
#include "commands/results/kept_figures.hpp"
#include "issue_workflow_support.hpp"

namespace veldcrawl::commands::issues {
namespace {

using storage::Value;
using storage::testing::expect_ok;
using testing::IssueWorkflowDatabase;

using IssueViewsTest = IssueWorkflowDatabase;

TEST_F(IssueViewsTest, GroupsCountIssuesAndPagesInSeverityCountTitleOrder) {
  EXPECT_TRUE(expect_ok(list_issue_groups(db(), "s1")).empty());
  const std::string a = page("s1", "/a");
  add_issue(
      {.scan_id = "s1", .url_id = a, .issue_type = "dup", .severity = "notice", .title = "Two on a page"});
  add_issue({.scan_id = "s1",
             .url_id = a,
             .issue_type = "dup",
             .severity = "notice",
             .title = "Two on a page",
             .issue_status = "fixed"});
  for (int k = 0; k < 3; ++k) {
    add_issue({.scan_id = "s1", .issue_type = "scan", .severity = "notice", .title = "Scan level"});
  }
  add_issue(
      {.scan_id = "s1", .url_id = a, .issue_type = "c", .severity = "critical", .title = "One critical"});
  for (int k = 0; k < 5; ++k) {
    add_issue({.scan_id = "s1",
               .url_id = page("s1", "/w" + std::to_string(k)),
               .issue_type = "w",
               .severity = "warning",
               .title = "Five warnings"});
  }
  for (int k = 0; k < 9; ++k) {
    add_issue(
        {.scan_id = "s1", .url_id = a, .issue_type = "n", .severity = "notice", .title = "Nine notices"});
  }
  for (const char* title : {"alpha", "Zeta"}) {
    for (int k = 0; k < 4; ++k) {
      add_issue({.scan_id = "s1", .url_id = a, .issue_type = "t", .severity = "odd", .title = title});
    }
  }
  add_issue({.scan_id = "s2", .url_id = a, .issue_type = "c", .severity = "critical", .title = "Other scan"});
  const std::vector<IssueGroup> groups = expect_ok(list_issue_groups(db(), "s1"));
  struct Expected {
    const char* title;
    const char* severity;
    std::int64_t count;
    std::int64_t pages;
  };
  const Expected expected[] = {{"One critical", "critical", 1, 1},
                               {"Five warnings", "warning", 5, 5},
                               {"Nine notices", "notice", 9, 1},
                               {"Zeta", "odd", 4, 1},
                               {"alpha", "odd", 4, 1},
                               {"Scan level", "notice", 3, 3},
                               {"Two on a page", "notice", 2, 1}};
  ASSERT_EQ(groups.size(), std::size(expected));
  for (std::size_t k = 0; k < groups.size(); ++k) {
    EXPECT_EQ(groups[k].title, expected[k].title) << k;
    EXPECT_EQ(groups[k].severity, expected[k].severity) << k;
    EXPECT_EQ(groups[k].count, expected[k].count) << k;
    EXPECT_EQ(groups[k].affected_url_count, expected[k].pages) << k;
  }
  EXPECT_EQ(
      serialize_issue_groups(std::span(groups).first(1)),
      R"([{"issueType":"c","severity":"critical","title":"One critical","count":1,"affectedUrlCount":1}])");
  EXPECT_EQ(serialize_issue_groups({}), "[]");
}

TEST_F(IssueViewsTest, GroupsReadTheTypeIndex) {
  const auto plan = expect_ok(db().fetch_all(
      "EXPLAIN QUERY PLAN SELECT issue_type, severity, title, COUNT(*) AS count, "
      "COUNT(DISTINCT COALESCE(url_id, id)) AS affected_url_count FROM issues WHERE scan_id = ? "
      "GROUP BY issue_type, severity, title ORDER BY CASE severity WHEN 'critical' THEN 0 WHEN 'warning' "
      "THEN 1 "
      "ELSE 2 END, count DESC, title ASC, issue_type ASC, severity ASC",
      {Value("s1")}));
  std::string details;
  for (const auto& row : plan) details += expect_ok(row.text("detail")) + "\n";
  EXPECT_NE(details.find("idx_issues_scan_type_severity_title"), std::string::npos) << details;
}

// The groups kept among a finished scan's figures are the reply the aggregate gives on the rows as
// they are: a change to the scan's issues or pages drops them, a triage change keeps them, and
// kept again they are the changed rows' groups.
class KeptIssueGroupsTest : public IssueWorkflowDatabase {
 protected:
  void SetUp() override {
    IssueWorkflowDatabase::SetUp();
    for (int k = 0; k < 6; ++k) {
      pages_.push_back(page("s1", "/p" + std::to_string(k)));
      issues_.push_back(add_issue({.scan_id = "s1",
                                   .url_id = pages_.back(),
                                   .issue_type = k % 2 == 0 ? "missing_h1" : "http_4xx_page",
                                   .severity = k % 2 == 0 ? "warning" : "critical",
                                   .title = k % 2 == 0 ? "Missing H1" : "4xx page"}));
    }
    issues_.push_back(add_issue({.scan_id = "s1",
                                 .url_id = pages_[0],
                                 .issue_type = "missing_h1",
                                 .severity = "warning",
                                 .title = "Missing H1"}));
    add_issue(
        {.scan_id = "s1", .issue_type = "robots_txt_blocked_urls", .severity = "notice", .title = "Robots"});
    add_issue({.scan_id = "s2",
               .url_id = page("s2", "/p0"),
               .issue_type = "missing_h1",
               .severity = "warning",
               .title = "Missing H1"});
  }

  void keep() {
    const results::ScanFigureSource more[] = {{kIssueGroupsFigure, compute_issue_groups_reply}};
    expect_ok(results::keep_scan_figures(db(), "s1", more));
  }
  bool kept() { return expect_ok(results::read_kept_figure(db(), "s1", kIssueGroupsFigure)).has_value(); }
  std::string plain() { return serialize_issue_groups(expect_ok(list_issue_groups(db(), "s1"))); }

  std::vector<std::string> pages_;
  std::vector<std::string> issues_;
};

TEST_F(KeptIssueGroupsTest, TheReplyIsTheKeptTextOfTheAggregate) {
  const std::string before = plain();
  EXPECT_FALSE(kept());
  EXPECT_EQ(expect_ok(issue_groups_reply(db(), "s1")), before);
  keep();
  ASSERT_TRUE(kept());
  EXPECT_EQ(expect_ok(issue_groups_reply(db(), "s1")), before);
  EXPECT_NE(before.find(R"({"issueType":"missing_h1","severity":"warning","title":"Missing H1","count":4,)"
                        R"("affectedUrlCount":3})"),
            std::string::npos)
      << before;
  // Read from the kept text (nothing else writes it), and only for its own scan.
  expect_ok(db().execute("UPDATE scan_figures SET body = '[]' WHERE scan_id = 's1' AND figure = ?",
                         {Value(kIssueGroupsFigure)}));
  EXPECT_EQ(expect_ok(issue_groups_reply(db(), "s1")), "[]");
  EXPECT_EQ(expect_ok(issue_groups_reply(db(), "s2")),
            serialize_issue_groups(expect_ok(list_issue_groups(db(), "s2"))));
  EXPECT_FALSE(expect_ok(results::read_kept_figure(db(), "s2", kIssueGroupsFigure)).has_value());
}

TEST_F(KeptIssueGroupsTest, ChangedScansAnswerTheirNewGroups) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool drops;
  };
  const std::vector<Case> cases = {
      {"an issue found by a new analysis",
       [&] {
         add_issue({.scan_id = "s1",
                    .url_id = pages_[1],
                    .issue_type = "missing_h1",
                    .severity = "warning",
                    .title = "Missing H1"});
       },
       true},
      {"an issue no longer found",
       [&] { expect_ok(db().execute("DELETE FROM issues WHERE id = ?", {Value(issues_[1])})); }, true},
      {"a finding's severity rewritten", [&] { set("issues", issues_[2], "severity", Value("notice")); },
       true},
      {"a finding's title rewritten", [&] { set("issues", issues_[3], "title", Value("Not found")); }, true},
      {"a finding moved to another page", [&] { set("issues", issues_[6], "url_id", Value(pages_[5])); },
       true},
      {"a deleted page",
       [&] { expect_ok(db().execute("DELETE FROM urls WHERE id = ?", {Value(pages_[4])})); }, true},
      {"a triage change",
       [&] {
         set("issues", issues_[0], "issue_status", Value("ignored"));
         set("issues", issues_[0], "issue_note", Value("later"));
       },
       false},
  };
  for (const Case& c : cases) {
    keep();
    ASSERT_TRUE(kept()) << c.name;
    const std::string before = expect_ok(issue_groups_reply(db(), "s1"));
    c.change();
    EXPECT_EQ(kept(), !c.drops) << c.name;
    const std::string after = plain();
    EXPECT_EQ(expect_ok(issue_groups_reply(db(), "s1")), after) << c.name;
    EXPECT_EQ(after != before, c.drops) << c.name;
    keep();
    EXPECT_TRUE(kept()) << c.name;
    EXPECT_EQ(expect_ok(issue_groups_reply(db(), "s1")), plain()) << c.name;
  }
}

class IssueDetailsTest : public IssueWorkflowDatabase {
 protected:
  void add_resource(const std::string& page_id, int dom_order, const std::string& id,
                    std::optional<std::string> normalized) {
    expect_ok(
        db().execute("INSERT INTO resources (id, scan_id, source_url_id, resource_url, "
                     "normalized_resource_url, resource_type, "
                     "status_code, content_length, dom_order, created_at) VALUES (?, 's1', ?, ?, ?, 'image', "
                     "200, 10, ?, 'x')",
                     {Value(id), Value(page_id), Value("raw-" + id), Value(normalized), Value(dom_order)}));
  }
  std::vector<std::string> values(const IssueDetails& details) {
    std::vector<std::string> out;
    for (const IssueUrlField& field : details.url_fields) out.push_back(field.value);
    return out;
  }
};

TEST_F(IssueDetailsTest, AScanLevelIssueShowsDashesAndNoArrays) {
  const std::string id = add_issue({.scan_id = "s1", .issue_type = "robots_txt_blocked_urls"});
  const IssueDetails details = expect_ok(load_issue_details(db(), id));
  EXPECT_EQ(values(details), (std::vector<std::string>{"—", "No", "—", "0", "0", "—"}));
  EXPECT_TRUE(details.related_resources.empty());
  EXPECT_TRUE(details.redirect_chain.empty());
  const codecs::Json reply = expect_ok(codecs::read_json(serialize_issue_details(details)));
  EXPECT_EQ(reply["issue"]["id"], id);
  EXPECT_EQ(reply["urlFields"][0]["label"], "Indexability status");
  EXPECT_EQ(reply["urlFields"][5]["label"], "AMP URL");
  EXPECT_TRUE(reply["relatedResources"].is_array() && reply["relatedResources"].empty());
  EXPECT_TRUE(reply["redirectChain"].is_array() && reply["redirectChain"].empty());
  for (const char* unknown : {"", "nothing"}) {
    auto missing = load_issue_details(db(), unknown);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Issue not found");
  }
}

TEST_F(IssueDetailsTest, PageFactsResourcesAndHops) {
  const std::string p = page("s1", "/p");
  expect_ok(db().execute(
      "UPDATE urls SET found_in_sitemap = 1, sitemap_source = '   ', resource_total_size = 1048576, "
      "redirect_chain_length = 2, amp_url = '  https://site.localhost/amp  ', title_key = 'k' WHERE id = ?",
      {Value(p)}));
  const std::string id = add_issue({.scan_id = "s1", .url_id = p, .issue_type = "duplicate_title"});
  // 40 resources at positions 39, 38, ... 0, where 10 and 11 share position 5: the 25 lowest
  // positions, equal ones by id.
  for (int k = 0; k < 40; ++k) {
    const int position = k == 10 || k == 11 ? 5 : 40 - k;
    add_resource(
        p, position, "r" + std::to_string(100 + k),
        k == 0 ? std::nullopt : std::optional<std::string>("https://site.localhost/r" + std::to_string(k)));
  }
  expect_ok(db().execute(
      "INSERT INTO redirect_chains (id, scan_id, source_url_id, source_url, hop_index, hop_url, status_code, "
      "location, final_url, is_loop, created_at) VALUES ('h2', 's1', ?, 'u', 1, 'https://site.localhost/b', "
      "NULL, "
      "NULL, NULL, 1, 'x'), ('h1', 's1', ?, 'u', 0, 'https://site.localhost/a', 301, '/b', NULL, 0, 'x')",
      {Value(p), Value(p)}));
  const IssueDetails details = expect_ok(load_issue_details(db(), id));
  EXPECT_EQ(values(details), (std::vector<std::string>{"indexable", "Yes", "—", "1048576", "2",
                                                       "https://site.localhost/amp"}));
  EXPECT_EQ(details.issue.evidence["groupSize"], "1");
  ASSERT_EQ(details.related_resources.size(), 25u);
  // Positions 1..22 come from k = 39..18, then position 5 holds k = 10 and 11 (r110, r111) in id order.
  std::vector<std::string> urls;
  for (const auto& resource : details.related_resources) urls.push_back(resource.resource_url);
  EXPECT_EQ(urls[0], "https://site.localhost/r39");
  EXPECT_EQ(urls[4], "https://site.localhost/r10");
  EXPECT_EQ(urls[5], "https://site.localhost/r11");
  EXPECT_EQ(urls[6], "https://site.localhost/r35");
  EXPECT_EQ(urls.back(), "https://site.localhost/r17");
  ASSERT_EQ(details.redirect_chain.size(), 2u);
  EXPECT_EQ(details.redirect_chain[0].hop_url, "https://site.localhost/a");
  EXPECT_FALSE(details.redirect_chain[0].is_loop);
  EXPECT_TRUE(details.redirect_chain[1].is_loop);
  const codecs::Json reply = expect_ok(codecs::read_json(serialize_issue_details(details)));
  EXPECT_EQ(
      reply["redirectChain"][1].dump(),
      R"({"hopIndex":1,"hopUrl":"https://site.localhost/b","statusCode":null,"location":null,"finalUrl":null,"isLoop":true})");
  EXPECT_EQ(
      reply["relatedResources"][0].dump(),
      R"({"resourceUrl":"https://site.localhost/r39","resourceType":"image","statusCode":200,"contentLength":10,"error":null})");
  // The resource without a normalized address shows its own (position 40, so past the cut): a
  // page of few resources shows it.
  const std::string q = page("s1", "/q");
  add_resource(q, 0, "only", std::nullopt);
  const std::string on_q = add_issue({.scan_id = "s1", .url_id = q});
  EXPECT_EQ(expect_ok(load_issue_details(db(), on_q)).related_resources.at(0).resource_url, "raw-only");
}

TEST_F(IssueDetailsTest, AnIssueWhosePageIsOfAnotherScanKeepsItsUrlId) {
  const std::string elsewhere = page("s2", "/elsewhere");
  const std::string id = add_issue({.scan_id = "s1", .url_id = elsewhere});
  const IssueDetails details = expect_ok(load_issue_details(db(), id));
  EXPECT_EQ(values(details), (std::vector<std::string>{"—", "No", "—", "0", "0", "—"}));
  EXPECT_EQ(details.issue.url_id, elsewhere);
}

class DuplicatePagesTest : public IssueWorkflowDatabase {
 protected:
  std::string keyed_page(const std::string& scan, const std::string& path, const std::string& column,
                         const std::string& key) {
    const std::string id = page(scan, path);
    set("urls", id, column, Value(key));
    return id;
  }
};

TEST_F(DuplicatePagesTest, ListsTheScansPagesOfTheKeyInUrlOrder) {
  const std::string c = keyed_page("s1", "/c", "title_key", "same");
  const std::string a = keyed_page("s1", "/a", "title_key", "same");
  const std::string b = keyed_page("s1", "/b", "title_key", "same");
  keyed_page("s2", "/a", "title_key", "same");
  keyed_page("s1", "/other", "title_key", "different");
  set("urls", a, "title", Value("Same"));
  set("urls", a, "title_length", Value(4));
  set("urls", b, "status_code", Value(nullptr));
  const std::string issue = add_issue({.scan_id = "s1", .url_id = b, .issue_type = "duplicate_title"});
  const std::vector<DuplicatePage> pages = expect_ok(list_duplicate_content_pages(db(), issue));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].url_id, a);
  EXPECT_EQ(pages[1].url_id, b);
  EXPECT_EQ(pages[2].url_id, c);
  EXPECT_FALSE(pages[0].is_current_issue_url);
  EXPECT_TRUE(pages[1].is_current_issue_url);
  EXPECT_FALSE(pages[2].is_current_issue_url);
  const codecs::Json reply = expect_ok(codecs::read_json(serialize_duplicate_pages(pages)));
  EXPECT_EQ(
      reply[0].dump(),
      R"({"urlId":")" + a +
          R"(","url":"https://site.localhost/a","normalizedUrl":"https://site.localhost/a","title":"Same","statusCode":200,"wordCount":0,"duplicateValue":"Same","duplicateValueLength":4,"isCurrentIssueUrl":false})");
  EXPECT_TRUE(reply[1]["statusCode"].is_null());
  EXPECT_TRUE(reply[1]["duplicateValue"].is_null());
  EXPECT_EQ(reply[1]["duplicateValueLength"], 0);
}

TEST_F(DuplicatePagesTest, DuplicateContentKeepsIndexableSuccessfulPagesOfFiftyWords) {
  struct PageCase {
    const char* path;
    std::int64_t status;
    std::int64_t indexable;
    std::int64_t words;
    bool listed;
  };
  const PageCase cases[] = {{"/ok", 200, 1, 50, true},
                            {"/redirect", 301, 1, 80, false},
                            {"/noindex", 200, 0, 80, false},
                            {"/short", 200, 1, 49, false},
                            {"/ok-206", 206, 1, 900, true}};
  std::string first;
  for (const PageCase& c : cases) {
    const std::string id = keyed_page("s1", c.path, "text_hash", "hash");
    expect_ok(db().execute(
        "UPDATE urls SET status_code = ?, indexable = ?, word_count = ?, title = ? WHERE id = ?",
        {Value(c.status), Value(c.indexable), Value(c.words), Value(std::string("T") + c.path), Value(id)}));
    if (first.empty()) first = id;
  }
  const std::string issue = add_issue({.scan_id = "s1", .url_id = first, .issue_type = "duplicate_content"});
  std::vector<std::string> listed;
  for (const DuplicatePage& p : expect_ok(list_duplicate_content_pages(db(), issue))) {
    listed.push_back(p.normalized_url);
    EXPECT_EQ(p.duplicate_value, "T" + p.normalized_url.substr(std::string("https://site.localhost").size()));
    EXPECT_EQ(p.duplicate_value_length, p.word_count);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"https://site.localhost/ok", "https://site.localhost/ok-206"}));
}

TEST_F(DuplicatePagesTest, RefusesIssuesWithoutAGroup) {
  const std::string keyed = keyed_page("s1", "/k", "title_key", "key");
  const std::string blank = keyed_page("s1", "/blank", "h1_key", " \t ");
  const std::string foreign = keyed_page("s2", "/f", "title_key", "key");
  struct Case {
    std::string issue;
    std::string_view message;
  };
  const Case cases[] = {
      {add_issue({.scan_id = "s1", .url_id = keyed, .issue_type = "missing_title"}), kNotDuplicateGroupIssue},
      {add_issue({.scan_id = "s1", .url_id = blank, .issue_type = "duplicate_h1"}), kNotDuplicateGroupIssue},
      {add_issue({.scan_id = "s1", .url_id = keyed, .issue_type = "duplicate_h1"}), kNotDuplicateGroupIssue},
      {add_issue({.scan_id = "s1", .issue_type = "duplicate_title"}), kNotDuplicateGroupIssue},
      {add_issue({.scan_id = "s1", .url_id = foreign, .issue_type = "duplicate_title"}),
       kNotDuplicateGroupIssue},
      {add_issue({.scan_id = "s1", .url_id = keyed, .issue_type = "Duplicate_title"}),
       kNotDuplicateGroupIssue},
      {"", "Issue not found"},
      {"nothing", "Issue not found"},
  };
  for (const Case& c : cases) {
    auto answer = list_duplicate_content_pages(db(), c.issue);
    ASSERT_FALSE(answer.ok()) << c.issue;
    EXPECT_EQ(answer.error(), c.message) << c.issue;
  }
  // Only its own page carries the key in its scan: a one-page group.
  const auto own = expect_ok(list_duplicate_content_pages(
      db(), add_issue({.scan_id = "s1", .url_id = keyed, .issue_type = "duplicate_title"})));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(own[0].is_current_issue_url);
}

TEST_F(DuplicatePagesTest, EachFamilyReadsItsKeyIndex) {
  for (int k = 0; k < 50; ++k) {
    const std::string key = "key-" + std::to_string(k / 2);
    expect_ok(db().execute(
        "UPDATE urls SET title_key = ?1, meta_description_key = ?1, h1_key = ?1, text_hash = ?1, "
        "word_count = 80 WHERE id = ?2",
        {Value(key), Value(page("s1", "/p" + std::to_string(k)))}));
  }
  struct Case {
    const char* issue_type;
    const char* index;
  };
  // Without statistics, as a new database is, and with those of a scan of pages in pairs.
  for (const bool analysed : {false, true}) {
    if (analysed) expect_ok(db().execute_script("ANALYZE"));
    for (const Case& c : {Case{"duplicate_title", "idx_urls_scan_title_key"},
                          Case{"duplicate_meta_description", "idx_urls_scan_meta_description_key"},
                          Case{"duplicate_h1", "idx_urls_scan_h1_key"},
                          Case{"duplicate_content", "idx_urls_scan_text_hash"}}) {
      const auto row = expect_ok(db().fetch_one(
          "SELECT 'k' AS text_hash, 'k' AS title_key, 'k' AS meta_description_key, 'k' AS h1_key"));
      const std::optional<DuplicateGroup> group = duplicate_group_key(row, c.issue_type);
      ASSERT_TRUE(group.has_value()) << c.issue_type;
      const auto plan = expect_ok(
          db().fetch_all("EXPLAIN QUERY PLAN " + duplicate_pages_sql(*group), {Value("s1"), Value("k")}));
      std::string details;
      for (const auto& step : plan) details += expect_ok(step.text("detail")) + "\n";
      EXPECT_NE(details.find(std::string("USING INDEX ") + c.index + " "), std::string::npos)
          << (analysed ? "analysed: " : "") << details;
    }
  }
  EXPECT_EQ(duplicate_issue_types().size(), 4u);
}

class TriagePolicyCommandsTest : public IssueWorkflowDatabase {
 protected:
  void add_policy(const std::string& id, const std::string& project, int enabled,
                  const std::string& updated_at) {
    expect_ok(db().execute(
        "INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, "
        "issue_note, "
        "enabled, created_at, updated_at) VALUES (?, ?, 'missing_title', ?, 'ignored', 'kept note', ?, "
        "'2026-01-01T00:00:00+00:00', ?)",
        {Value(id), Value(project), Value("https://site.localhost/" + id), Value(enabled),
         Value(updated_at)}));
  }
  std::vector<std::string> listed(std::optional<bool> include_disabled) {
    std::vector<std::string> ids;
    for (const auto& p : expect_ok(list_issue_triage_policies(db(), {"p1", include_disabled})))
      ids.push_back(p.id);
    return ids;
  }
};

TEST_F(TriagePolicyCommandsTest, ListsEnabledOnesUnlessAskedForAllEnabledFirst) {
  EXPECT_TRUE(listed(std::nullopt).empty());
  add_policy("old-on", "p1", 1, "2026-01-02T00:00:00+00:00");
  add_policy("new-on", "p1", 1, "2026-01-03T00:00:00+00:00");
  add_policy("b-tie", "p1", 1, "2026-01-01T00:00:00+00:00");
  add_policy("a-tie", "p1", 1, "2026-01-01T00:00:00+00:00");
  add_policy("newest-off", "p1", 0, "2026-01-09T00:00:00+00:00");
  add_policy("other-project", "p2", 1, "2026-01-09T00:00:00+00:00");
  const std::vector<std::string> enabled{"new-on", "old-on", "a-tie", "b-tie"};
  EXPECT_EQ(listed(std::nullopt), enabled);
  EXPECT_EQ(listed(false), enabled);
  std::vector<std::string> all = enabled;
  all.push_back("newest-off");
  EXPECT_EQ(listed(true), all);
  EXPECT_TRUE(expect_ok(list_issue_triage_policies(db(), {"no-project", true})).empty());
  const auto policies = expect_ok(list_issue_triage_policies(db(), {"p1", true}));
  EXPECT_EQ(
      serialize_issue_triage_policies(std::span(policies).last(1)),
      R"([{"id":"newest-off","projectId":"p1","issueType":"missing_title","normalizedUrl":"https://site.localhost/newest-off","issueStatus":"ignored","issueNote":"kept note","enabled":false,"createdAt":"2026-01-01T00:00:00+00:00","updatedAt":"2026-01-09T00:00:00+00:00","target":null}])");
  EXPECT_EQ(serialize_issue_triage_policies({}), "[]");
}

TEST_F(TriagePolicyCommandsTest, SwitchesOnAndOffKeepingStatusAndNote) {
  add_policy("pol", "p1", 1, "2026-01-02T00:00:00+00:00");
  std::string last = "2026-01-02T00:00:00+00:00";
  for (bool enabled : {false, false, true}) {
    const IssueTriagePolicy policy = expect_ok(update_issue_triage_policy(db(), {"pol", enabled}));
    EXPECT_EQ(policy.enabled, enabled);
    EXPECT_EQ(policy.issue_status, "ignored");
    EXPECT_EQ(policy.issue_note, "kept note");
    EXPECT_GT(policy.updated_at, last);
    EXPECT_TRUE(policy.updated_at.ends_with("+00:00"));
    last = policy.updated_at;
  }
  EXPECT_EQ(project_updated_at("p1"), testing::kStartStamp);
  auto missing = update_issue_triage_policy(db(), {"nothing", true});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Issue triage policy not found");
  // A stored flag other than 1 reads as off.
  set("issue_triage_policies", "pol", "enabled", Value(2));
  EXPECT_FALSE(expect_ok(list_issue_triage_policies(db(), {"p1", true})).at(0).enabled);
}

TEST(TriagePolicyRecords, DecodeTheirArguments) {
  const auto query = [](std::string_view args) {
    return codecs::decode_command_argument<ListIssueTriagePoliciesQuery>(
        expect_ok(codecs::read_json(args)), "list_issue_triage_policies", "query");
  };
  EXPECT_EQ(expect_ok(query(R"({"query":{"projectId":"p"}})")),
            (ListIssueTriagePoliciesQuery{"p", std::nullopt}));
  EXPECT_EQ(expect_ok(query(R"({"query":["p",null]})")), (ListIssueTriagePoliciesQuery{"p", std::nullopt}));
  EXPECT_EQ(expect_ok(query(R"({"query":{"projectId":"p","includeDisabled":true}})")),
            (ListIssueTriagePoliciesQuery{"p", true}));
  EXPECT_FALSE(query(R"({"query":["p"]})").ok());
  const auto input = [](std::string_view args) {
    return codecs::decode_command_argument<UpdateIssueTriagePolicyInput>(
        expect_ok(codecs::read_json(args)), "update_issue_triage_policy", "input");
  };
  EXPECT_EQ(expect_ok(input(R"({"input":["id",false]})")), (UpdateIssueTriagePolicyInput{"id", false}));
  for (const char* refused :
       {R"({"input":{"policyId":"id","enabled":null}})", R"({"input":{"policyId":"id"}})",
        R"({"input":{"policyId":"id","enabled":"true"}})"}) {
    auto decoded = input(refused);
    ASSERT_FALSE(decoded.ok()) << refused;
    EXPECT_TRUE(
        decoded.error().starts_with("invalid args `input` for command `update_issue_triage_policy`: "));
  }
}

}  // namespace
}  // namespace veldcrawl::commands::issues
