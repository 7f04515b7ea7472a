/*
 * Pins the JSON text that the reply writers produce. Some functions build a whole reply or record,
 * while the write_..._field functions add one member to an open JsonObject, which the member
 * helper wraps so the result can be compared as a complete object. Comparing whole texts fixes the
 * key order, the keys that stay when a value is unset, and the form of numbers and strings in one
 * step. The project tests also check that stored credentials shrink to flags, and the evidence
 * tests that free-form objects come out with sorted keys.
 */
#include "codecs/replies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "codecs/json_reader.hpp"

namespace veldcrawl::codecs {
namespace {

// Writes one member into an object of its own: {"member":...}.
template <typename Write>
std::string member(Write write) {
  // The object writes into out, so out is declared first and outlives it, and close() has to run
  // before out is returned.
  std::string out;
  JsonObject object(out);
  write(object);
  object.close();
  return out;
}

// Sets only what a project has before its first scan. The scan members, health score and archive
// date keep their initial values, which must be written as null, and the issue count as 0.
Project unscanned_project() {
  Project p;
  p.id = "p1";
  p.name = "Shop";
  p.start_url = "https://shop.test/";
  p.domain = "shop.test";
  p.tags = {"a", "b"};
  p.created_at = "2024-05-01T10:00:00+00:00";
  p.updated_at = "2024-05-02T10:00:00.5+00:00";
  return p;
}

// Fills part of the settings. The rest keep their initial values and still appear in the reply,
// for example customHeaders as an empty array. The -1 for retry_attempts checks that a negative
// number arrives unchanged.
CrawlSettingsInput sample_settings() {
  CrawlSettingsInput s;
  s.max_url_limit = 500;
  s.respect_robots_txt = true;
  s.crawl_scope = "hostWithWww";
  s.include_patterns = {"/blog/*"};
  s.url_parameter_policy = "keepAll";
  s.canonicalized_url_policy = "crawlAll";
  s.collect_seo = true;
  s.render_mode = "detectOnly";
  s.crawl_depth = 5;
  s.request_delay_ms = 200;
  s.retry_attempts = -1;
  s.concurrency = 4;
  s.user_agent = "Bot";
  return s;
}

TEST(ScanControlResult, IsExactlyTwoMembers) {
  EXPECT_EQ(serialize_scan_control_result({"a1", "paused"}), R"({"scanId":"a1","status":"paused"})");
}

TEST(ExportResult, MembersInOrderWithNullsKept) {
  // Given by position: after the row count 12 come the unset history id and format, an empty
  // resource list and the file size 2048. Unset optionals become null and the empty list becomes
  // [], so this reply has the same keys as the filled one below.
  ExportResult result{
      "urls.csv", "/exports/urls.csv",        "file:///exports/urls.csv", 12, std::nullopt, std::nullopt, {},
      2048,       "2024-05-01T10:00:00+00:00"};
  EXPECT_EQ(serialize_export_result(result),
            R"({"fileName":"urls.csv","filePath":"/exports/urls.csv","fileUrl":"file:///exports/urls.csv",)"
            R"("rowCount":12,"historyId":null,"format":null,"resources":[],"fileSize":2048,)"
            R"("createdAt":"2024-05-01T10:00:00+00:00"})");
  result.history_id = "h1";
  result.format = "csv";
  result.resources = {"urls", "issues"};
  EXPECT_EQ(serialize_export_result(result),
            R"({"fileName":"urls.csv","filePath":"/exports/urls.csv","fileUrl":"file:///exports/urls.csv",)"
            R"("rowCount":12,"historyId":"h1","format":"csv","resources":["urls","issues"],"fileSize":2048,)"
            R"("createdAt":"2024-05-01T10:00:00+00:00"})");
}

TEST(ExportFileSummary, FourMembers) {
  // A row count of 0 is a real value and is written as 0, not as null.
  EXPECT_EQ(
      serialize_export_file_summary({"pages.csv", "/x/pages.csv", "file:///x/pages.csv", 0}),
      R"({"fileName":"pages.csv","filePath":"/x/pages.csv","fileUrl":"file:///x/pages.csv","rowCount":0})");
}

TEST(InternalLinkingSettings, TwoIntegers) {
  // The two values differ, so swapped members would show.
  EXPECT_EQ(serialize_linking_settings({2, 3}), R"({"minContextualDonors":2,"maxRecommendedDepth":3})");
}

TEST(ProjectRecord, UnsetMembersAreNullWithKeysKept) {
  std::string out;
  write_project_record(out, unscanned_project());
  // healthScore is null before a scan while issuesCount is 0: a score can be unset, the count
  // cannot.
  EXPECT_EQ(
      out,
      R"({"id":"p1","name":"Shop","startUrl":"https://shop.test/","domain":"shop.test","tags":["a","b"],)"
      R"("createdAt":"2024-05-01T10:00:00+00:00","updatedAt":"2024-05-02T10:00:00.5+00:00",)"
      R"("lastScanStatus":null,"lastScanPhase":null,"lastScannedAt":null,"lastScanTotalDiscovered":null,)"
      R"("lastScanTotalCrawled":null,"lastScanResourceTotal":null,"lastScanResourceChecked":null,)"
      R"("lastScanError":null,"lastRecrawlError":null,"healthScore":null,"issuesCount":0,"archivedAt":null})");

  Project scanned = unscanned_project();
  scanned.last_scan_status = "completed";
  scanned.last_scan_total_discovered = 10;
  scanned.health_score = -1;
  scanned.archived_at = "2024-06-01T00:00:00+00:00";
  scanned.last_recrawl_error = "Selected URL recrawl finished without refreshed URL rows.";
  // Emptied so that the string holds only the second record when it is parsed below.
  out.clear();
  write_project_record(out, scanned);
  // The full text above already pins order and nulls, so only the members set on scanned are
  // looked up here. A health score of -1 is kept and not taken for unset.
  const Json value = *read_json(out);
  EXPECT_EQ(value["lastScanStatus"], "completed");
  EXPECT_EQ(value["lastScanTotalDiscovered"], 10);
  EXPECT_EQ(value["healthScore"], -1);
  EXPECT_EQ(value["archivedAt"], "2024-06-01T00:00:00+00:00");
  EXPECT_EQ(value["lastRecrawlError"], "Selected URL recrawl finished without refreshed URL rows.");
}

TEST(ProjectWithSettings, SettingsInDeclaredOrderWithoutSecrets) {
  CrawlSettingsInput settings = sample_settings();
  // The values are kind, username, password, bearer token and the two flags. The password is empty
  // but its flag is true, and the flag must survive, so it cannot be worked out from the password
  // text alone.
  settings.auth_profile = {"basic", "ann", "", "", true, false};  // already in reply form
  const std::string text = serialize_project_with_settings({unscanned_project(), settings});
  const auto value = read_json(text);
  ASSERT_TRUE(value.ok()) << value.error();
  ASSERT_EQ(value->size(), 2u);
  EXPECT_EQ(object_members(*value)[0].first, "project");
  EXPECT_EQ(object_members(*value)[1].first, "settings");

  // The settings object: the 35 keys in declared order, as the settings record itself declares them.
  const Json& written = (*value)["settings"];
  const auto& declared = RecordDescription<CrawlSettingsInput>::get().members;
  // This has to be an ASSERT: the loop below steps through declared once per written key, and a
  // longer reply would run past its end.
  ASSERT_EQ(written.size(), declared.size());
  std::size_t i = 0;
  for (const auto& [key, v] : object_members(written)) EXPECT_EQ(key, declared[i++].key);
  EXPECT_EQ(written["retryAttempts"], -1);
  EXPECT_EQ(written["customHeaders"], Json::array());
  EXPECT_EQ(written["includePatterns"], Json::array({"/blog/*"}));

  // Searching the raw text for this exact run also shows that no password or token key stands
  // among the members of authProfile.
  EXPECT_NE(
      text.find(
          R"("authProfile":{"kind":"basic","username":"ann","hasPassword":true,"hasBearerToken":false})"),
      std::string::npos)
      << text;
}

TEST(ProjectWithSettings, StoredSecretsNeverReachTheReply) {
  // One stored profile and the exact object the reply must hold for it. The name only labels a
  // failure.
  struct Case {
    const char* name;
    AuthProfileInput stored;
    const char* written;
  };
  // A flag can be true only for the secret that the kind uses. Basic with a password gets
  // hasPassword true although its stored flag is false; bearer with a leftover password gets it
  // false although the stored flag is true. With none both flags are false, whatever is stored.
  const Case cases[] = {
      {"basic with a stored password",
       {"basic", "ann", "s3cret", "", false, false},
       R"({"kind":"basic","username":"ann","hasPassword":true,"hasBearerToken":false})"},
      {"bearer without token, leftover password",
       {"bearer", "", "left-over", "", true, false},
       R"({"kind":"bearer","username":"","hasPassword":false,"hasBearerToken":false})"},
      {"bearer with a token",
       {"bearer", "", "", "tok-en", false, false},
       R"({"kind":"bearer","username":"","hasPassword":false,"hasBearerToken":true})"},
      {"none with both secrets left over",
       {"none", "u", "s3cret", "tok-en", true, true},
       R"({"kind":"none","username":"u","hasPassword":false,"hasBearerToken":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrawlSettingsInput settings = sample_settings();
    settings.auth_profile = c.stored;
    const std::string text = serialize_project_with_settings({unscanned_project(), settings});
    // The prefix ties the match to the authProfile member, and the closing brace in c.written
    // means that an extra member after the flags would break it.
    EXPECT_NE(text.find(std::string(R"("authProfile":)") + c.written), std::string::npos) << text;
    // These three texts cover the secrets of each row. They are searched for in the whole reply,
    // so one written under some other key would be found too.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("left-over"), std::string::npos);
    EXPECT_EQ(text.find("tok-en"), std::string::npos);
  }
}

TEST(AuthProfileWriter, LeavesOutOnlyEmptySecrets) {
  std::string out;
  // Unlike the project reply, this writer puts secrets out and takes the flags as given: the
  // password is written here while hasPassword stays false. An empty secret loses its key, but an
  // empty username, as in the second case, keeps its own.
  write_auth_profile_json(out, {"basic", "u", "p", "", false, false});
  EXPECT_EQ(out,
            R"({"kind":"basic","username":"u","password":"p","hasPassword":false,"hasBearerToken":false})");
  out.clear();
  write_auth_profile_json(out, {"bearer", "", "", "t", false, true});
  EXPECT_EQ(out,
            R"({"kind":"bearer","username":"","bearerToken":"t","hasPassword":false,"hasBearerToken":true})");
}

TEST(ReplyText, EscapesOnlyWhatJsonRequires) {
  // Quote, backslash and newline get their short escapes. Non-ASCII letters stay as UTF-8 and the
  // slash stays bare, although JSON would allow both to be escaped.
  EXPECT_EQ(serialize_scan_control_result({"a\"b\\c\nd", "Проверка/ü"}),
            "{\"scanId\":\"a\\\"b\\\\c\\nd\",\"status\":\"Проверка/ü\"}");
  const std::string headers = member([](JsonObject& o) {
    // A tab has a short escape in JSON; control character 1 has none and takes the four-digit
    // form. In the C++ literal the hex escape comes last, because it would swallow any hex digits
    // after it.
    const CustomHeaderInput list[] = {{"X-A", "tab\there\x01"}};
    write_custom_headers_field(o, "customHeaders", list);
  });
  EXPECT_EQ(headers, R"({"customHeaders":[{"name":"X-A","value":"tab\there\u0001"}]})");
}

// --- scan summary members ---------------------------------------------------------------------

TEST(ScanSummaryMembers, FirstScanWithoutIssues) {
  // What an empty argument becomes depends on the member: an empty list is written as [], an empty
  // set of counts as an object of zeros, and an absent trend or comparison as null. No key is
  // dropped, so a first scan gives a reply of the same shape as a later one.
  const std::string text = member([](JsonObject& o) {
    write_resource_progress_field(o, 0, 0);
    write_status_distribution_field(o, {});
    write_top_issues_field(o, {});
    write_segments_field(o, {});
    write_page_templates_field(o, {});
    write_indexability_distribution_field(o, 0, 0);
    write_indexability_status_distribution_field(o, {});
    write_status_group_distribution_field(o, {});
    write_scan_trend_field(o, std::nullopt);
    write_scan_comparison_field(o, std::nullopt);
    write_issue_counts_field(o, {});
  });
  EXPECT_EQ(
      text,
      R"({"resourceProgress":{"total":0,"checked":0},"statusDistribution":[],"topIssues":[],"segments":[],)"
      R"("pageTemplates":[],"indexabilityDistribution":{"indexable":0,"nonIndexable":0},)"
      R"("indexabilityStatusDistribution":{"indexable":0,"noindex":0,"canonicalized":0,"redirected":0,)"
      R"("redirectLoop":0,"total":0,"unknown":0},"statusGroupDistribution":{"success":0,"redirect":0,"clientError":0,)"
      R"("serverError":0,"error":0,"total":0},"scanTrend":null,"scanComparison":null,)"
      R"("issueCounts":{"critical":0,"warning":0,"notice":0,"total":0}})");
}

TEST(ScanSummaryMembers, ListsKeepTheirOrderAndCounts) {
  // 404 stands before 200 and has to stay there: the writer keeps the caller's order and does not
  // sort.
  const StatusCount statuses[] = {{"404", 3}, {"200", 10}};
  const TopIssue issues[] = {{"missing_title", "warning", "Missing title", 4, 4}};
  // After the key come total, indexable, issue, critical, warning, notice and unread counts. The
  // issue count is the sum of the three severities: 2 + 1 + 0 = 3.
  const UrlGroupAggregate groups[] = {{"/blog/", 5, 4, 3, 2, 1, 0, 1}};
  const std::string text = member([&](JsonObject& o) {
    write_status_distribution_field(o, statuses);
    write_top_issues_field(o, issues);
    // Segments and page templates take the same groups. Only the key of the first member differs,
    // segment in one and template in the other.
    write_segments_field(o, groups);
    write_page_templates_field(o, groups);
    // The total stands before unknown but covers it: 1 + 2 + 3 + 4 + 5 + 7 = 22. In the next two
    // calls the total is last: 6 + 5 + 4 + 3 + 2 = 20 and 1 + 2 + 3 = 6. No number repeats within
    // a call, so two swapped members would show.
    write_indexability_status_distribution_field(o, {1, 2, 3, 4, 5, 22, 7});
    write_status_group_distribution_field(o, {6, 5, 4, 3, 2, 20});
    write_issue_counts_field(o, {1, 2, 3, 6});
  });
  EXPECT_EQ(
      text,
      R"({"statusDistribution":[{"status":"404","count":3},{"status":"200","count":10}],)"
      R"("topIssues":[{"issueType":"missing_title","severity":"warning","title":"Missing title","count":4,)"
      R"("affectedUrlCount":4}],)"
      R"("segments":[{"segment":"/blog/","totalUrls":5,"indexableUrls":4,"issueCount":3,"criticalCount":2,)"
      R"("warningCount":1,"noticeCount":0,"unreadUrls":1}],)"
      R"("pageTemplates":[{"template":"/blog/","totalUrls":5,"indexableUrls":4,"issueCount":3,)"
      R"("criticalCount":2,"warningCount":1,"noticeCount":0,"unreadUrls":1}],)"
      R"("indexabilityStatusDistribution":{"indexable":1,"noindex":2,"canonicalized":3,"redirected":4,)"
      R"("redirectLoop":5,"total":22,"unknown":7},)"
      R"("statusGroupDistribution":{"success":6,"redirect":5,"clientError":4,"serverError":3,"error":2,)"
      R"("total":20},"issueCounts":{"critical":1,"warning":2,"notice":3,"total":6}})");
}

TEST(ScanSummaryMembers, TrendAndComparison) {
  // The delta is current minus previous, 7 - 9 = -2. Without health scores their delta is null.
  // The last member, the unread URLs left out, is not given and must come out as 0.
  const ScanTrend trend{"s0", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 7, 9, -2};
  // Agrees with the trend: 6 persisting and 1 new issue make the current 7, 6 persisting and 3
  // resolved make the previous 9, and 1 - 3 gives the same delta of -2.
  const ScanComparison comparison{"s0", std::nullopt, 1, 3, 6, -2, {10, 4, 1, 2, 3, 0}};
  const std::string text = member([&](JsonObject& o) {
    write_scan_trend_field(o, trend);
    write_scan_comparison_field(o, comparison);
  });
  EXPECT_EQ(
      text,
      R"({"scanTrend":{"previousScanId":"s0","previousFinishedAt":null,"currentHealthScore":null,)"
      R"("previousHealthScore":null,"healthScoreDelta":null,"currentIssueTotal":7,"previousIssueTotal":9,)"
      R"("issueTotalDelta":-2,"unreadUrlsLeftOut":0},)"
      R"("scanComparison":{"previousScanId":"s0","previousFinishedAt":null,"newIssues":1,"resolvedIssues":3,)"
      R"("persistingIssues":6,"totalDelta":-2,"urlChanges":{"matchedUrls":10,"changedUrls":4,)"
      R"("statusCodeChanges":1,"titleChanges":2,"canonicalChanges":3,"indexabilityStatusChanges":0},)" R"("unreadUrlsLeftOut":0}})");

  // Here both scores are known, 80 - 90 = -10. Equal issue totals give a delta of 0, which is
  // written as a number and not as null.
  const ScanTrend scored{"s0", "2024-01-01T00:00:00+00:00", 80, 90, -10, 1, 1, 0, 3};
  EXPECT_EQ(
      member([&](JsonObject& o) { write_scan_trend_field(o, scored); }),
      R"({"scanTrend":{"previousScanId":"s0","previousFinishedAt":"2024-01-01T00:00:00+00:00",)"
      R"("currentHealthScore":80,"previousHealthScore":90,"healthScoreDelta":-10,"currentIssueTotal":1,)"
      R"("previousIssueTotal":1,"issueTotalDelta":0,"unreadUrlsLeftOut":3}})");
}

// --- resource, page-source and evidence members -----------------------------------------------

TEST(ResourceMembers, EmptyOverview) {
  EXPECT_EQ(
      member([](JsonObject& o) {
        // The caller passes the member's key, so one writer serves both lists of totals.
        write_resource_totals_field(o, "totalsByType", {});
        write_resource_totals_field(o, "totalsByScope", {});
        write_resource_status_groups_field(o, {});
      }),
      R"({"totalsByType":[],"totalsByScope":[],"statusGroups":{"success":0,"redirect":0,"clientError":0,)"
      R"("serverError":0,"error":0,"total":0}})");
  // The -1 must be written as it is, neither raised to 0 nor turned into null.
  const ResourceTotal totals[] = {{"css", 2, 4096}, {"js", 1, -1}};
  EXPECT_EQ(
      member([&](JsonObject& o) { write_resource_totals_field(o, "totalsByScope", totals); }),
      R"({"totalsByScope":[{"key":"css","count":2,"totalBytes":4096},{"key":"js","count":1,"totalBytes":-1}]})");
}

TEST(ResourceMembers, UnprobedResourceHasNulls) {
  PageResourceItem unprobed{"r1",
                            "https://a.test/x.css",
                            "https://a.test/x.css",
                            "css",
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            12,
                            3};
  // resourceUrl keeps the relative form while normalizedResourceUrl holds the absolute one. A
  // status code and an error can stand side by side.
  PageResourceItem probed{
      "r2", "/y.js", "https://a.test/y.js", "js", "internal", 404, "text/html", 10, "gone", 1, 0};
  const PageResourceItem items[] = {unprobed, probed};
  EXPECT_EQ(
      member([&](JsonObject& o) { write_page_resource_items_field(o, items); }),
      R"({"items":[{"id":"r1","resourceUrl":"https://a.test/x.css","normalizedResourceUrl":"https://a.test/x.css",)"
      R"("resourceType":"css","scope":null,"statusCode":null,"contentType":null,"contentLength":null,)"
      R"("error":null,"sourceLine":12,"domOrder":3},)"
      R"({"id":"r2","resourceUrl":"/y.js","normalizedResourceUrl":"https://a.test/y.js","resourceType":"js",)"
      R"("scope":"internal","statusCode":404,"contentType":"text/html","contentLength":10,"error":"gone",)"
      R"("sourceLine":1,"domOrder":0}]})");
}

TEST(PageSourceMembers, DisplayRows) {
  // The largest uint64 has to come out digit for digit. It does not fit a signed 64-bit integer,
  // and a double would round it to 18446744073709551616. The row with empty text is still written,
  // so later rows keep their index.
  const SourceDisplayRow rows[] = {{"", 1}, {"<p>\"x\"</p>", std::numeric_limits<std::uint64_t>::max()}};
  EXPECT_EQ(
      member([&](JsonObject& o) { write_source_display_rows_field(o, rows); }),
      R"({"displayRows":[{"text":"","sourceLine":1},{"text":"<p>\"x\"</p>","sourceLine":18446744073709551615}]})");
}

TEST(EvidenceMember, ObjectsSortedByKeyBytesAtEveryDepth) {
  // The keys are out of order at each level. Byte order puts capitals first, Z (0x5A) before a
  // (0x61), and the sorting must also reach the object inside the array.
  const Json evidence = *read_json(R"({"url":"u","a":[{"z":1,"B":2.5}],"Z":{"y":null,"x":true}})");
  EXPECT_EQ(member([&](JsonObject& o) { write_issue_evidence_field(o, evidence); }),
            R"({"evidence":{"Z":{"x":true,"y":null},"a":[{"B":2.5,"z":1}],"url":"u"}})");
  EXPECT_EQ(member([](JsonObject& o) { write_issue_evidence_field(o, Json(nullptr)); }),
            R"({"evidence":null})");
  // Keys compare as bytes: a non-ASCII key sorts after every ASCII one.
  const Json non_ascii = *read_json(R"({"é":1,"z":2,"A":3})");
  // In UTF-8 é begins with the byte 0xC3, which is above z at 0x7A, so it comes last.
  EXPECT_EQ(member([&](JsonObject& o) { write_issue_evidence_field(o, non_ascii); }),
            R"({"evidence":{"A":3,"z":2,"é":1}})");
  // JSON text cannot express NaN, so this value is built by hand and not read. It is written as
  // null, because a bare nan would make the whole reply invalid JSON.
  Json not_finite = Json::object();
  not_finite["v"] = std::nan("");
  EXPECT_EQ(member([&](JsonObject& o) { write_issue_evidence_field(o, not_finite); }),
            R"({"evidence":{"v":null}})");
}

}  // namespace
}  // namespace veldcrawl::codecs
