/*
 * Checks creating, loading and updating a project together with its crawl settings against a
 * scratch database. Input in the interface's spelling is checked, cleaned and stored in a second
 * spelling, and the tests look at both ends: the raw columns through SQL and the reply that goes
 * back to the interface. They also cover what must hold when something goes wrong: a refused or
 * failed write leaves the earlier rows as they were, and odd stored values still load. Secrets are
 * followed from input to protected column and back, and pacing values from the settings into a
 * paused scan.
 */
#include "commands/projects/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "codecs/stored_settings.hpp"
#include "projects_test_support.hpp"

namespace veldcrawl::commands::projects {
namespace {

using storage::Value;
using storage::testing::count_rows;
using testing::expect_ok;
using testing::valid_settings;

class ProjectSettingsTest : public testing::ProjectsDatabaseTest {
 protected:
  // The defaults give a project named Shop that passes the checks, so a test passes in just what
  // it wants to vary.
  codecs::ProjectWithSettings create(codecs::CrawlSettingsInput settings = valid_settings(),
                                     std::vector<std::string> tags = {}) {
    return expect_ok(
        create_project(pool(), {"Shop", "https://shop.example/", std::move(tags), std::move(settings)}));
  }
  // A placeholder can bind a value but not a column name, so the name is spliced into the SQL and
  // has to be a literal from the test. The alias v gives the result one fixed name to read.
  std::string column(const std::string& id, const std::string& name) {
    return expect_ok(
        expect_ok(pool().fetch_one("SELECT " + name + " AS v FROM crawl_settings WHERE project_id = ?",
                                   {Value(id)}))
            .text("v"));
  }
  // The caller's SQL must name its result v and hold one placeholder, for the project id.
  std::int64_t int_column(const std::string& sql, const std::string& id) {
    return expect_ok(expect_ok(pool().fetch_one(sql, {Value(id)})).i64("v"));
  }
  // Writes straight to the row, past the checks and conversions of the update functions, so a test
  // can store values those functions would not produce.
  void set_column(const std::string& id, const std::string& assignment, Value value) {
    expect_ok(pool().execute("UPDATE crawl_settings SET " + assignment + " = ? WHERE project_id = ?",
                             {std::move(value), Value(id)}));
  }
  codecs::CrawlSettingsInput read_back(const std::string& id) {
    return expect_ok(load_project_with_settings(pool(), id)).settings;
  }
};

// Trimming is the sole change to the start URL as shown: it keeps its capitals, while the
// normalized column holds the lower-case form with a trailing slash. The tags b, a, b end up as
// the two entries a and b.
TEST_F(ProjectSettingsTest, CreateStoresTrimmedIdentityAndAnswersTheNewProject) {
  const auto reply = expect_ok(
      create_project(pool(), {" Shop ", " HTTPS://EXAMPLE.COM ", {"b", "a", "b"}, valid_settings()}));
  EXPECT_EQ(reply.project.name, "Shop");
  EXPECT_EQ(reply.project.domain, "example.com");
  EXPECT_EQ(reply.project.start_url, "HTTPS://EXAMPLE.COM");
  EXPECT_EQ(reply.project.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reply.project.issues_count, 0);
  EXPECT_FALSE(reply.project.last_scan_status || reply.project.health_score || reply.project.archived_at);
  EXPECT_EQ(reply.project.created_at, reply.project.updated_at);
  EXPECT_TRUE(base::is_uuid_text(reply.project.id)) << reply.project.id;

  const storage::Row row = expect_ok(
      pool().fetch_one("SELECT start_url, normalized_start_url, created_at FROM projects WHERE id = ?",
                       {Value(reply.project.id)}));
  EXPECT_EQ(expect_ok(row.text("start_url")), "HTTPS://EXAMPLE.COM");
  EXPECT_EQ(expect_ok(row.text("normalized_start_url")), "https://example.com/");
  // Counting on the project's own created_at shows that the two tag rows share its time stamp. The
  // settings row is held to the same stamp below.
  EXPECT_EQ(
      count_rows(pool(), "SELECT COUNT(*) AS n FROM project_tags WHERE project_id = ? AND created_at = ?",
                 {Value(reply.project.id), Value(expect_ok(row.text("created_at")))}),
      2);
  EXPECT_EQ(column(reply.project.id, "created_at"), expect_ok(row.text("created_at")));
}

TEST_F(ProjectSettingsTest, CreateStoresTheStoredFormsOfTheSettings) {
  codecs::CrawlSettingsInput input = valid_settings();
  input.crawl_from_sitemap_only = true;  // implies use_sitemap
  input.crawl_scope = "includeSubdomains";
  // This is the stored spelling, not the interface one. It is accepted as input too, and the reply
  // still answers with renderedDom.
  input.render_mode = "rendered_dom";
  input.url_parameter_policy = "dropTracking";
  input.canonicalized_url_policy = "canonicalTargetOnly";
  // The second pattern equals the first once trimmed and the blank one is dropped, so a single
  // entry is stored.
  input.include_patterns = {"/blog/*", " /blog/* ", ""};
  // A parameter name pasted with its URL punctuation loses the leading question mark and the
  // trailing equals sign and is put in lower case, giving utm_source.
  input.url_parameter_names = {"?UTM_Source="};
  input.user_agent = "  Bot/2  ";
  const auto reply = create(input);
  const std::string& id = reply.project.id;
  EXPECT_EQ(int_column("SELECT use_sitemap AS v FROM crawl_settings WHERE project_id = ?", id), 1);
  EXPECT_EQ(column(id, "crawl_scope"), "include_subdomains");
  EXPECT_EQ(column(id, "render_mode"), "rendered_dom");
  EXPECT_EQ(column(id, "url_parameter_policy"), "drop_tracking");
  EXPECT_EQ(column(id, "canonicalized_url_policy"), "canonical_target_only");
  EXPECT_EQ(column(id, "include_patterns"), R"(["/blog/*"])");
  EXPECT_EQ(column(id, "exclude_patterns"), "[]");
  EXPECT_EQ(column(id, "url_parameter_names"), R"(["utm_source"])");
  EXPECT_EQ(column(id, "user_agent"), "Bot/2");
  EXPECT_EQ(column(id, "cookie_header"), "");
  EXPECT_EQ(column(id, "auth_profile"),
            R"({"kind":"none","username":"","hasPassword":false,"hasBearerToken":false})");

  // The reply shows the interface forms.
  EXPECT_TRUE(reply.settings.use_sitemap);
  EXPECT_EQ(reply.settings.crawl_scope, "includeSubdomains");
  EXPECT_EQ(reply.settings.render_mode, "renderedDom");
  EXPECT_EQ(reply.settings.url_parameter_policy, "dropTracking");
  EXPECT_EQ(reply.settings.canonicalized_url_policy, "canonicalTargetOnly");
  EXPECT_EQ(reply.settings.user_agent, "Bot/2");
}

// Each case breaks one check and also the ones after it, so the message tells which check ran
// first. The order is name, start URL, tags, settings. The tag of 33 characters is one over the
// limit of 32, and a URL limit of 0 is one below the lowest allowed value.
TEST_F(ProjectSettingsTest, CreateChecksInOrderAndStoresNothingOnFailure) {
  codecs::CrawlSettingsInput bad = valid_settings();
  bad.max_url_limit = 0;
  const struct {
    codecs::CreateProjectInput input;
    const char* message;
  } cases[] = {
      {{"S", "nope", {std::string(33, 'x')}, bad}, "Project name must be at least 2 characters."},
      {{"Shop", "nope", {std::string(33, 'x')}, bad}, "Start URL must be a valid URL."},
      {{"Shop", "https://a.example", {std::string(33, 'x')}, bad},
       "Project tags must be 32 characters or less."},
      {{"Shop", "https://a.example", {}, bad}, "Max URL limit must be between 1 and 100000."},
  };
  for (const auto& c : cases) {
    const auto reply = create_project(pool(), c.input);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.message);
  }
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM projects"), 0);
}

TEST_F(ProjectSettingsTest, AFailedSettingsInsertLeavesNoProjectBehind) {
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction's earlier changes in
  // place. The project and tag rows therefore disappear only if create_project rolls back the
  // whole transaction, which the two counts below check.
  expect_ok(
      pool().execute_script("CREATE TRIGGER refuse_settings BEFORE INSERT ON crawl_settings BEGIN SELECT "
                            "RAISE(ABORT, 'disk full'); END"));
  const auto reply = create_project(pool(), {"Shop", "https://shop.example", {"a"}, valid_settings()});
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("disk full"), std::string::npos) << reply.error();
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM projects"), 0);
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM project_tags"), 0);
}

// Three different secrets are searched for in all three columns, so one that leaked into the wrong
// column would be found too. The marker check then shows that a protected value was really stored,
// since a column that had merely lost its secret would pass the search.
TEST_F(ProjectSettingsTest, SecretsReachTheDatabaseOnlyProtected) {
  codecs::CrawlSettingsInput input = valid_settings();
  input.auth_profile = {"basic", "ann", "pw-secret-1", "", false, false};
  input.cookie_header = "sid=cookie-secret-2";
  input.custom_headers = {{"X-Key", "header-secret-3"}};
  const auto reply = create(input);
  const std::string& id = reply.project.id;
  for (const char* name : {"auth_profile", "cookie_header", "custom_headers"}) {
    const std::string text = column(id, name);
    for (const char* secret : {"pw-secret-1", "cookie-secret-2", "header-secret-3"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << name << ": " << text;
    }
    EXPECT_NE(text.find(codecs::kProtectedSecretMarker), std::string::npos) << name << ": " << text;
  }
  // The reply carries the flag, not the password; the cookie and header values go back to the form.
  EXPECT_EQ(reply.settings.auth_profile, (codecs::AuthProfileInput{"basic", "ann", "", "", true, false}));
  EXPECT_EQ(reply.settings.cookie_header, "sid=cookie-secret-2");
  EXPECT_EQ(reply.settings.custom_headers,
            (std::vector<codecs::CustomHeaderInput>{{"X-Key", "header-secret-3"}}));
  // load_auth_profile is the way back to the real password, which the reply leaves out.
  EXPECT_EQ(expect_ok(load_auth_profile(pool(), id))->password, "pw-secret-1");
}

TEST_F(ProjectSettingsTest, ReadBackToleratesOddStoredValues) {
  const std::string id = create().project.id;
  struct Case {
    const char* column;
    Value value;
  };
  // The odd values cover several kinds of damage. The number 2 does not count as true. The text
  // [1] is valid JSON, but its entry is not a string, so the list reads as empty. One header
  // without a value discards the whole list, including the complete X-A entry.
  const Case cases[] = {
      {"respect_robots_txt", Value(2)},
      {"crawl_scope", Value("HOST_WITH_WWW")},
      {"url_parameter_policy", Value("dropTracking")},  // an interface value is not a stored value
      {"render_mode", Value("")},
      {"include_patterns", Value("not json")},
      {"crawl_url_list", Value("[1]")},
      {"custom_headers", Value(R"([{"name":"X-A","value":"1"},{"name":"X-B"}])")},
      {"auth_profile", Value("{")},
      {"cookie_header", Value("  legacy=1  ")},
      {"user_agent", Value(" Bot ")},
  };
  // The values are all set before a single read, so that read must fall back field by field. A bad
  // column may not fail the load or disturb its neighbours.
  for (const Case& c : cases) set_column(id, c.column, c.value);
  const codecs::CrawlSettingsInput s = read_back(id);
  EXPECT_FALSE(s.respect_robots_txt);
  EXPECT_EQ(s.crawl_scope, "hostWithWww");
  EXPECT_EQ(s.url_parameter_policy, "keepAll");
  EXPECT_EQ(s.render_mode, "detectOnly");
  EXPECT_TRUE(s.include_patterns.empty());
  EXPECT_TRUE(s.crawl_url_list.empty());
  EXPECT_TRUE(s.custom_headers.empty());
  EXPECT_EQ(s.auth_profile, codecs::default_auth_profile());
  // A cookie stored without protection comes back as it stands, spaces included. Trimming belongs
  // to writing, not reading: the user agent below keeps its spaces too, although creating a
  // project trims it.
  EXPECT_EQ(s.cookie_header, "  legacy=1  ");
  EXPECT_EQ(s.user_agent, " Bot ");

  // Proper stored values must still be understood, which shows that the results above are
  // fallbacks and not fixed answers.
  set_column(id, "respect_robots_txt", Value(1));
  set_column(id, "crawl_scope", Value("exact_host"));
  EXPECT_TRUE(read_back(id).respect_robots_txt);
  EXPECT_EQ(read_back(id).crawl_scope, "exactHost");
}

// The flags are worked out from the secret that belongs to the stored kind, not copied from the
// stored text. In the last case the row claims hasPassword and even holds a password, but its kind
// is bearer, so the reply reports only the token. The secrets themselves stay out of the reply.
TEST_F(ProjectSettingsTest, ReplyFlagsFollowTheStoredKind) {
  const std::string id = create().project.id;
  const struct {
    const char* text;
    codecs::AuthProfileInput reply;
  } cases[] = {
      {R"({"kind":"basic","username":"u","password":"p"})", {"basic", "u", "", "", true, false}},
      {R"({"kind":"basic","username":"u","password":""})", {"basic", "u", "", "", false, false}},
      {R"({"kind":"bearer","password":"p","bearerToken":"t","hasPassword":true})",
       {"bearer", "", "", "", false, true}},
  };
  for (const auto& c : cases) {
    set_column(id, "auth_profile", Value(c.text));
    EXPECT_EQ(read_back(id).auth_profile, c.reply) << c.text;
  }
}

TEST_F(ProjectSettingsTest, LoadFindsArchivedProjectsAndReportsMissingRows) {
  const std::string id = create().project.id;
  // Archiving does not hide a project from loading; the reply just carries the archive mark.
  expect_ok(pool().execute("UPDATE projects SET archived_at = 'then' WHERE id = ?", {Value(id)}));
  EXPECT_EQ(expect_ok(load_project_with_settings(pool(), id)).project.archived_at, "then");

  // The id is matched exactly. Unlike names and start URLs it is not trimmed, so a leading space
  // makes it unknown.
  const auto untrimmed = load_project_with_settings(pool(), " " + id);
  ASSERT_FALSE(untrimmed.ok());
  EXPECT_EQ(untrimmed.error(), "Project not found");

  // With the project row still there, the failure comes from the settings lookup and carries the
  // storage layer's own message instead of "Project not found".
  expect_ok(pool().execute("DELETE FROM crawl_settings WHERE project_id = ?", {Value(id)}));
  const auto no_settings = load_project_with_settings(pool(), id);
  ASSERT_FALSE(no_settings.ok());
  EXPECT_EQ(no_settings.error(), storage::kRowNotFound);
}

TEST_F(ProjectSettingsTest, BlankSecretOfTheSameKindKeepsTheStoredOne) {
  codecs::CrawlSettingsInput input = valid_settings();
  input.auth_profile = {"basic", "ann", "pw-1", "", false, false};
  const std::string id = create(input).project.id;

  // Replies carry a flag in place of the password, so a form sent back unchanged arrives with a
  // blank one. That has to mean "keep the stored password", while other changes, here the limit of
  // 900, still go through.
  input.auth_profile.password = "";
  input.max_url_limit = 900;
  const auto updated = expect_ok(update_project_settings(pool(), id, input));
  EXPECT_EQ(updated.settings.max_url_limit, 900);
  EXPECT_TRUE(updated.settings.auth_profile.has_password);
  EXPECT_EQ(expect_ok(load_auth_profile(pool(), id))->password, "pw-1");

  // Changing the kind with a blank secret takes nothing over and changes nothing.
  const std::string before = column(id, "auth_profile");
  // The stored secret is a password and cannot serve as a bearer token, so the blank field is
  // refused. The column must then still hold exactly the text captured before the call.
  input.auth_profile = {"bearer", "", "", "", false, false};
  const auto refused = update_project_settings(pool(), id, input);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Bearer token is required.");
  EXPECT_EQ(column(id, "auth_profile"), before);
}

// Only the paused scan with the latest time stamp takes over the new pacing. The scan "run" is
// later still, but it is running, so it shows that the status is checked as well as the age.
TEST_F(ProjectSettingsTest, UpdatesCarryPacingIntoTheNewestPausedScanOnly) {
  const std::string id = create().project.id;
  storage::testing::insert_scan(pool(), "old", id, "paused", std::nullopt, "2026-01-01T00:00:00+00:00");
  storage::testing::insert_scan(pool(), "new", id, "paused", std::nullopt, "2026-02-01T00:00:00+00:00");
  storage::testing::insert_scan(pool(), "run", id, "running", std::nullopt, "2026-03-01T00:00:00+00:00");
  codecs::CrawlSettingsInput input = valid_settings();
  input.request_delay_ms = 250;
  input.per_host_delay_ms = 300;
  input.retry_attempts = 2;
  input.retry_delay_ms = 700;
  input.concurrency = 9;
  input.max_url_limit = 42;  // not a pacing value
  const auto reply = expect_ok(update_project_settings(pool(), id, input));

  const auto pacing = [&](const char* scan) {
    const storage::Row row =
        expect_ok(pool().fetch_one("SELECT request_delay_ms, per_host_delay_ms, retry_attempts, "
                                   "retry_delay_ms, concurrency, max_url_limit, "
                                   "updated_at FROM scans WHERE id = ?",
                                   {Value(scan)}));
    return std::vector<std::int64_t>{
        expect_ok(row.i64("request_delay_ms")), expect_ok(row.i64("per_host_delay_ms")),
        expect_ok(row.i64("retry_attempts")),   expect_ok(row.i64("retry_delay_ms")),
        expect_ok(row.i64("concurrency")),      expect_ok(row.i64("max_url_limit"))};
  };
  // The first five numbers are the new delays, retries and concurrency. The last stays at the
  // scan's own 1000 instead of the 42 from the settings, because the URL limit is not carried
  // over.
  EXPECT_EQ(pacing("new"), (std::vector<std::int64_t>{250, 300, 2, 700, 9, 1000}));
  // The older paused scan and the running one keep the values they were inserted with.
  EXPECT_EQ(pacing("old"), (std::vector<std::int64_t>{0, 0, 0, 500, 4, 1000}));
  EXPECT_EQ(pacing("run"), (std::vector<std::int64_t>{0, 0, 0, 500, 4, 1000}));
  // One time stamp for the project, the settings row and the paused scan.
  const std::string stamp = reply.project.updated_at;
  EXPECT_EQ(column(id, "updated_at"), stamp);
  EXPECT_EQ(
      expect_ok(
          expect_ok(pool().fetch_one("SELECT updated_at FROM scans WHERE id = 'new'")).text("updated_at")),
      stamp);
}

TEST_F(ProjectSettingsTest, UpdatesOfUnknownProjectsChangeNothing) {
  // The two updates report an unknown id differently: this one looks for the settings row, while
  // the scan configuration update fails on the project first.
  const auto settings_only = update_project_settings(pool(), "missing", valid_settings());
  ASSERT_FALSE(settings_only.ok());
  EXPECT_EQ(settings_only.error(), "Project settings not found");
  const auto scan_config =
      update_project_scan_config(pool(), "missing", "https://a.example", valid_settings(), {});
  ASSERT_FALSE(scan_config.ok());
  EXPECT_EQ(scan_config.error(), "Project not found");

  // A project row without settings: the project update is rolled back.
  const std::string id = create().project.id;
  expect_ok(pool().execute("DELETE FROM crawl_settings WHERE project_id = ?", {Value(id)}));
  // The project row exists, so its name and start URL can be updated before the missing settings
  // row is noticed. The old values read back below show that both updates share one transaction.
  const auto rolled_back = update_project_scan_config(pool(), id, "https://other.example", valid_settings(),
                                                      std::string("Renamed"));
  ASSERT_FALSE(rolled_back.ok());
  EXPECT_EQ(rolled_back.error(), "Project settings not found");
  const storage::Row row =
      expect_ok(pool().fetch_one("SELECT name, start_url FROM projects WHERE id = ?", {Value(id)}));
  EXPECT_EQ(expect_ok(row.text("name")), "Shop");
  EXPECT_EQ(expect_ok(row.text("start_url")), "https://shop.example/");
}

TEST_F(ProjectSettingsTest, ScanConfigChangesNameAndStartUrlWithTheSettings) {
  const std::string id = create().project.id;
  codecs::CrawlSettingsInput input = valid_settings();
  input.concurrency = 7;
  auto reply =
      expect_ok(update_project_scan_config(pool(), id, "  https://Shop.Example:443/New?Q=1  ", input, {}));
  EXPECT_EQ(reply.project.name, "Shop");
  EXPECT_EQ(reply.project.start_url, "https://Shop.Example:443/New?Q=1");
  EXPECT_EQ(reply.settings.concurrency, 7);
  EXPECT_EQ(expect_ok(expect_ok(pool().fetch_one("SELECT normalized_start_url FROM projects WHERE id = ?",
                                                 {Value(id)}))
                          .text("normalized_start_url")),
            "https://shop.example/New?Q=1");

  reply = expect_ok(
      update_project_scan_config(pool(), id, "https://shop.example/", input, std::string(" Store ")));
  EXPECT_EQ(reply.project.name, "Store");

  // The name is trimmed before its length is checked: " S " has three characters but counts as
  // one. The refusal also covers the valid URL sent along with it, so the start URL from the
  // previous update is still in place.
  const auto short_name =
      update_project_scan_config(pool(), id, "https://x.example/", input, std::string(" S "));
  ASSERT_FALSE(short_name.ok());
  EXPECT_EQ(short_name.error(), "Project name must be at least 2 characters.");
  EXPECT_EQ(expect_ok(load_project_with_settings(pool(), id)).project.start_url, "https://shop.example/");
}

}  // namespace
}  // namespace veldcrawl::commands::projects
