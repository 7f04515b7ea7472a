// The inputs of the integration save commands: required keys, omitted members at their defaults,
// null and wrong types refused, unknown keys (credentials among them) skipped, and the catalogue.
#include "codecs/integration_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/json_writer.hpp"
#include "codecs/record_catalog.hpp"
#include "settings_test_support.hpp"

namespace veldcrawl::codecs {
namespace {

using testing::DecodeCase;
using testing::parse_json;
using testing::run_decode_cases;

// Only the project and the target are needed here, so the other members fall back to "" and 0. The
// two credential keys are not members of the record, and encoding the decoded value again shows
// that neither is carried along.
TEST(IntegrationRecords, OmittedMembersTakeTheEmptyTextAndZero) {
  const auto crux = decode_value<SaveCruxCoreWebVitalsConnectionInput>(
      parse_json(R"({"projectId":"p","target":"https://a.test","apiKey":"k","accessToken":"t"})"));
  ASSERT_TRUE(crux) << crux.error();
  EXPECT_EQ(*crux, (SaveCruxCoreWebVitalsConnectionInput{"p", "https://a.test", "", "", 0}));
  EXPECT_EQ(write_json(encode_value(*crux)),
            R"({"projectId":"p","target":"https://a.test","targetKind":"","formFactor":"","collectionPeriodDays":0})");

  // An array fills the members by position. Two elements are enough although the record has three
  // members, and the absent last one becomes "". The linking queries differ here, since they
  // refuse an array that is too short.
  const auto analytics = decode_value<SaveGoogleAnalyticsConnectionInput>(parse_json(R"(["p","42"])"));
  ASSERT_TRUE(analytics) << analytics.error();
  EXPECT_EQ(*analytics, (SaveGoogleAnalyticsConnectionInput{"p", "42", ""}));

  const auto pagespeed = decode_value<SavePageSpeedLighthouseConnectionInput>(
      parse_json(R"({"projectId":"p","targetUrl":"u","strategy":"desktop","locale":"ru-RU"})"));
  ASSERT_TRUE(pagespeed) << pagespeed.error();
  EXPECT_EQ(*pagespeed, (SavePageSpeedLighthouseConnectionInput{"p", "u", "desktop", "ru-RU"}));
}

// Each case holds a name, the JSON text and a part of the expected error. An empty third text
// marks input that must decode.
TEST(IntegrationRecords, RefusesMissingNullAndMistypedValues) {
  const DecodeCase search_console[] = {
      {"site URL missing", R"({"projectId":"p"})", "missing field `siteUrl`"},
      {"project missing", R"({"siteUrl":"u"})", "missing field `projectId`"},
      {"site URL null", R"({"projectId":"p","siteUrl":null})", "invalid type: null, expected a string"},
      {"project a number", R"({"projectId":1,"siteUrl":"u"})", "invalid type: integer `1`, expected a string"},
      {"not an object", R"("p")", "expected struct SaveGoogleSearchConsoleConnectionInput"},
      {"unknown keys skipped", R"({"projectId":"p","siteUrl":"u","password":"x"})", ""},
  };
  run_decode_cases<SaveGoogleSearchConsoleConnectionInput>(search_console);

  // A default stands in for an absent key only. `propertyName` may be left out, yet an explicit
  // null is refused like any other value that is not a string.
  const DecodeCase analytics[] = {
      {"name null", R"({"projectId":"p","propertyId":"1","propertyName":null})", "invalid type: null"},
      {"id a number", R"({"projectId":"p","propertyId":42})", "invalid type: integer `42`, expected a string"},
  };
  run_decode_cases<SaveGoogleAnalyticsConnectionInput>(analytics);

  const DecodeCase pagespeed[] = {
      {"strategy null", R"({"projectId":"p","targetUrl":"u","strategy":null})", "invalid type: null"},
      {"locale a list", R"({"projectId":"p","targetUrl":"u","locale":[]})", "invalid type: sequence"},
  };
  run_decode_cases<SavePageSpeedLighthouseConnectionInput>(pagespeed);

  // A point or an exponent makes a number a float, so 28.0 and 28e0 are refused although both
  // equal 28. Decoding checks the type and not the range, which is why -7 passes.
  const DecodeCase crux[] = {
      {"period with a point", R"({"projectId":"p","target":"t","collectionPeriodDays":28.0})",
       "invalid type: floating point `28.0`, expected i64"},
      {"period with an exponent", R"({"projectId":"p","target":"t","collectionPeriodDays":28e0})",
       "expected i64"},
      {"period as text", R"({"projectId":"p","target":"t","collectionPeriodDays":"28"})",
       "invalid type: string \"28\", expected i64"},
      {"period null", R"({"projectId":"p","target":"t","collectionPeriodDays":null})",
       "invalid type: null, expected i64"},
      {"period negative", R"({"projectId":"p","target":"t","collectionPeriodDays":-7})", ""},
      {"kind null", R"({"projectId":"p","target":"t","targetKind":null})", "invalid type: null"},
  };
  run_decode_cases<SaveCruxCoreWebVitalsConnectionInput>(crux);
}

// One JSON text serves all four records because it holds the required keys of each, and every
// record skips the keys that belong to the others. If a record gains another required member, that
// key has to be added to this text as well.
TEST(IntegrationRecords, AreListedInTheCatalogue) {
  const auto entries = all_record_entries();
  for (const std::string_view name :
       {"SaveCruxCoreWebVitalsConnectionInput", "SaveGoogleAnalyticsConnectionInput",
        "SaveGoogleSearchConsoleConnectionInput", "SavePageSpeedLighthouseConnectionInput"}) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const RecordEntry& e) { return e.name == name; });
    // This must be an ASSERT, since the next check dereferences the iterator and must not do so at
    // the end position. A missing name therefore ends the whole test, and the names after it are
    // not looked up.
    ASSERT_NE(it, entries.end()) << name;
    EXPECT_TRUE(it->decode(R"({"projectId":"p","siteUrl":"u","propertyId":"1","targetUrl":"u","target":"t"})",
                           Channel::argument))
        << name;
  }
}

}  // namespace
}  // namespace veldcrawl::codecs
