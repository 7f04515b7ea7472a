/*
 * Checks the project list at two levels: the SQL text and bound values that
 * build_project_list_statement makes from a query, and the rows that query_project_list returns
 * from a real database. The text tests cut off the shared select with statement_tail and compare
 * the rest exactly, so a change in wording, spacing or clause order shows there. The database
 * tests seed rows through the fixture's add and compare ids in order, which tests filter and
 * sorting at once. Because the default order is updated_at descending, the seeds give that column
 * distinct values wherever the expected order depends on it.
 */
#include "commands/projects/listing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../../storage/storage_test_support.hpp"
#include "commands/projects/project_record.hpp"
#include "storage/database.hpp"

namespace veldcrawl::commands::projects {
namespace {

using codecs::ListProjectsQuery;
using storage::Value;
using storage::testing::expect_ok;

// ---------------------------------------------------------------------------------------------
// The statement text and its bound values.

// The part of the statement between the base select and the end: the filters and the order.
std::string statement_tail(const ProjectListStatement& statement) {
  // The always true condition lets a filter be appended as " AND ..." without asking whether it
  // comes first. A statement shorter than this base would make the last substr throw
  // std::out_of_range, which also fails the test.
  const std::string base = std::string(kProjectRowSelect) + " WHERE 1 = 1";
  EXPECT_EQ(statement.sql.substr(0, base.size()), base);
  return statement.sql.substr(base.size());
}

// Builds text values for comparison with statement.params, so the element order here is the
// expected placeholder order.
std::vector<Value> texts(std::initializer_list<const char*> values) {
  std::vector<Value> out;
  for (const char* value : values) out.emplace_back(value);
  return out;
}

// Sets all filters at once to pin how they combine. Search, tag, status and health_range carry
// stray blanks that must be trimmed, while sort_by and sort_direction are given exactly, since
// those are not trimmed.
TEST(ProjectListStatement, FullQueryTextAndBoundValuesInPlaceholderOrder) {
  ListProjectsQuery query;
  query.search = "  Shop ";
  query.tag = " seo\t";
  query.status = " running ";
  query.health_range = " medium ";
  query.sort_by = "name";
  query.sort_direction = "asc";
  const ProjectListStatement statement = build_project_list_statement(query);
  // The clause order matters because placeholders are matched by position: search, tag, archived
  // state with status, health, then the order. The health limits and the sort column are written
  // into the text from fixed choices, so they add no bound values.
  EXPECT_EQ(statement_tail(statement),
            " AND (search_text_holds(?, p.name) OR search_address_holds(?, p.start_url) OR "
            "search_address_holds(?, p.normalized_start_url))"
            " AND p.id IN (SELECT project_id FROM project_tags WHERE tag = ?)"
            " AND p.archived_at IS NULL AND p.last_scan_status = ?"
            " AND p.health_score IS NOT NULL AND p.health_score >= 50 AND p.health_score < 80"
            " ORDER BY p.name ASC");
  // The search text is lower-cased and bound three times, once for the name and once for each of
  // the two URLs. The tag and the status follow, which makes five values for five placeholders.
  EXPECT_EQ(statement.params, texts({"shop", "shop", "shop", "seo", "running"}));
}

// One query with the exact tail and bound values it must give. The label is printed on failure,
// since the loop would otherwise not say which case broke.
struct ClauseCase {
  const char* label;
  ListProjectsQuery query;
  std::string tail;
  std::vector<Value> params;
};

// Walks through the filters one at a time. A value that is blank, "all" or not recognised adds no
// clause of its own, so it gives the same tail as the empty query; a tag has no list of known
// values, so any other text there becomes a filter.
TEST(ProjectListStatement, FilterClausesAndOrderByValue) {
  // Archived projects are left out unless the trimmed status is exactly "archived". Even
  // "Archived" with a capital keeps this clause.
  const std::string kActive = " AND p.archived_at IS NULL";
  const std::string kByUpdate = " ORDER BY p.updated_at DESC";
  // Designated initializers must follow the declaration order of the query's fields: status,
  // search, sort_by, sort_direction, tag, health_range. The "high" tail needs no null check,
  // because comparing NULL with 80 is not true in SQL and such rows drop out.
  const ClauseCase cases[] = {
      {"empty query", {}, kActive + kByUpdate, {}},
      {"empty strings",
       {.status = "", .search = "", .sort_by = "", .sort_direction = "", .tag = "", .health_range = ""},
       kActive + kByUpdate,
       {}},
      {"blank search", {.search = " \t\u00a0"}, kActive + kByUpdate, {}},
      {"status all", {.status = "all"}, kActive + kByUpdate, {}},
      {"status archived", {.status = " archived "}, " AND p.archived_at IS NOT NULL" + kByUpdate, {}},
      {"status notScanned",
       {.status = "notScanned"},
       kActive + " AND p.last_scan_status IS NULL" + kByUpdate,
       {}},
      {"status pending",
       {.status = "pending"},
       kActive + " AND p.last_scan_status = ?" + kByUpdate,
       texts({"pending"})},
      {"status failed",
       {.status = "failed"},
       kActive + " AND p.last_scan_status = ?" + kByUpdate,
       texts({"failed"})},
      {"status active", {.status = "active"}, kActive + kByUpdate, {}},
      {"status capitalised", {.status = "Running"}, kActive + kByUpdate, {}},
      {"status Archived", {.status = "Archived"}, kActive + kByUpdate, {}},
      {"tag all", {.tag = "all"}, kActive + kByUpdate, {}},
      {"tag blank", {.tag = "  "}, kActive + kByUpdate, {}},
      {"tag All is a tag",
       {.tag = "All"},
       " AND p.id IN (SELECT project_id FROM project_tags WHERE tag = ?)" + kActive + kByUpdate,
       texts({"All"})},
      {"health high", {.health_range = "high"}, kActive + " AND p.health_score >= 80" + kByUpdate, {}},
      {"health low",
       {.health_range = "low"},
       kActive + " AND p.health_score IS NOT NULL AND p.health_score < 50" + kByUpdate,
       {}},
      {"health notCalculated",
       {.health_range = "notCalculated"},
       kActive + " AND p.health_score IS NULL" + kByUpdate,
       {}},
      {"health all", {.health_range = "all"}, kActive + kByUpdate, {}},
      {"health High", {.health_range = "High"}, kActive + kByUpdate, {}},
      {"sort createdAt", {.sort_by = "createdAt"}, kActive + " ORDER BY p.created_at DESC", {}},
      {"sort healthScore asc",
       {.sort_by = "healthScore", .sort_direction = "asc"},
       kActive + " ORDER BY p.health_score ASC",
       {}},
      {"sort issuesCount",
       {.sort_by = "issuesCount", .sort_direction = "desc"},
       kActive + " ORDER BY p.issues_count DESC",
       {}},
      {"sort lastScannedAt", {.sort_by = "lastScannedAt"}, kActive + " ORDER BY p.last_scanned_at DESC", {}},
      // sortBy and sortDirection are compared as sent, without trimming.
      {"sort name with blank", {.sort_by = " name"}, kActive + kByUpdate, {}},
      {"sort unknown column", {.sort_by = "id; DROP TABLE projects"}, kActive + kByUpdate, {}},
      {"direction ASC", {.sort_by = "name", .sort_direction = "ASC"}, kActive + " ORDER BY p.name DESC", {}},
      {"direction asc with blank", {.sort_direction = "asc "}, kActive + kByUpdate, {}},
      {"direction asc alone", {.sort_direction = "asc"}, kActive + " ORDER BY p.updated_at ASC", {}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
  for (const ClauseCase& c : cases) {
    const ProjectListStatement statement = build_project_list_statement(c.query);
    EXPECT_EQ(statement_tail(statement), c.tail) << c.label;
    EXPECT_EQ(statement.params, c.params) << c.label;
  }
}

TEST(ProjectListStatement, SearchWildcardsGoInAsBoundValues) {
  // The text mixes LIKE wildcards, a quote and an SQL comment mark. Lower-casing changes OFF to
  // off and must leave the other characters as they are, without escaping.
  ListProjectsQuery query;
  query.search = "50%_OFF'--";
  const ProjectListStatement statement = build_project_list_statement(query);
  EXPECT_EQ(statement.params, texts({"50%_off'--", "50%_off'--", "50%_off'--"}));
  // No health range is set, so the number 50 of the band limits is not in the statement either;
  // finding "50%" would mean that the search text was pasted in.
  EXPECT_EQ(statement.sql.find("50%"), std::string::npos) << "user text must never be part of the SQL text";
}

// The check itself does not trim: "running " is unknown here, although " running " works as a
// filter because the statement builder trims first. The words "archived", "notScanned" and "all"
// are filter choices and not scan statuses, so they must be unknown too.
TEST(ProjectListStatement, KnownScanStatusesAreExactAndCaseSensitive) {
  struct StatusCase {
    const char* status;
    bool known;
  };
  const StatusCase cases[] = {
      {"pending", true},   {"running", true},   {"paused", true},      {"completed", true},
      {"cancelled", true}, {"failed", true},    {"Running", false},    {"running ", false},
      {"canceled", false}, {"archived", false}, {"notScanned", false}, {"all", false},
      {"", false},         {"active", false},
  };
  // The quotes around the status make the empty string and a trailing blank visible in the failure
  // message.
  for (const StatusCase& c : cases)
    EXPECT_EQ(is_known_scan_status(c.status), c.known) << '"' << c.status << '"';
}

// ---------------------------------------------------------------------------------------------
// The list run against a database.

struct ProjectSeed {
  // The id has no useful default, so a test has to name it; the other fields let a seed state just
  // what its test depends on. Seeds use designated initializers, so reordering these fields breaks
  // the calls below.
  std::string id;
  std::string name = "Site";
  std::string start_url = "https://site.test/";
  std::string normalized_start_url = "https://site.test/";
  // Time stamps are stored as text. They share one layout and one offset, so comparing them as
  // text gives the order in time.
  std::string created_at = "2026-01-01T00:00:00+00:00";
  std::string updated_at = "2026-01-01T00:00:00+00:00";
  // An empty optional is stored as NULL, which is what the notScanned filter looks for.
  std::optional<std::string> last_scan_status{};
  std::optional<std::string> last_scanned_at{};
  // Empty means no score yet and differs from 0: a score of 0 falls in the low band, an empty one
  // under notCalculated.
  std::optional<std::int64_t> health_score{};
  std::int64_t issues_count = 0;
  // Any value here makes the project archived; the filters test for NULL and do not look at the
  // time itself.
  std::optional<std::string> archived_at{};
  std::vector<std::string> tags{};
};

// GoogleTest creates a new fixture object for each test, so rows and dropped tables do not carry
// over from one test to the next.
class ProjectListQuery : public ::testing::Test {
 protected:
  // The pool is held in an optional because it is opened here and not in the constructor. Until
  // this has run, pool() would dereference an empty optional.
  void SetUp() override { pool_.emplace(expect_ok(storage::open_database(folder_.path()))); }

  storage::DatabasePool& pool() { return *pool_; }

  // Writes straight to the tables, so a test can set states such as an archive time or a score
  // directly. The bound values must stay in the order of the column list.
  void add(const ProjectSeed& seed) {
    expect_ok(pool().execute(
        "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at, "
        "last_scan_status, "
        "last_scanned_at, health_score, issues_count, archived_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {Value(seed.id), Value(seed.name), Value(seed.start_url), Value(seed.normalized_start_url),
         Value(seed.created_at), Value(seed.updated_at), Value(seed.last_scan_status),
         Value(seed.last_scanned_at), Value(seed.health_score), Value(seed.issues_count),
         Value(seed.archived_at)}));
    // The project row goes in first, since the tag rows refer to it by project_id.
    for (const std::string& tag : seed.tags) {
      expect_ok(pool().execute("INSERT INTO project_tags (project_id, tag, created_at) VALUES (?, ?, ?)",
                               {Value(seed.id), Value(tag), Value(seed.created_at)}));
    }
  }

  // Unwraps a result that is expected to succeed. A test for a failure has to call
  // query_project_list itself, as the last one does.
  codecs::ProjectListResult list(const ListProjectsQuery& query) {
    return expect_ok(query_project_list(pool(), query));
  }

  // Keeps the order of the result, so comparing with an expected list checks the sorting as well
  // as the selection.
  std::vector<std::string> ids(const ListProjectsQuery& query) {
    std::vector<std::string> out;
    for (const codecs::Project& project : list(query).items) out.push_back(project.id);
    return out;
  }

  // A time stamp that sorts by the given day of January 2026.
  static std::string day(int n) {
    // The zero padding keeps text order equal to day order: day(9) gives "2026-01-09T..." and
    // sorts before day(20), whereas an unpadded 9 would sort after it. Use days 1 to 31.
    return "2026-01-" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "T08:00:00+00:00";
  }

  // Members are destroyed in reverse order, so the pool goes before the folder that holds its
  // database. Keep the folder declared first.
  storage::testing::ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

using Ids = std::vector<std::string>;

TEST_F(ProjectListQuery, EmptyQueryListsActiveProjectsMostRecentlyUpdatedFirst) {
  add({.id = "old", .updated_at = day(2)});
  add({.id = "new", .updated_at = day(9)});
  add({.id = "mid", .updated_at = day(5)});
  // This has the latest update of all, so it would lead the list if the archived filter failed.
  add({.id = "gone", .updated_at = day(20), .archived_at = day(21)});
  const codecs::ProjectListResult result = list({});
  Ids listed;
  for (const codecs::Project& project : result.items) listed.push_back(project.id);
  EXPECT_EQ(listed, (Ids{"new", "mid", "old"}));
  const std::string json = codecs::serialize_project_list_result(result);
  // The total counts the three listed projects and leaves out the archived one. With no tags
  // stored, the list must still be written as an empty array.
  EXPECT_NE(json.find("],\"total\":3,\"tags\":[]}"), std::string::npos) << json;
}

TEST_F(ProjectListQuery, EachProjectCarriesItsOwnTagsAndTheTagListCoversArchivedProjects) {
  add({.id = "a", .updated_at = day(3), .tags = {"seo", "Client", "b-side"}});
  add({.id = "b", .updated_at = day(2), .tags = {"seo"}});
  add({.id = "c", .updated_at = day(1)});
  // Archived, and the sole holder of "old": it must stay out of the items while its tag still
  // appears in the tag list.
  add({.id = "z", .updated_at = day(4), .archived_at = day(5), .tags = {"old", "seo"}});
  const codecs::ProjectListResult result = list({.tag = "seo"});
  // ASSERT stops the test here on a wrong size, because the lines below index into the items.
  ASSERT_EQ(result.items.size(), 2U);
  EXPECT_EQ(result.items[0].id, "a");
  // Filtering by "seo" selects the project but does not cut its tags down to that one. Byte order
  // puts the capital C before the small b, so "Client" precedes "b-side" although it was not
  // seeded first.
  EXPECT_EQ(result.items[0].tags, (std::vector<std::string>{"Client", "b-side", "seo"}));
  EXPECT_EQ(result.items[1].id, "b");
  EXPECT_EQ(result.items[1].tags, (std::vector<std::string>{"seo"}));
  // Every tag in use, byte order, once each, whatever the filters.
  EXPECT_EQ(result.tags, (std::vector<std::string>{"Client", "b-side", "old", "seo"}));
}

// The expected ids are in result order, so a right set in the wrong order fails too.
struct FilterCase {
  const char* label;
  ListProjectsQuery query;
  Ids expected;
};

TEST_F(ProjectListQuery, StatusFilterSeparatesArchivedAndFiltersOnTheLastScan) {
  // Update days fall from one seed to the next, so the expected lists read in seeding order.
  add({.id = "never", .updated_at = day(9)});
  add({.id = "pending", .updated_at = day(8), .last_scan_status = "pending"});
  add({.id = "running", .updated_at = day(7), .last_scan_status = "running"});
  add({.id = "done", .updated_at = day(6), .last_scan_status = "completed"});
  // Has a completed scan and is archived, so it shows both sides of the rule: listed under
  // "archived" whatever its scan status, and missing under "completed".
  add({.id = "archived-done", .updated_at = day(5), .last_scan_status = "completed", .archived_at = day(5)});
  add({.id = "archived-never", .updated_at = day(4), .archived_at = day(4)});
  const Ids active = {"never", "pending", "running", "done"};
  const FilterCase cases[] = {
      {"empty", {}, active},
      {"all", {.status = "all"}, active},
      {"archived ignores the last scan", {.status = "archived"}, {"archived-done", "archived-never"}},
      {"archived trimmed", {.status = "\tarchived "}, {"archived-done", "archived-never"}},
      {"notScanned", {.status = "notScanned"}, {"never"}},
      {"pending", {.status = "pending"}, {"pending"}},
      {"completed excludes archived", {.status = "completed"}, {"done"}},
      {"running trimmed", {.status = " running"}, {"running"}},
      {"paused matches none", {.status = "paused"}, {}},
      {"active adds nothing", {.status = "active"}, active},
      {"capitalised status adds nothing", {.status = "Running"}, active},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.label;
}

// The seeds sit on both sides of each limit: 80 is high and 79 medium, 50 is medium and 49 low.
// The project without a score belongs to none of these three bands, and an unknown band such as
// "Low" filters nothing.
TEST_F(ProjectListQuery, HealthBandsAtTheirBoundaries) {
  add({.id = "s100", .updated_at = day(9), .health_score = 100});
  add({.id = "s80", .updated_at = day(8), .health_score = 80});
  add({.id = "s79", .updated_at = day(7), .health_score = 79});
  add({.id = "s50", .updated_at = day(6), .health_score = 50});
  add({.id = "s49", .updated_at = day(5), .health_score = 49});
  add({.id = "s0", .updated_at = day(4), .health_score = 0});
  add({.id = "none", .updated_at = day(3)});
  const FilterCase cases[] = {
      {"high", {.health_range = "high"}, {"s100", "s80"}},
      {"medium", {.health_range = "medium"}, {"s79", "s50"}},
      {"low", {.health_range = " low "}, {"s49", "s0"}},
      {"notCalculated", {.health_range = "notCalculated"}, {"none"}},
      {"all", {.health_range = "all"}, {"s100", "s80", "s79", "s50", "s49", "s0", "none"}},
      {"unknown band", {.health_range = "Low"}, {"s100", "s80", "s79", "s50", "s49", "s0", "none"}},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.label;
}

TEST_F(ProjectListQuery, SearchMatchesNameAndBothUrlsLiterallyInAnyCase) {
  // Shop-A, ShopXA and Shop_A differ in a single character. If the underscore acted as a wildcard,
  // "shop_a" would find all three instead of just the last.
  add({.id = "dash",
       .name = "Shop-A",
       .start_url = "https://one.test/",
       .normalized_start_url = "https://one.test/",
       .updated_at = day(9)});
  add({.id = "x",
       .name = "ShopXA",
       .start_url = "https://two.test/",
       .normalized_start_url = "https://two.test/",
       .updated_at = day(8)});
  add({.id = "typed",
       .name = "Plants",
       .start_url = "garden.example",
       .normalized_start_url = "https://garden.example/",
       .updated_at = day(7)});
  // This name and the next two are capitalised, all capitals and all small letters. Searches in
  // other cases must find them, which needs case folding beyond ASCII on both the name and the
  // search text.
  add({.id = "capital",
       .name = "Магазин обуви",
       .start_url = "https://four.test/",
       .normalized_start_url = "https://four.test/",
       .updated_at = day(6)});
  add({.id = "upper",
       .name = "КНИГИ",
       .start_url = "https://five.test/",
       .normalized_start_url = "https://five.test/",
       .updated_at = day(5)});
  add({.id = "lower",
       .name = "сад и огород",
       .start_url = "https://six.test/",
       .normalized_start_url = "https://six.test/",
       .updated_at = day(4)});
  // Its name also contains "Shop-A", so it would turn up in the "SHOP-a" case if a search lifted
  // the archived filter.
  add({.id = "archived",
       .name = "Shop-A archive",
       .start_url = "https://seven.test/",
       .normalized_start_url = "https://seven.test/",
       .updated_at = day(3),
       .archived_at = day(3)});
  add({.id = "under",
       .name = "Shop_A",
       .start_url = "https://eight.test/",
       .normalized_start_url = "https://eight.test/",
       .updated_at = day(2)});
  // Start URLs that hold their letters percent-encoded: as normalized, and as pasted from an address
  // bar (with a punycode host).
  add({.id = "greek",
       .name = "Ithaca",
       .start_url = "ithaca.example/%CE%BC%CF%8C%CE%BD%CE%BF-%CE%BC%CE%AD%CF%83%CF%89",
       .normalized_start_url = "https://ithaca.example/%CE%BC%CF%8C%CE%BD%CE%BF-%CE%BC%CE%AD%CF%83%CF%89",
       .updated_at = day(1)});
  // The day helper covers January alone and day(1) is taken, so a date in December puts this
  // project last.
  add({.id = "pasted",
       .name = "Books",
       .start_url = "https://xn--80aswg.xn--p1ai/%D0%9A%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/",
       .normalized_start_url = "https://xn--80aswg.xn--p1ai/%D0%9A%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/",
       .updated_at = "2025-12-31T08:00:00+00:00"});
  // The active projects in default order, which is what a search of blanks must return.
  const Ids everyone = {"dash", "x", "typed", "capital", "upper", "lower", "under", "greek", "pasted"};
  const FilterCase cases[] = {
      {"blanks only", {.search = "  \t "}, everyone},
      {"ASCII letters ignore case", {.search = "SHOP-a"}, {"dash"}},
      {"underscore matches itself", {.search = "shop_a"}, {"under"}},
      {"underscore alone", {.search = "_"}, {"under"}},
      {"percent matches itself", {.search = "sh%a"}, {}},
      {"start URL as typed", {.search = " garden.example "}, {"typed"}},
      {"normalized start URL only", {.search = "https://garden"}, {"typed"}},
      {"host of several", {.search = ".test/"}, {"dash", "x", "capital", "upper", "lower", "under"}},
      {"Cyrillic of a capitalised name", {.search = "магазин"}, {"capital"}},
      {"Cyrillic of a name in capitals", {.search = "книги"}, {"upper"}},
      {"Cyrillic of a name in small letters", {.search = "САД"}, {"lower"}},
      {"Cyrillic as typed", {.search = "обуви"}, {"capital"}},
      {"Cyrillic in mixed case", {.search = "мАГАЗИН"}, {"capital"}},
      {"Greek letters of a start URL", {.search = "μόνο-μέσω"}, {"greek"}},
      {"Cyrillic letters of a start URL in another case", {.search = "каталог"}, {"pasted"}},
      {"Cyrillic letters of a start URL as typed", {.search = "/Каталог/"}, {"pasted"}},
      // The punycode host is drawn in its letters, and found by them.
      {"Cyrillic host in Unicode letters", {.search = "САЙТ.рф"}, {"pasted"}},
      {"the same host as stored", {.search = "xn--80aswg"}, {"pasted"}},
      {"nothing", {.search = "zzz"}, {}},
      {"archived ones only under archived", {.status = "archived", .search = "shop"}, {"archived"}},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.label;
}

// Tags are compared whole and with case, unlike the search: "SEO" and "se" find nothing where
// "seo" finds two projects. Only the blanks around the requested tag are ignored.
TEST_F(ProjectListQuery, TagFilterIsExactAfterTrimming) {
  add({.id = "a", .updated_at = day(9), .tags = {"seo", "Client"}});
  add({.id = "b", .updated_at = day(8), .tags = {"seo"}});
  add({.id = "c", .updated_at = day(7)});
  // The tag filter does not lift the archived filter, so "old" finds this project only together
  // with the archived status.
  add({.id = "z", .updated_at = day(6), .archived_at = day(6), .tags = {"old"}});
  const FilterCase cases[] = {
      {"all", {.tag = "all"}, {"a", "b", "c"}},
      {"blank", {.tag = " \t"}, {"a", "b", "c"}},
      {"one tag", {.tag = "seo"}, {"a", "b"}},
      {"trimmed", {.tag = "  seo "}, {"a", "b"}},
      {"case differs", {.tag = "SEO"}, {}},
      {"case differs the other way", {.tag = "client"}, {}},
      {"exact case", {.tag = "Client"}, {"a"}},
      {"archived project's tag", {.tag = "old"}, {}},
      {"archived project's tag under archived", {.status = "archived", .tag = "old"}, {"z"}},
      {"no prefix match", {.tag = "se"}, {}},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.label;
}

TEST_F(ProjectListQuery, SortColumnsAndDirection) {
  // The three seeds rank differently by column. By creation the ascending order is b, c, a, by
  // health score it is c, b, a, and by last scan a, c, b, so sorting by a wrong column among these
  // is noticed.
  add({.id = "b",
       .name = "Beta",
       .created_at = day(1),
       .updated_at = day(5),
       .last_scanned_at = day(3),
       .health_score = 40,
       .issues_count = 7});
  // Never scanned, so last_scanned_at is NULL. NULL sorts below any value: first when ascending,
  // last when descending.
  add({.id = "a",
       .name = "Alpha",
       .created_at = day(3),
       .updated_at = day(4),
       .health_score = 90,
       .issues_count = 2});
  // Has no health score, which tests the same NULL placement for that column.
  add({.id = "c",
       .name = "Gamma",
       .created_at = day(2),
       .updated_at = day(6),
       .last_scanned_at = day(2),
       .issues_count = 12});
  const FilterCase cases[] = {
      {"default", {}, {"c", "b", "a"}},
      {"updated asc", {.sort_direction = "asc"}, {"a", "b", "c"}},
      {"name asc", {.sort_by = "name", .sort_direction = "asc"}, {"a", "b", "c"}},
      {"name desc", {.sort_by = "name"}, {"c", "b", "a"}},
      {"ASC sorts descending", {.sort_by = "name", .sort_direction = "ASC"}, {"c", "b", "a"}},
      {"createdAt asc", {.sort_by = "createdAt", .sort_direction = "asc"}, {"b", "c", "a"}},
      {"healthScore desc puts null last", {.sort_by = "healthScore"}, {"a", "b", "c"}},
      {"healthScore asc puts null first",
       {.sort_by = "healthScore", .sort_direction = "asc"},
       {"c", "b", "a"}},
      {"issuesCount desc", {.sort_by = "issuesCount"}, {"c", "b", "a"}},
      {"lastScannedAt asc puts never scanned first",
       {.sort_by = "lastScannedAt", .sort_direction = "asc"},
       {"a", "c", "b"}},
      {"lastScannedAt desc puts never scanned last", {.sort_by = "lastScannedAt"}, {"b", "c", "a"}},
      {"unknown key sorts by update", {.sort_by = "domain", .sort_direction = "asc"}, {"a", "b", "c"}},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.label;
}

TEST_F(ProjectListQuery, RowsCarryTheirLastScan) {
  // The normalized URL keeps its default host, site.test, so the expected domain must come from
  // start_url, with the host in small letters and the port dropped.
  add({.id = "p", .name = "Joined", .start_url = "https://Example.test:8443/x", .updated_at = day(2)});
  // The scan has to exist before the updates below: an UPDATE that matches no row still succeeds
  // and would leave the counts unset.
  storage::testing::insert_scan(pool(), "s1", "p", "running");
  expect_ok(pool().execute("UPDATE scans SET total_discovered = 12, total_crawled = 5 WHERE id = 's1'"));
  // Sets both the link and the status on the project, because the status filter reads
  // p.last_scan_status from the project row and not from the scan.
  expect_ok(
      pool().execute("UPDATE projects SET last_scan_id = 's1', last_scan_status = 'running' WHERE id = 'p'"));
  // One resource has a status code and the other has NULL, so the total is 2 while the checked
  // count is 1.
  expect_ok(
      pool().execute("INSERT INTO resource_inventory (id, scan_id, resource_url, normalized_resource_url, "
                     "resource_type, status_code, "
                     "created_at, updated_at) VALUES ('r1', 's1', 'https://example.test/a.css', "
                     "'https://example.test/a.css', 'css', "
                     "200, 'x', 'x'), ('r2', 's1', 'https://example.test/b.js', 'https://example.test/b.js', "
                     "'js', NULL, 'x', 'x')"));
  const codecs::ProjectListResult result = list({.status = "running"});
  ASSERT_EQ(result.items.size(), 1U);
  const codecs::Project& project = result.items[0];
  EXPECT_EQ(project.domain, "example.test");
  EXPECT_EQ(project.last_scan_phase, "crawling");
  EXPECT_EQ(project.last_scan_total_discovered, 12);
  EXPECT_EQ(project.last_scan_total_crawled, 5);
  EXPECT_EQ(project.last_scan_resource_total, 2);
  EXPECT_EQ(project.last_scan_resource_checked, 1);
}

TEST_F(ProjectListQuery, DatabaseErrorEndsTheListWithItsText) {
  add({.id = "a", .tags = {"seo"}});
  expect_ok(pool().execute_script("DROP TABLE project_tags"));
  // The empty query adds no tag clause, so the failure comes from reading the tags that the list
  // returns and not from a filter. It must end the whole call rather than give projects without
  // tags.
  auto result = query_project_list(pool(), {});
  // ASSERT keeps error() from being read when the call has unexpectedly succeeded.
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("project_tags"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace veldcrawl::commands::projects
