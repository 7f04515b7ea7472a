// The report preferences: the table made on first use, the one normalised document a save stores,
// the decoding and logo refusals that keep the previous document, and the read-back in key order.
#include "commands/reports/preferences.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "codecs/json_reader.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using storage::testing::ScratchFolder;

// A valid logo: a small passive SVG.
std::string preferences_logo(std::string_view fill) {
  // The fill colour is the one part that varies, so two calls with different colours give two
  // distinct data URLs that both decode to well-formed SVG. The refusal test relies on this to
  // alternate between accepted logos.
  return "data:image/svg+xml;base64," +
         base::base64_encode(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">)") +
                             R"(<rect width="4" height="4" fill=")" + std::string(fill) + R"("/></svg>)");
}

// GoogleTest builds a new fixture for each test, so every test starts with its own database file
// and no preferences row.
class ReportPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.emplace(testing::expect_ok(storage::open_database(folder_.path() / "db"))); }

  static codecs::Json json(std::string_view text) { return testing::expect_ok(codecs::read_json(text)); }
  // The stored text, or "" when there is no row.
  std::string stored() {
    // Reads the table directly rather than through get_report_preferences, so the tests see the
    // exact stored bytes. The table must already exist, which a save before this call ensures.
    auto row = pool_->fetch_optional("SELECT value_json FROM report_preferences WHERE id=1");
    EXPECT_TRUE(row.ok()) << row.error();
    // Two layers are unwrapped here: the Result tells whether the query ran, the optional inside
    // it whether a row was found. The check above is EXPECT rather than ASSERT because ASSERT
    // cannot be used in a function that returns a value.
    return row.ok() && *row ? (*row)->text("value_json").value() : std::string();
  }
  // The text is parsed first, and a parse failure counts as a test failure, not as a refused save.
  // Cases passed here must therefore be valid JSON, even those meant to be refused.
  Result<void> save(std::string_view settings) { return save_report_preferences(*pool_, json(settings)); }

  // Declared before the pool so that it is destroyed after it: members go in reverse order, and
  // the database must be closed before its folder goes away.
  ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

// The stored form of a request giving just format "pdf" and resources ["urls"]. Omitted members
// are written out: false for includeEvidence, empty containers for columns, outputs and sections,
// null for the rest. Comparisons are on the raw text, so key order and spacing count.
constexpr std::string_view kNormalised =
    R"({"settings":{"agencyName":null,"branding":{"accentColor":null,"agencyName":null,"clientName":null,)"
    R"("contact":null,"logoDataUrl":null,"reportNote":null},"columns":{},"filters":{"indexability":null,)"
    R"("issueSeverity":null,"urlStatusGroup":null},"format":"pdf","includeEvidence":false,"locale":null,)"
    R"("mode":null,"outputs":[],"preparedFor":null,"reportNote":null,"reportTemplate":null,)"
    R"("resources":["urls"],"sections":[],"trackerProvider":null},"version":1})";

TEST_F(ReportPreferencesTest, AFreshDatabaseAnswersNothingAndGainsTheTable) {
  auto document = get_report_preferences(*pool_);
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_FALSE(document->has_value());
  // The count can only succeed if the read above created the table, and zero shows that it added
  // no row.
  EXPECT_EQ(storage::testing::count_rows(*pool_, "SELECT COUNT(*) AS n FROM report_preferences"), 0);
}

TEST_F(ReportPreferencesTest, ASaveStoresTheFifteenMembersInKeyOrder) {
  ASSERT_TRUE(save(R"({"format":"pdf","resources":["urls"],"projectId":"p-1","fileName":"audit","scanId":7,)"
                   R"("unknownKey":{"a":1}})")
                  .ok());
  EXPECT_EQ(stored(), kNormalised);
  const codecs::Json settings = json(stored())["settings"];
  EXPECT_EQ(settings.size(), 15u);
  for (const char* key : {"projectId", "scanId", "fileName", "unknownKey"})
    EXPECT_FALSE(settings.contains(key)) << key;

  // What the caller sent under the per-export keys never matters, whatever its type.
  ASSERT_TRUE(save(R"({"format":{"pdf":null},"resources":["urls"],"projectId":{"x":[]},"scanId":[1],)"
                   R"("fileName":false,"reportNote":null})")
                  .ok());
  // The same text results although format came as the single-key map {"pdf":null} and reportNote
  // as an explicit null: both are equivalent to the plain string and the omitted key.
  EXPECT_EQ(stored(), kNormalised);
  EXPECT_EQ(storage::testing::count_rows(*pool_, "SELECT COUNT(*) AS n FROM report_preferences"), 1);

  // A later save replaces the document whole; a request the export run would refuse is kept.
  ASSERT_TRUE(
      save(R"({"format":"csv","resources":[],"mode":"report","outputs":[],"branding":{"accentColor":"red"}})")
          .ok());
  const codecs::Json replaced = json(stored())["settings"];
  EXPECT_EQ(replaced["format"], "csv");
  EXPECT_EQ(replaced["mode"], "report");
  EXPECT_EQ(replaced["branding"]["accentColor"], "red");
  EXPECT_EQ(storage::testing::count_rows(*pool_, "SELECT COUNT(*) AS n FROM report_preferences"), 1);
}

TEST_F(ReportPreferencesTest, RefusedSettingsKeepThePreviousDocument) {
  ASSERT_TRUE(save(R"({"format":"pdf","resources":["urls"]})").ok());
  const std::string previous = stored();
  struct Case {
    std::string settings;
    std::string error;
  };
  // The cases run from the outer shape inwards: a root that is not an object, missing required
  // fields, unknown variants, wrong types, then the logo. Variant names are case-sensitive, and
  // outputs accepts no `json` although format does. Null is refused for the boolean
  // includeEvidence, while a nullable field such as reportNote takes it.
  const Case cases[] = {
      {"[]", "Invalid report preferences"},
      {R"("pdf")", "Invalid report preferences"},
      {"null", "Invalid report preferences"},
      {R"({"resources":["urls"]})", "missing field `format`"},
      {R"({"format":"pdf"})", "missing field `resources`"},
      {R"({"format":"docx","resources":[]})",
       "unknown variant `docx`, expected one of `csv`, `xlsx`, `html`, `pdf`, `json`"},
      {R"({"format":"pdf","resources":[],"outputs":["png"]})",
       "unknown variant `png`, expected one of `html`, `pdf`, `xlsx`, `csv`"},
      {R"({"format":"pdf","resources":[],"outputs":["PDF"]})",
       "unknown variant `PDF`, expected one of `html`, `pdf`, `xlsx`, `csv`"},
      {R"({"format":"pdf","resources":["URLs"]})",
       "unknown variant `URLs`, expected one of `urls`, `issues`, `resources`, `redirects`, `trackerTasks`"},
      {R"({"format":"pdf","resources":[],"includeEvidence":null})", "invalid type: null, expected a boolean"},
      {R"({"format":"pdf","resources":[],"filters":{"indexability":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"format":5,"resources":[]})", "invalid type: integer `5`, expected string or map"},
      {R"({"format":{"csv":null,"pdf":null},"resources":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"format":"pdf","resources":[],"branding":{"logoDataUrl":"data:image/gif;base64,R0lG"}})",
       "Логотип должен быть PNG, JPEG или SVG в формате data URL"},
      {R"({"format":"pdf","resources":[],"branding":{"logoDataUrl":"data:image/png;base64,@@"}})",
       "Invalid logo base64"},
  };
  for (const Case& c : cases) {
    const Result<void> saved = save(c.settings);
    ASSERT_FALSE(saved.ok()) << c.settings;
    EXPECT_EQ(saved.error(), c.error) << c.settings;
    // Checked after every case, so a refusal that wrote anything, even an equivalent document with
    // other bytes, would show at the case that caused it.
    EXPECT_EQ(stored(), previous) << c.settings;
  }
}

TEST_F(ReportPreferencesTest, ALogoIsStoredOnceCheckedAndARefusedOneNever) {
  const std::string logo = preferences_logo("#123456");
  const std::string with_logo =
      R"({"format":"html","resources":[],"branding":{"logoDataUrl":")" + logo + R"("}})";
  // The same logo saved again and again (as the page does on every change), and after another.
  for (const std::string_view fill : {"#123456", "#123456", "#654321", "#123456"}) {
    const std::string current = preferences_logo(fill);
    ASSERT_TRUE(
        save(R"({"format":"html","resources":[],"branding":{"logoDataUrl":")" + current + R"("}})").ok())
        << fill;
    // The last colour in the list is the one used for `logo`, so the loop ends with that logo
    // stored. The refusals below compare against it.
    EXPECT_EQ(json(stored())["settings"]["branding"]["logoDataUrl"], current);
  }
  // A refused logo stays refused after an accepted one, and leaves the accepted document.
  for (const std::string& refused :
       {std::string("data:image/png;base64,QUJD"), logo.substr(0, logo.size() - 4)}) {
    // The second refused value lacks its last four characters, which cuts into the closing svg
    // tag, so a nearly identical logo must not pass on the strength of the accepted one.
    const Result<void> saved =
        save(R"({"format":"html","resources":[],"branding":{"logoDataUrl":")" + refused + R"("}})");
    ASSERT_FALSE(saved.ok()) << refused;
    EXPECT_EQ(json(stored())["settings"]["branding"]["logoDataUrl"], logo);
  }
  // The accepted logo still saves after the refusals.
  EXPECT_TRUE(save(with_logo).ok());
}

TEST_F(ReportPreferencesTest, TheReadBackSortsEveryObjectAndReportsBadText) {
  // The row is inserted by hand to get unsorted keys past the normalising save, so nothing else
  // has created the table yet.
  ASSERT_TRUE(ensure_report_preferences_table(*pool_).ok());
  testing::expect_ok(pool_->execute(
      "INSERT INTO report_preferences(id, value_json) VALUES (1, ?)",
      {storage::Value(
          R"({"version":1,"settings":{"resources":[],"format":"csv","branding":{"b":1,"a":[{"z":0,"y":0}]}}})")}));
  auto document = get_report_preferences(*pool_);
  ASSERT_TRUE(document.ok()) << document.error();
  ASSERT_TRUE(document->has_value());
  // Sorting reaches objects inside arrays: {"z":0,"y":0} becomes {"y":0,"z":0}. The read-back
  // neither drops the unknown branding keys nor fills in absent members, unlike a save.
  EXPECT_EQ(
      codecs::write_json(**document),
      R"({"settings":{"branding":{"a":[{"y":0,"z":0}],"b":1},"format":"csv","resources":[]},"version":1})");

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"settings":{},"version":1}x)", "trailing characters at line 1 column 28"},
      {"{\"version\":1}\n \n  y", "trailing characters at line 3 column 3"},
      {"@settings", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    // Overwrites the row inserted above, since bad text cannot arrive through a save.
    testing::expect_ok(pool_->execute("UPDATE report_preferences SET value_json = ? WHERE id = 1",
                                      {storage::Value(c.text)}));
    auto bad = get_report_preferences(*pool_);
    ASSERT_FALSE(bad.ok()) << c.text;
    EXPECT_EQ(bad.error(), c.error);
  }
}

}  // namespace
}  // namespace veldcrawl::commands::reports
