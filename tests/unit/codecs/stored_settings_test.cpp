/*
 * Checks how settings kept as JSON text in storage columns are read and written: custom headers,
 * the auth profile, string lists and the cookie header. The parse_stored_ functions report a
 * decoding error, while the read_stored_ functions and parse_auth_profile_json turn a failure into
 * an empty or default value and a line in the crawl log. Writers seal secrets behind
 * kProtectedSecretMarker and readers unseal them with the current key, so a round trip works while
 * the key path stays the same. The fixture puts both the log and the key under a temporary folder.
 */
#include "codecs/stored_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/app_root.hpp"
#include "base/base64.hpp"
#include "base/uuid.hpp"
#include "platform/secret_store.hpp"

namespace veldcrawl::codecs {
namespace {

namespace fs = std::filesystem;

// A private application root (for the crawl log) and key file for each test.
class StoredSettingsTest : public ::testing::Test {
 protected:
  // The UUID in the folder name keeps tests that run at the same time apart. Just the root is
  // created here, so a test that seals a secret starts without a key file or its folder.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("veldcrawl-stored-settings-" + base::new_uuid_v4());
    fs::create_directories(root_);
    base::set_app_root_override(root_);
    platform::set_secret_key_path_override(root_ / "key" / "secret.key");
  }
  // The overrides are set through free functions and would outlive this fixture, so they are
  // cleared before the folder goes. The error_code overload keeps a failed delete from throwing
  // out of TearDown.
  void TearDown() override {
    platform::set_secret_key_path_override(std::nullopt);
    base::set_app_root_override(std::nullopt);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Gives "" when the log was not written: the stream does not open and the two iterators are
  // equal at once. Checks that a secret is absent would pass on such an empty result too, so they
  // stand beside checks for text that must be there.
  std::string crawl_log() const {
    std::ifstream in(root_ / "Logs" / "crawl.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Holds the log and the key file. Tests that switch keys put the other key under it as well, so
  // TearDown removes that too.
  fs::path root_;
};

TEST_F(StoredSettingsTest, ColumnDefaultsReadAsEmptyValues) {
  EXPECT_TRUE(read_stored_custom_headers("[]").empty());
  // A failed decode would give this same profile, so the empty log checked below is what shows
  // that the text was really decoded.
  EXPECT_EQ(parse_auth_profile_json(R"({"kind":"none"})"), default_auth_profile());
  EXPECT_TRUE(read_stored_string_list("include_patterns", "[]").empty());
  EXPECT_EQ(crawl_log(), "") << "readable texts are not logged";
}

TEST_F(StoredSettingsTest, CustomHeaderTexts) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<CustomHeaderInput> headers;  // what the reader gives
    const char* error;                       // fragment of the decoder's error, or "" when it decodes
  };
  const Case cases[] = {
      {"objects", R"([{"name":"A","value":"1"},{"name":"B","value":""}])", {{"A", "1"}, {"B", ""}}, ""},
      {"white space around", " \t\r\n[ {\"name\" : \"A\", \"value\":\"1\"} ]\n ", {{"A", "1"}}, ""},
      {"two-string array", R"([["A","1"]])", {{"A", "1"}}, ""},
      {"extra key is lost", R"([{"name":"A","x":{"deep":[1]},"value":"1"}])", {{"A", "1"}}, ""},
      {"second element lacks value",
       R"([{"name":"A","value":"1"},{"name":"B"}])",
       {},
       "missing field `value` at line 1 column"},
      {"name twice", R"([{"name":"A","name":"B","value":"1"}])", {}, "duplicate field `name`"},
      {"null value", R"([{"name":"A","value":null}])", {}, "invalid type: null"},
      {"array of three", R"([["A","1","2"]])", {}, "invalid length 3"},
      {"array of one",
       R"([["A"]])",
       {},
       "invalid length 1, expected struct CustomHeaderInput with 2 elements"},
      {"object instead of array", R"({"name":"A","value":"1"})", {}, "expected a sequence"},
      {"text after the value", R"([] x)", {}, "line 1 column"},
      {"empty text", "", {}, "line 1 column"},
      {"blank text", "  \n ", {}, "line 2 column"},
      {"position on a later line", "[\n  {\"name\":\"A\",\n   \"value\":7}]", {}, "at line 3 column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_stored_custom_headers(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
    // Runs for the failing rows too, so the one table covers both the decoder's error and the
    // reader's fallback to an empty list.
    EXPECT_EQ(read_stored_custom_headers(c.text), c.headers);
  }
}

TEST_F(StoredSettingsTest, AuthProfileTexts) {
  struct Case {
    const char* name;
    const char* text;
    AuthProfileInput profile;  // what the reader gives
    bool decodes;
  };
  const AuthProfileInput none = default_auth_profile();
  // Only kind must be present; other members that are absent become "" or false, but null is
  // refused. An array may stop early, so ["basic","u"] fills the first two of six members, while a
  // seventh element is an error. Keys match by exact case: "Kind" is skipped as unknown and does
  // not clash with "kind".
  const Case cases[] = {
      {"bearer kind only", R"({"kind":"bearer"})", {"bearer", "", "", "", false, false}, true},
      {"flags returned as stored",
       R"({"kind":"basic","username":"u","hasPassword":true,"hasBearerToken":true})",
       {"basic", "u", "", "", true, true},
       true},
      {"positional", R"(["basic","u"])", {"basic", "u", "", "", false, false}, true},
      {"positional of seven", R"(["basic","u","","",false,false,1])", none, false},
      {"password null", R"({"kind":"basic","password":null})", none, false},
      {"kind missing", R"({"username":"u"})", none, false},
      {"kind twice", R"({"kind":"basic","kind":"none"})", none, false},
      {"text after the object", R"({"kind":"basic"}x)", none, false},
      {"white space around", " {\"kind\":\"basic\"} \n", {"basic", "", "", "", false, false}, true},
      {"unknown key skipped", R"({"Kind":"x","kind":"none","extra":[{}]})", none, true},
      {"not JSON", "kind=basic", none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row "unknown key skipped" decodes to the very profile that failed rows fall back to, so
    // the profile alone cannot tell success from failure.
    EXPECT_EQ(parse_stored_auth_profile(c.text).ok(), c.decodes);
    EXPECT_EQ(parse_auth_profile_json(c.text), c.profile);
  }
}

TEST_F(StoredSettingsTest, StringListTexts) {
  // Order and duplicates are kept; the list is not treated as a set.
  EXPECT_EQ(read_stored_string_list("crawl_url_list", R"(["b","a","b"])"),
            (std::vector<std::string>{"b", "a", "b"}));
  // The "a" before the wrong element is dropped with it, and in the next check a bare string is
  // not taken as a list of one.
  EXPECT_TRUE(read_stored_string_list("crawl_url_list", R"(["a",1])").empty());
  EXPECT_TRUE(read_stored_string_list("crawl_url_list", R"("a")").empty());
  EXPECT_NE(crawl_log().find("column crawl_url_list"), std::string::npos) << crawl_log();
}

TEST_F(StoredSettingsTest, UnreadableTextIsLoggedWithColumnAndErrorButNoSecret) {
  // A misplaced secret lands where a flag belongs: the decoder's error would quote it.
  EXPECT_EQ(parse_auth_profile_json(R"({"kind":"basic","hasPassword":"hunter2"})"), default_auth_profile());
  // No column name is passed here, unlike for string lists, yet the log must name custom_headers,
  // so the reader supplies it.
  EXPECT_TRUE(read_stored_custom_headers(R"([{"name":"Authorization"}])").empty());
  const std::string log = crawl_log();
  EXPECT_NE(log.find("column auth_profile"), std::string::npos) << log;
  // Blanking the value must leave the expected type and the position in the message, so that the
  // log still helps to find the fault.
  EXPECT_NE(log.find("expected a boolean at line 1 column"), std::string::npos) << log;
  EXPECT_NE(log.find("column custom_headers"), std::string::npos) << log;
  EXPECT_NE(log.find("missing field `value`"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

TEST_F(StoredSettingsTest, SecretsAreStoredOnlyInProtectedForm) {
  // Both secrets are set while hasBearerToken is false: flags are written and read back as given,
  // not worked out from the secrets.
  const AuthProfileInput profile{"basic", "ann", "pass-word-1", "token-value-2", true, false};
  const auto stored = auth_profile_to_json(profile);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->find("pass-word-1"), std::string::npos) << *stored;
  EXPECT_EQ(stored->find("token-value-2"), std::string::npos) << *stored;
  EXPECT_TRUE(stored->starts_with(R"({"kind":"basic","username":"ann","password":")" +
                                  std::string(kProtectedSecretMarker)))
      << *stored;
  // The quote that opens the fragment closes the password value, so this also checks that
  // bearerToken comes directly after password.
  EXPECT_NE(stored->find(R"(","bearerToken":")" + std::string(kProtectedSecretMarker)), std::string::npos);
  EXPECT_TRUE(stored->ends_with(R"(","hasPassword":true,"hasBearerToken":false})")) << *stored;

  // The sealed bytes are not the secret, even after base64 decoding.
  const Json value = *read_json(*stored);
  // What follows the marker is base64, so cutting off the marker's length gives text that can be
  // decoded. This relies on the value starting with the marker, which the prefix check above
  // tests.
  const std::string sealed_b64 = value["password"].get<std::string>().substr(kProtectedSecretMarker.size());
  const auto sealed = base::base64_decode(sealed_b64);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->find("pass-word-1"), std::string::npos);

  const auto read_back = parse_stored_auth_profile(*stored);
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  // With the key unchanged, the parser returns the secrets in plain form: it unseals as well as
  // decodes.
  EXPECT_EQ(*read_back, profile);
}

TEST_F(StoredSettingsTest, CookieAndHeaderValuesAreSecretsToo) {
  const std::vector<CustomHeaderInput> headers{{"X-Api-Key", "key-value-4"}, {"X-Empty", ""}};
  const auto stored_headers = custom_headers_to_json(headers);
  ASSERT_TRUE(stored_headers.ok()) << stored_headers.error();
  EXPECT_EQ(stored_headers->find("key-value-4"), std::string::npos) << *stored_headers;
  // An empty value is stored as "" without a marker. It needs no key to read, unlike a sealed
  // value.
  EXPECT_NE(stored_headers->find(R"({"name":"X-Empty","value":""})"), std::string::npos) << *stored_headers;
  EXPECT_EQ(read_stored_custom_headers(*stored_headers), headers);

  const auto stored_cookie = cookie_header_to_stored("session=cookie-5");
  ASSERT_TRUE(stored_cookie.ok()) << stored_cookie.error();
  EXPECT_TRUE(stored_cookie->starts_with(kProtectedSecretMarker)) << *stored_cookie;
  EXPECT_EQ(stored_cookie->find("cookie-5"), std::string::npos);
  EXPECT_EQ(read_stored_cookie_header(*stored_cookie), "session=cookie-5");
  EXPECT_EQ(cookie_header_to_stored("").value(), "");
  EXPECT_EQ(read_stored_cookie_header(""), "");
  // Values stored before protection existed read as they are.
  EXPECT_EQ(read_stored_cookie_header("legacy=1"), "legacy=1");
  EXPECT_EQ(read_stored_custom_headers(R"([{"name":"X-A","value":"plain"}])"),
            (std::vector<CustomHeaderInput>{{"X-A", "plain"}}));

  // Under another key both read as empty, never as the sealed text, and the log has no value.
  platform::set_secret_key_path_override(root_ / "other-key" / "secret.key");
  EXPECT_EQ(read_stored_cookie_header(*stored_cookie), "");
  // Losing the key costs the value and not the header: X-Api-Key keeps its name and place, whereas
  // a text that fails to decode empties the whole list.
  EXPECT_EQ(read_stored_custom_headers(*stored_headers),
            (std::vector<CustomHeaderInput>{{"X-Api-Key", ""}, {"X-Empty", ""}}));
  const std::string log = crawl_log();
  EXPECT_NE(log.find("column cookie_header"), std::string::npos) << log;
  EXPECT_NE(log.find("column custom_headers: the stored value of header X-Api-Key cannot be unprotected"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("cookie-5"), std::string::npos) << log;
  EXPECT_EQ(log.find("key-value-4"), std::string::npos) << log;
}

TEST_F(StoredSettingsTest, EmptySecretsAreLeftOut) {
  const auto stored = auth_profile_to_json({"none", "", "", "", false, false});
  ASSERT_TRUE(stored.ok());
  // The password and bearerToken keys are missing altogether, while an empty username is still
  // written. Reading such a text gives "" for both secrets, since absent members take their
  // defaults.
  EXPECT_EQ(*stored, R"({"kind":"none","username":"","hasPassword":false,"hasBearerToken":false})");
}

TEST_F(StoredSettingsTest, PlainSecretReadsPlainAndIsProtectedAtTheNextSave) {
  const AuthProfileInput read =
      parse_auth_profile_json(R"({"kind":"basic","username":"u","password":"old-plain"})");
  // A value without the marker is taken as the secret itself. Reading it and saving the result is
  // enough to move it to the sealed form, and the last check shows that it still reads the same.
  EXPECT_EQ(read.password, "old-plain");
  const auto saved = auth_profile_to_json(read);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->find("old-plain"), std::string::npos);
  EXPECT_EQ(parse_auth_profile_json(*saved).password, "old-plain");
}

TEST_F(StoredSettingsTest, SecretThatCannotBeUnprotectedReadsEmptyAndIsLogged) {
  const auto stored = auth_profile_to_json({"bearer", "u", "", "tok-secret-3", false, true});
  ASSERT_TRUE(stored.ok());
  // The database moves to another account: another key.
  platform::set_secret_key_path_override(root_ / "other-key" / "secret.key");
  const AuthProfileInput read = parse_auth_profile_json(*stored);
  // Just the token is lost; kind, username and flags come through. A true hasBearerToken beside an
  // empty token is therefore a possible result.
  EXPECT_EQ(read, (AuthProfileInput{"bearer", "u", "", "", false, true}));

  // The marker announces a sealed value, but the space and "!" after it are outside the base64
  // alphabet. The reader must give "" here and not hand the text back as a password.
  const std::string broken = std::string(R"({"kind":"basic","password":")") +
                             std::string(kProtectedSecretMarker) + "not base64!" + R"("})";
  EXPECT_EQ(parse_auth_profile_json(broken).password, "");

  const std::string log = crawl_log();
  EXPECT_NE(log.find("bearerToken cannot be unprotected"), std::string::npos) << log;
  EXPECT_NE(log.find("password cannot be unprotected"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-secret-3"), std::string::npos) << log;
}

TEST_F(StoredSettingsTest, WritersAreCompactInDeclaredOrder) {
  // The quotes in the name test escaping, and the non-ASCII value must come through sealing and
  // unsealing unchanged.
  const std::vector<CustomHeaderInput> headers{{"X-A", "1"}, {"X-\"B\"", "пример"}};
  EXPECT_EQ(custom_headers_to_json({}).value(), "[]");
  const auto stored_headers = custom_headers_to_json(headers);
  ASSERT_TRUE(stored_headers.ok()) << stored_headers.error();
  EXPECT_TRUE(stored_headers->starts_with(R"([{"name":"X-A","value":")" + std::string(kProtectedSecretMarker)))
      << *stored_headers;
  EXPECT_NE(stored_headers->find(R"(},{"name":"X-\"B\"","value":")" + std::string(kProtectedSecretMarker)),
            std::string::npos)
      << *stored_headers;
  EXPECT_EQ(read_stored_custom_headers(*stored_headers), headers);

  const std::vector<std::string> list{"/a/*", "b\\c", "line\nbreak"};
  EXPECT_EQ(string_list_to_json(list), R"(["/a/*","b\\c","line\nbreak"])");
  EXPECT_EQ(string_list_to_json({}), "[]");
  EXPECT_EQ(read_stored_string_list("exclude_patterns", string_list_to_json(list)), list);
}

TEST(RedactQuotedTexts, BlanksEveryStringLiteral) {
  // An escaped quote does not end a literal, so "a\"b" becomes one "...". A literal still open at
  // the end is blanked to the end and closed, so a cut-off message shows none of its value. Names
  // in backticks stay readable.
  const std::pair<std::string_view, std::string_view> table[] = {
      {R"(invalid type: string "hunter2", expected a boolean)",
       R"(invalid type: string "...", expected a boolean)"},
      {R"(string "a\"b" and "c")", R"(string "..." and "...")"},
      {R"(ends inside "open)", R"(ends inside "...")"},
      {"missing field `kind` at line 1 column 2", "missing field `kind` at line 1 column 2"},
  };
  for (const auto& [message, redacted] : table) EXPECT_EQ(redact_quoted_texts(message), redacted);
}

}  // namespace
}  // namespace veldcrawl::codecs
