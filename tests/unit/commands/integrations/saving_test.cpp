// Saving connections: the field checks as pure functions, the field cases through the dispatcher,
// the upserts on a second save, and a URL with a user name or password kept out of the database.
#include "commands/integrations/saving.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "integrations_test_support.hpp"

namespace veldcrawl::commands::integrations {
namespace {

using codecs::Json;
using testing::IntegrationsTest;
using testing::kOtherProject;
using testing::kProject;
using testing::Value;
using testing::expect_ok;

// `count` copies of `unit` (a UTF-8 character).
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// An http URL of exactly `length` code points, its path made of "ü".
std::string url_of_length(std::size_t length) {
  const std::string head = "https://example.com/";
  return head + repeated("\xC3\xBC", length - head.size());
}

// The serialisation of url_of_length(length): the path percent-encoded.
std::string serialized_url_of_length(std::size_t length) {
  const std::string head = "https://example.com/";
  return head + repeated("%C3%BC", length - head.size());
}

// The value or the message of a check, as text.
template <typename T>
std::string outcome(const Result<T>& result) {
  if (!result) return "error: " + result.error();
  if constexpr (std::is_same_v<T, std::optional<std::string>>) return result->value_or("<none>");
  else return *result;
}

TEST(ConnectionUrlCheck, NormalisesAndRefusesInOrder) {
  struct Case {
    std::string input;
    std::string search_console;
    std::string pagespeed;
  };
  const std::string long_ok = url_of_length(2048);
  const std::string long_bad = url_of_length(2049);
  const std::string ws = "\xE2\x80\x83 \t\n";  // EM SPACE, space, tab, line feed
  const Case cases[] = {
      {" HTTPS://EXAMPLE.COM ", "https://example.com/", "https://example.com/"},
      {"http://Example.com:80/a?b#c", "http://example.com/a?b#c", "http://example.com/a?b#c"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
      {ws + long_ok + ws, serialized_url_of_length(2048), serialized_url_of_length(2048)},
      {ws + long_bad + ws, "error: Google Search Console property URL must be 2048 characters or less.",
       "error: PageSpeed target URL must be 2048 characters or less."},
      {"example.com", "error: Google Search Console property must be a valid URL.",
       "error: PageSpeed target URL must be a valid URL."},
      {"", "error: Google Search Console property must be a valid URL.",
       "error: PageSpeed target URL must be a valid URL."},
      {"sc-domain:example.com", "error: Google Search Console property must use http or https.",
       "error: PageSpeed target URL must use http or https."},
      {"ftp://example.com/", "error: Google Search Console property must use http or https.",
       "error: PageSpeed target URL must use http or https."},
      {"https://user:secret@example.com/",
       "error: Google Search Console property must not include a user name or password.",
       "error: PageSpeed target URL must not include a user name or password."},
      {"https://user@example.com/", "error: Google Search Console property must not include a user name or password.",
       "error: PageSpeed target URL must not include a user name or password."},
      {"https://:secret@example.com/",
       "error: Google Search Console property must not include a user name or password.",
       "error: PageSpeed target URL must not include a user name or password."},
      {"https://@example.com/", "https://example.com/", "https://example.com/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_search_console_property_url(c.input)), c.search_console) << c.input.substr(0, 60);
    EXPECT_EQ(outcome(validate_pagespeed_target_url(c.input)), c.pagespeed) << c.input.substr(0, 60);
  }
}

TEST(Ga4PropertyFields, NormaliseTheIdAndCheckTheName) {
  const std::pair<std::string, std::string> ids[] = {
      {" properties/properties/0042 ", "0042"},
      {"properties/ 17", "17"},
      {"123", "123"},
      {repeated("9", 32), repeated("9", 32)},
      {repeated("9", 33), "error: GA4 property ID must be numeric and 32 characters or less."},
      {"properties/", "error: GA4 property ID is required."},
      {"  ", "error: GA4 property ID is required."},
      {"Properties/1", "error: GA4 property ID must be numeric and 32 characters or less."},
      {"12a", "error: GA4 property ID must be numeric and 32 characters or less."},
      {"\xD9\xA1", "error: GA4 property ID must be numeric and 32 characters or less."},  // Arabic-Indic one
  };
  for (const auto& [input, expected] : ids) EXPECT_EQ(outcome(normalize_ga4_property_id(input)), expected) << input;

  const std::pair<std::string, std::string> names[] = {
      {"   ", "<none>"},
      {"", "<none>"},
      {" Main site ", "Main site"},
      {repeated("\xC3\xA9", 200), repeated("\xC3\xA9", 200)},
      {repeated("x", 201), "error: Label must be 200 characters or less."},
      {"a\nb", "error: Label cannot contain line breaks."},
      {"a\rb", "error: Label cannot contain line breaks."},
  };
  for (const auto& [input, expected] : names) {
    EXPECT_EQ(outcome(validate_ga4_property_name(input, "Label")), expected) << input;
  }
}

TEST(PageSpeedFields, StrategyAndLocale) {
  EXPECT_EQ(expect_ok(parse_pagespeed_strategy("")), PageSpeedStrategy::mobile);
  EXPECT_EQ(expect_ok(parse_pagespeed_strategy(" desktop ")), PageSpeedStrategy::desktop);
  for (const char* refused : {"Mobile", "tablet", "mobile desktop"}) {
    auto parsed = parse_pagespeed_strategy(refused);
    ASSERT_FALSE(parsed) << refused;
    EXPECT_EQ(parsed.error(), "PageSpeed strategy must be mobile or desktop.");
  }
  const std::pair<std::string, std::string> locales[] = {
      {"", "en-US"},
      {" ru-RU ", "ru-RU"},
      {"pt_BR", "pt_BR"},
      {repeated("a", 32), repeated("a", 32)},
  };
  for (const auto& [input, expected] : locales) EXPECT_EQ(outcome(validate_pagespeed_locale(input)), expected);
  for (const std::string& refused : {std::string("en US"), repeated("a", 33), std::string("en\nUS"),
                                    std::string("d\xC3\xA9")}) {
    EXPECT_EQ(outcome(validate_pagespeed_locale(refused)),
              "error: PageSpeed locale must be 32 characters or less and use letters, numbers, dash or underscore.")
        << refused;
  }
}

TEST(CruxFields, TargetKindFormFactorAndPeriod) {
  EXPECT_EQ(expect_ok(parse_crux_target_kind("")), CruxTargetKind::origin);
  EXPECT_EQ(expect_ok(parse_crux_target_kind("url")), CruxTargetKind::url);
  for (const char* refused : {"URL", "page"}) {
    EXPECT_EQ(parse_crux_target_kind(refused).error(), "CrUX target kind must be origin or url.") << refused;
  }
  EXPECT_EQ(expect_ok(parse_crux_form_factor(" ")), CruxFormFactor::all);
  EXPECT_EQ(expect_ok(parse_crux_form_factor("tablet")), CruxFormFactor::tablet);
  EXPECT_EQ(parse_crux_form_factor("mobile").error(), "CrUX form factor must be all, phone, desktop, or tablet.");

  const std::pair<std::int64_t, std::int64_t> periods[] = {{0, 28}, {7, 7}, {90, 90}, {28, 28}};
  for (const auto& [input, expected] : periods) EXPECT_EQ(expect_ok(validate_crux_collection_period(input)), expected);
  for (const std::int64_t refused : {6, 91, -7, -28}) {
    EXPECT_EQ(validate_crux_collection_period(refused).error(), "CrUX collection period must be between 7 and 90 days.");
  }
}

TEST(CruxFields, TargetsAsOriginAndAsUrl) {
  struct Case {
    std::string input;
    CruxTargetKind kind;
    std::string expected;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM:443/p?q#f", CruxTargetKind::origin, "https://example.com"},
      {"HTTPS://Example.COM:443/p?q#f", CruxTargetKind::url, "https://example.com/p?q#f"},
      {"https://example.com:8443/p", CruxTargetKind::origin, "https://example.com:8443"},
      {"http://b\xC3\xBC" "cher.example", CruxTargetKind::origin, "http://xn--bcher-kva.example"},
      {"http://[::1]:8080/x", CruxTargetKind::origin, "http://[::1]:8080"},
      {"https://user:secret@example.com/p", CruxTargetKind::origin, "https://example.com"},
      {"https://user:secret@example.com/p", CruxTargetKind::url,
       "error: CrUX target must not include a user name or password."},
      {"example.com", CruxTargetKind::origin, "error: CrUX target must be a valid URL or origin."},
      {"mailto:a@example.com", CruxTargetKind::url, "error: CrUX target must use http or https."},
      {" https://example.com/" + repeated("a", 5000) + " ", CruxTargetKind::url,
       "https://example.com/" + repeated("a", 5000)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_crux_target(c.input, c.kind)), c.expected) << c.input.substr(0, 60);
  }
}

class SavingTest : public IntegrationsTest {};

TEST_F(SavingTest, SearchConsoleSaveAnswersTheNormalisedRecordAsNotConnected) {
  const Json saved = reply("save_google_search_console_connection",
                           {{"input", {{"projectId", kProject}, {"siteUrl", " HTTPS://EXAMPLE.COM "}}}});
  EXPECT_EQ(saved["projectId"], kProject);
  EXPECT_EQ(saved["siteUrl"], "https://example.com/");
  EXPECT_EQ(saved["authStatus"], "not_connected");
  EXPECT_EQ(saved["verificationStatus"], "pending");
  EXPECT_EQ(saved["lastSyncAt"], nullptr);
  EXPECT_EQ(saved["lastError"], nullptr);
  EXPECT_EQ(saved["createdAt"], saved["updatedAt"]);
  EXPECT_EQ(reply("get_google_search_console_connection", {{"projectId", kProject}}), saved);
}

// Each row: the command, its input, and the expected reply member (or the whole error text).
struct FieldCase {
  const char* command;
  Json input;
  const char* member;  // null: `expected` is the error text
  Json expected;
};

TEST_F(SavingTest, FieldCasesThroughTheDispatcher) {
  const std::string sc = "save_google_search_console_connection";
  const std::string ga = "save_google_analytics_connection";
  const std::string ps = "save_pagespeed_lighthouse_connection";
  const std::string cx = "save_crux_core_web_vitals_connection";
  const std::string ws = "\xE2\x80\x83 ";
  const Json p = kProject;
  const FieldCase cases[] = {
      {sc.c_str(), {{"projectId", p}, {"siteUrl", "example.com"}}, nullptr,
       "Google Search Console property must be a valid URL."},
      {sc.c_str(), {{"projectId", p}, {"siteUrl", "sc-domain:example.com"}}, nullptr,
       "Google Search Console property must use http or https."},
      {sc.c_str(), {{"projectId", p}, {"siteUrl", ws + url_of_length(2048) + ws}}, "siteUrl",
       serialized_url_of_length(2048)},
      {sc.c_str(), {{"projectId", p}, {"siteUrl", ws + url_of_length(2049) + ws}}, nullptr,
       "Google Search Console property URL must be 2048 characters or less."},
      {sc.c_str(), {{"projectId", "nope"}, {"siteUrl", "example.com"}}, nullptr, "Project not found"},
      {sc.c_str(), {{"projectId", p}, {"siteUrl", "https://b\xC3\xBC" "cher.example/"}}, "siteUrl",
       "https://xn--bcher-kva.example/"},
      {ga.c_str(), {{"projectId", p}, {"propertyId", " properties/properties/0042 "}}, "propertyId", "0042"},
      {ga.c_str(), {{"projectId", p}, {"propertyId", "properties/"}}, nullptr, "GA4 property ID is required."},
      {ga.c_str(), {{"projectId", p}, {"propertyId", "Properties/1"}}, nullptr,
       "GA4 property ID must be numeric and 32 characters or less."},
      {ga.c_str(), {{"projectId", "nope"}, {"propertyId", ""}}, nullptr, "Project not found"},
      {ga.c_str(), {{"projectId", p}, {"propertyId", "1"}, {"propertyName", "   "}}, "propertyName", nullptr},
      {ga.c_str(), {{"projectId", p}, {"propertyId", "1"}, {"propertyName", "a\nb"}}, nullptr,
       "GA4 property name cannot contain line breaks."},
      {ga.c_str(), {{"projectId", p}, {"propertyId", "x"}, {"propertyName", "a\nb"}}, nullptr,
       "GA4 property ID must be numeric and 32 characters or less."},
      {ps.c_str(), {{"projectId", p}, {"targetUrl", "https://example.com/p"}}, "strategy", "mobile"},
      {ps.c_str(), {{"projectId", p}, {"targetUrl", "https://example.com/p"}, {"strategy", "Mobile"}}, nullptr,
       "PageSpeed strategy must be mobile or desktop."},
      {ps.c_str(), {{"projectId", p}, {"targetUrl", "https://example.com/p"}}, "locale", "en-US"},
      {ps.c_str(), {{"projectId", p}, {"targetUrl", "https://example.com/p"}, {"locale", "pt_BR"}}, "locale", "pt_BR"},
      {ps.c_str(), {{"projectId", p}, {"targetUrl", "https://example.com/p"}, {"locale", "en US"}}, nullptr,
       "PageSpeed locale must be 32 characters or less and use letters, numbers, dash or underscore."},
      {ps.c_str(), {{"projectId", p}, {"targetUrl", "example.com"}, {"strategy", "Mobile"}}, nullptr,
       "PageSpeed target URL must be a valid URL."},
      {ps.c_str(), {{"projectId", p}, {"targetUrl", "sc-domain:example.com"}}, nullptr,
       "PageSpeed target URL must use http or https."},
      {ps.c_str(), {{"projectId", p}, {"targetUrl", "https://u:secret@example.com/"}}, nullptr,
       "PageSpeed target URL must not include a user name or password."},
      {cx.c_str(), {{"projectId", p}, {"target", "HTTPS://Example.COM:443/p?q#f"}}, "target", "https://example.com"},
      {cx.c_str(), {{"projectId", p}, {"target", "HTTPS://Example.COM:443/p?q#f"}, {"targetKind", "url"}}, "target",
       "https://example.com/p?q#f"},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com:8443/p"}, {"targetKind", "origin"}}, "target",
       "https://example.com:8443"},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}, {"targetKind", "page"}}, nullptr,
       "CrUX target kind must be origin or url."},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}}, "formFactor", "all"},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}, {"formFactor", "mobile"}}, nullptr,
       "CrUX form factor must be all, phone, desktop, or tablet."},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}}, "collectionPeriodDays", 28},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}, {"collectionPeriodDays", 0}},
       "collectionPeriodDays", 28},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}, {"collectionPeriodDays", 7}},
       "collectionPeriodDays", 7},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}, {"collectionPeriodDays", 90}},
       "collectionPeriodDays", 90},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}, {"collectionPeriodDays", 6}}, nullptr,
       "CrUX collection period must be between 7 and 90 days."},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}, {"collectionPeriodDays", 91}}, nullptr,
       "CrUX collection period must be between 7 and 90 days."},
      {cx.c_str(), {{"projectId", p}, {"target", "https://example.com"}, {"collectionPeriodDays", -7}}, nullptr,
       "CrUX collection period must be between 7 and 90 days."},
      {cx.c_str(), {{"projectId", p}, {"target", "http://b\xC3\xBC" "cher.example/x"}}, "target",
       "http://xn--bcher-kva.example"},
  };
  for (const FieldCase& c : cases) {
    const Json args = {{"input", c.input}};
    const app::InvokeAnswer answer = invoke(c.command, args);
    if (c.member) {
      ASSERT_TRUE(answer.ok) << c.command << " " << c.input.dump() << ": " << answer.body;
      const Json saved = expect_ok(codecs::read_json(answer.body));
      EXPECT_EQ(saved[c.member], c.expected) << c.command << " " << c.input.dump();
    } else {
      EXPECT_FALSE(answer.ok) << c.command << " " << c.input.dump();
      EXPECT_EQ(answer.body, c.expected.get<std::string>()) << c.command << " " << c.input.dump().substr(0, 120);
    }
  }
}

TEST_F(SavingTest, DecodingRefusesNullWrongTypesAndNumbersThatAreNotIntegers) {
  const std::string prefix = "invalid args `input` for command `save_crux_core_web_vitals_connection`: ";
  for (const Json& days : {Json(28.0), Json("28"), Json(nullptr), Json(2.8e1)}) {
    const Json input = {{"projectId", kProject}, {"target", "https://example.com"}, {"collectionPeriodDays", days}};
    const std::string error = refusal("save_crux_core_web_vitals_connection", {{"input", input}});
    EXPECT_TRUE(error.starts_with(prefix)) << days.dump() << ": " << error;
  }
  EXPECT_TRUE(refusal("save_google_analytics_connection",
                      {{"input", {{"projectId", kProject}, {"propertyId", "1"}, {"propertyName", nullptr}}}})
                  .starts_with("invalid args `input` for command `save_google_analytics_connection`: invalid type"));
  EXPECT_EQ(refusal("save_google_search_console_connection", {{"input", {{"projectId", kProject}}}}),
            "invalid args `input` for command `save_google_search_console_connection`: missing field `siteUrl`");
  EXPECT_EQ(rows("google_search_console_connections", kProject) + rows("google_analytics_connections", kProject) +
                rows("crux_core_web_vitals_connections", kProject),
            0);
}

TEST_F(SavingTest, ProjectIdIsUsedAsReceived) {
  EXPECT_EQ(refusal("save_google_search_console_connection",
                    {{"input", {{"projectId", std::string(" ") + kProject}, {"siteUrl", "https://example.com"}}}}),
            "Project not found");
}

TEST_F(SavingTest, ASecondSaveKeepsCreationAndSyncResetsStatusesAndClearsAnOmittedName) {
  reply("save_google_analytics_connection",
        {{"input", {{"projectId", kProject}, {"propertyId", "1"}, {"propertyName", "Main"}}}});
  reply("save_google_search_console_connection",
        {{"input", {{"projectId", kProject}, {"siteUrl", "https://example.com"}}}});
  // What a sync would have left behind.
  for (const char* table : {"google_analytics_connections", "google_search_console_connections"}) {
    expect_ok(pool().execute(std::string("UPDATE ") + table +
                                 " SET created_at = 'first', updated_at = 'first', last_sync_at = 'synced', "
                                 "auth_status = 'connected', last_error = 'quota' WHERE project_id = ?",
                             {Value(kProject)}));
  }
  expect_ok(pool().execute("UPDATE google_search_console_connections SET verification_status = 'verified'"));

  const Json analytics =
      reply("save_google_analytics_connection", {{"input", {{"projectId", kProject}, {"propertyId", "2"}}}});
  EXPECT_EQ(analytics["propertyId"], "2");
  EXPECT_EQ(analytics["propertyName"], nullptr);
  EXPECT_EQ(analytics["createdAt"], "first");
  EXPECT_NE(analytics["updatedAt"], "first");
  EXPECT_EQ(analytics["lastSyncAt"], "synced");
  EXPECT_EQ(analytics["authStatus"], "not_connected");
  EXPECT_EQ(analytics["lastError"], nullptr);

  const Json search = reply("save_google_search_console_connection",
                            {{"input", {{"projectId", kProject}, {"siteUrl", "https://example.com/new"}}}});
  EXPECT_EQ(search["siteUrl"], "https://example.com/new");
  EXPECT_EQ(search["createdAt"], "first");
  EXPECT_NE(search["updatedAt"], "first");
  EXPECT_EQ(search["lastSyncAt"], "synced");
  EXPECT_EQ(search["authStatus"], "not_connected");
  EXPECT_EQ(search["verificationStatus"], "pending");
  EXPECT_EQ(search["lastError"], nullptr);
  EXPECT_EQ(rows("google_search_console_connections", kProject), 1);
}

TEST_F(SavingTest, PageSpeedAndCruxSecondSavesReplaceTheirFields) {
  reply("save_pagespeed_lighthouse_connection",
        {{"input", {{"projectId", kProject}, {"targetUrl", "https://example.com/a"}, {"strategy", "desktop"},
                    {"locale", "ru-RU"}}}});
  reply("save_crux_core_web_vitals_connection",
        {{"input", {{"projectId", kProject}, {"target", "https://example.com/a"}, {"targetKind", "url"},
                    {"formFactor", "phone"}, {"collectionPeriodDays", 14}}}});
  for (const char* table : {"pagespeed_lighthouse_connections", "crux_core_web_vitals_connections"}) {
    expect_ok(pool().execute(std::string("UPDATE ") + table +
                                 " SET created_at = 'first', last_sync_at = 'synced', api_status = 'configured', "
                                 "last_error = 'quota' WHERE project_id = ?",
                             {Value(kProject)}));
  }
  const Json pagespeed = reply("save_pagespeed_lighthouse_connection",
                               {{"input", {{"projectId", kProject}, {"targetUrl", "https://example.com/b"}}}});
  EXPECT_EQ(pagespeed, expect_ok(codecs::read_json(
                           R"({"projectId":"project-1","targetUrl":"https://example.com/b","strategy":"mobile",)"
                           R"("locale":"en-US","apiStatus":"not_configured","lastSyncAt":"synced","lastError":null,)"
                           R"("createdAt":"first","updatedAt":)" +
                           pagespeed["updatedAt"].dump() + "}")));
  const Json crux =
      reply("save_crux_core_web_vitals_connection", {{"input", {{"projectId", kProject}, {"target", "https://x.test"}}}});
  EXPECT_EQ(crux["target"], "https://x.test");
  EXPECT_EQ(crux["targetKind"], "origin");
  EXPECT_EQ(crux["formFactor"], "all");
  EXPECT_EQ(crux["collectionPeriodDays"], 28);
  EXPECT_EQ(crux["apiStatus"], "not_configured");
  EXPECT_EQ(crux["createdAt"], "first");
  EXPECT_EQ(crux["lastSyncAt"], "synced");
  EXPECT_EQ(crux["lastError"], nullptr);
}

TEST_F(SavingTest, ADisconnectThenASaveStartsANewCreationTime) {
  reply("save_google_search_console_connection",
        {{"input", {{"projectId", kProject}, {"siteUrl", "https://example.com"}}}});
  expect_ok(pool().execute("UPDATE google_search_console_connections SET created_at = 'first'"));
  reply("disconnect_google_search_console", {{"projectId", kProject}});
  const Json saved = reply("save_google_search_console_connection",
                           {{"input", {{"projectId", kProject}, {"siteUrl", "https://example.com"}}}});
  EXPECT_NE(saved["createdAt"], "first");
}

TEST_F(SavingTest, CredentialsNeverReachTheDatabase) {
  const std::string user_info = "https://user:secret@example.com/";
  EXPECT_EQ(refusal("save_google_search_console_connection",
                    {{"input", {{"projectId", kProject}, {"siteUrl", user_info}, {"apiKey", "secret-key"}}}}),
            "Google Search Console property must not include a user name or password.");
  EXPECT_EQ(refusal("save_crux_core_web_vitals_connection",
                    {{"input", {{"projectId", kProject}, {"target", user_info}, {"targetKind", "url"}}}}),
            "CrUX target must not include a user name or password.");
  // The origin form drops them; unknown keys such as a token are skipped.
  const Json crux = reply("save_crux_core_web_vitals_connection",
                          {{"input", {{"projectId", kProject}, {"target", user_info}, {"accessToken", "secret-token"}}}});
  EXPECT_EQ(crux["target"], "https://example.com");
  reply("save_pagespeed_lighthouse_connection",
        {{"input", {{"projectId", kOtherProject}, {"targetUrl", "https://example.com/"}, {"apiKey", "secret-key"}}}});
  pool_.reset();
  state_.pool.reset();
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "db")) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << entry.path().filename();
  }
}

TEST_F(SavingTest, AFailingUpsertAnswersTheDatabaseErrorAndWritesNothing) {
  // The project goes between the check and the insert, which then fails on its foreign key.
  expect_ok(pool().execute_script(
      "CREATE TRIGGER project_goes BEFORE INSERT ON google_analytics_connections "
      "BEGIN DELETE FROM projects WHERE id = NEW.project_id; END;"));
  const std::string error =
      refusal("save_google_analytics_connection", {{"input", {{"projectId", kOtherProject}, {"propertyId", "1"}}}});
  EXPECT_TRUE(error.starts_with("error returned from database: ")) << error;
  EXPECT_NE(error.find("FOREIGN KEY"), std::string::npos) << error;
  EXPECT_EQ(rows("google_analytics_connections", kOtherProject), 0);
}

TEST_F(SavingTest, ARowGoneBeforeTheReadBackAnswersTheServiceMessage) {
  struct Case {
    const char* table;
    const char* command;
    Json input;
    const char* message;
  };
  const Json p = kProject;
  const Case cases[] = {
      {"google_search_console_connections", "save_google_search_console_connection",
       {{"projectId", p}, {"siteUrl", "https://a.test"}}, "Google Search Console connection was not saved."},
      {"google_analytics_connections", "save_google_analytics_connection", {{"projectId", p}, {"propertyId", "1"}},
       "Google Analytics connection was not saved."},
      {"pagespeed_lighthouse_connections", "save_pagespeed_lighthouse_connection",
       {{"projectId", p}, {"targetUrl", "https://a.test"}}, "PageSpeed/Lighthouse connection was not saved."},
      {"crux_core_web_vitals_connections", "save_crux_core_web_vitals_connection",
       {{"projectId", p}, {"target", "https://a.test"}}, "CrUX/Core Web Vitals connection was not saved."},
  };
  for (const Case& c : cases) {
    // Another writer removes the row as soon as it is written.
    expect_ok(pool().execute_script(std::string("CREATE TRIGGER gone AFTER INSERT ON ") + c.table +
                                    " BEGIN DELETE FROM " + c.table + " WHERE project_id = NEW.project_id; END;"));
    EXPECT_EQ(refusal(c.command, {{"input", c.input}}), c.message) << c.command;
    expect_ok(pool().execute_script("DROP TRIGGER gone"));
  }
}

}  // namespace
}  // namespace veldcrawl::commands::integrations
