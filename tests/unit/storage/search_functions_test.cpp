#include "storage/search_functions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/search_text.hpp"
#include "storage/db.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::expect_ok;
using testing::open_test_pool;
using testing::ScratchFolder;

class SearchFunctionsTest : public ::testing::Test {
 protected:
  ScratchFolder folder_;
  DatabasePool pool_ = open_test_pool(folder_.path());

  std::int64_t value(const std::string& sql, std::vector<Value> values) {
    return expect_ok(expect_ok(pool_.fetch_one("SELECT " + sql + " AS n", values)).i64("n"));
  }
};

// Each function answers what its comparison in base answers, NULLs holding nothing.
TEST_F(SearchFunctionsTest, AnswerTheComparisonsOfBase) {
  const auto key = [](const char* typed) { return base::search_key(typed)->folded; };
  const struct {
    std::string sql;
    std::vector<Value> values;
    std::int64_t answer;
  } cases[] = {
      {"search_text_holds(?, ?)", {key("HAUPTSTRASSE"), "Hauptstraße"}, 1},
      {"search_text_holds(?, ?)", {key("straßen"), "Hauptstraße"}, 0},
      {"search_text_holds(?, ?)", {key("red_"), "Red_Boots"}, 1},
      {"search_text_holds(?, ?)", {key("x"), Value()}, 0},
      {"search_text_holds(?, ?)", {Value(), "anything"}, 0},
      {"search_address_holds(?, ?)",
       {key("/МОСКВА"), "https://site.example/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0"},
       1},
      {"search_address_holds(?, ?)", {key("é"), "https://site.example/colors/c3/a9-series"}, 0},
      {"search_address_holds(?, ?)", {key("%d0%9c"), "https://site.example/%D0%9C"}, 1},
      {"search_address_holds(?, ?)", {key("x"), Value()}, 0},
      {"search_terms_hold(?, ?, ?)",
       {"москва shop", "https://site.example/shop/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0", Value()},
       1},
      {"search_terms_hold(?, ?, ?)", {"hauptstrasse", "https://site.example/street", "Hauptstraße"}, 1},
      // The index decides the pages that need no folding.
      {"search_terms_hold(?, ?, ?)", {"street", "https://site.example/street", "Street"}, 0},
      // An empty term holds nothing, as the index's empty string matches nothing.
      {"search_terms_hold(?, ?, ?)",
       {"москва ", "https://site.example/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0", Value()},
       0},
      {"search_terms_hold(?, ?, ?)", {"", "https://site.example/%D0%9C", "Ж"}, 0},
      {"search_terms_hold(?, ?, ?)", {Value(), "https://site.example/%D0%9C", "Ж"}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value(c.sql, c.values), c.answer) << c.sql << " " << &c - cases;
  }
}

// The key's form is kept beside its bound argument: one statement over many rows answers each row
// with the same key, and a key given by a column instead answers row by row.
TEST_F(SearchFunctionsTest, OneKeyForAStatementAndAKeyPerRowFromAColumn) {
  expect_ok(
      pool_.execute_script("CREATE TABLE texts (n INTEGER PRIMARY KEY, text TEXT, key TEXT); "
                           "INSERT INTO texts (text, key) VALUES ('Straße', 'strasse'), ('STRASSE', "
                           "'москва'), ('Москва', 'москва'), "
                           "('Moskva', 'strasse')"));
  EXPECT_EQ(value("(SELECT COUNT(*) FROM texts WHERE search_text_holds(?, text))", {"strasse"}), 2);
  EXPECT_EQ(value("(SELECT COUNT(*) FROM texts WHERE search_text_holds(?, text))", {"москва"}), 1);
  EXPECT_EQ(value("(SELECT SUM(n) FROM texts WHERE search_text_holds(key, text))", {}), 1 + 3);
}

// Every connection of a pool has them, the ones opened later too.
TEST_F(SearchFunctionsTest, RegisteredOnEveryConnection) {
  auto first = expect_ok(pool_.acquire());
  auto second = expect_ok(pool_.acquire());
  for (Connection* connection : {&*first, &*second}) {
    const auto row = expect_ok(connection->fetch_optional(
        "SELECT search_text_holds('ss', 'ß') + search_address_holds('ss', 'https://a.example/%C3%9F') + "
        "search_terms_hold('ss', 'https://a.example/%C3%9F', NULL) AS n",
        {}));
    EXPECT_EQ(expect_ok(row->i64("n")), 3);
  }
}

}  // namespace
}  // namespace veldcrawl::storage
