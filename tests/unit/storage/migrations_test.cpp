#include "storage/migrations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/schema.hpp"
#include "storage/search_index.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::expect_ok;
using testing::open_test_pool;
using testing::ScratchFolder;
using testing::table_columns;

// One column as PRAGMA table_info describes it.
struct ColumnInfo {
  std::string name;
  std::string type;
  bool not_null = false;
  // The default as SQL source text, the way table_info reports it: a text default keeps its
  // quotes, as in 'queued'. That is why create_first_version_table can paste it back after
  // DEFAULT. No value means that the column declares no default.
  std::optional<std::string> default_value;
  // Zero for a column outside the primary key, otherwise its place in the key counted from 1.
  std::int64_t pk = 0;
  // Equality covers the five fields but not the column's position in the table, so tests that care
  // about order compare lists of names as well.
  bool operator==(const ColumnInfo&) const = default;
};

// GoogleTest prints values through this operator when a comparison fails, so a mismatch reads like
// a column declaration and not like a dump of bytes.
std::ostream& operator<<(std::ostream& out, const ColumnInfo& c) {
  return out << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "")
             << (c.default_value ? " DEFAULT " + *c.default_value : "") << (c.pk ? " pk" : "");
}

std::vector<ColumnInfo> column_infos(Executor& db, std::string_view table) {
  std::vector<ColumnInfo> columns;
  for (const Row& row : expect_ok(db.fetch_all("PRAGMA table_info(" + std::string(table) + ")"))) {
    columns.push_back({expect_ok(row.text("name")), expect_ok(row.text("type")),
                       expect_ok(row.i64("notnull")) == 1, expect_ok(row.opt_text("dflt_value")),
                       expect_ok(row.i64("pk"))});
  }
  return columns;
}

std::map<std::string, ColumnInfo> columns_by_name(Executor& db, std::string_view table) {
  std::map<std::string, ColumnInfo> by_name;
  // Passing c.name beside std::move(c) works because the move is only a cast: the pair builds its
  // key first, copying the name, and then moves the whole column into the value. Sorting by name
  // drops the table order, which lets an upgraded table, with its added columns at the end, be
  // compared with a new one.
  for (ColumnInfo& c : column_infos(db, table)) by_name.emplace(c.name, std::move(c));
  return by_name;
}

std::vector<std::string> master_snapshot(Executor& db) {
  std::vector<std::string> entries;
  for (const Row& row :
       expect_ok(db.fetch_all("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"))) {
    entries.push_back(expect_ok(row.text("type")) + "|" + expect_ok(row.text("name")) + "|" +
                      expect_ok(row.text("tbl_name")) + "|" +
                      expect_ok(row.opt_text("sql")).value_or("<none>"));
  }
  return entries;
}

// SQLite raises this number whenever the schema changes, while a CREATE ... IF NOT EXISTS that
// finds its object leaves it alone. An equal number before and after therefore shows that no
// schema statement took effect, even one that would leave the same text behind.
std::int64_t schema_version(Executor& db) {
  return expect_ok(expect_ok(db.fetch_one("PRAGMA schema_version")).i64("schema_version"));
}

// Gives no value in two cases: nothing has this name, or the object exists with a NULL sql, as an
// automatic index does. Tests that compare a before and an after should first make sure that the
// before holds text.
std::optional<std::string> stored_sql(Executor& db, std::string_view name) {
  std::optional<Row> row =
      expect_ok(db.fetch_optional("SELECT sql FROM sqlite_master WHERE name = ?", {Value(name)}));
  if (!row) return std::nullopt;
  return expect_ok(row->opt_text("sql"));
}

// Leaves out the automatic indexes, whose names start with sqlite_, so the counts and comparisons
// cover only indexes that a statement created.
std::set<std::string> index_names(Executor& db) {
  std::set<std::string> names;
  for (const Row& row : expect_ok(db.fetch_all(
           "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"))) {
    names.insert(expect_ok(row.text("name")));
  }
  return names;
}

// "table(a, b)" for an index, or "<missing>".
std::string index_shape(Executor& db, const std::string& index) {
  std::optional<Row> owner = expect_ok(db.fetch_optional(
      "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?", {Value(index)}));
  if (!owner) return "<missing>";
  std::string shape = expect_ok(owner->text("tbl_name")) + "(";
  bool first = true;
  // index_info lists the key columns in index order, which is the order that decides what lookups
  // the index can serve. It does not report sort direction or a partial index's WHERE clause, so
  // two indexes that differ only there give the same shape.
  for (const Row& row : expect_ok(db.fetch_all("PRAGMA index_info(" + index + ")"))) {
    if (!first) shape += ", ";
    first = false;
    shape += expect_ok(row.text("name"));
  }
  return shape + ")";
}

// Takes the word after the fixed prefix: "CREATE INDEX IF NOT EXISTS idx_a ON t(x)" gives "idx_a".
// A statement that starts in any other way, CREATE UNIQUE INDEX included, gives an empty string,
// and callers use that to tell index statements from table and trigger statements.
std::string index_name_of(std::string_view statement) {
  constexpr std::string_view kPrefix = "CREATE INDEX IF NOT EXISTS ";
  if (!statement.starts_with(kPrefix)) return {};
  std::string_view rest = statement.substr(kPrefix.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

// An index's name, or "<table NAME>" and "<trigger NAME>" for the kept figures' tables and triggers.
std::string statement_name_of(std::string_view statement) {
  for (const std::string_view kind : {"TABLE", "TRIGGER"}) {
    const std::string prefix = "CREATE " + std::string(kind) + " IF NOT EXISTS ";
    // The prefix must match exactly, with one space between words. A statement that is neither a
    // table nor a trigger falls through both rounds to index_name_of, which answers with an empty
    // string for text it does not know either.
    if (!statement.starts_with(prefix)) continue;
    std::string_view rest = statement.substr(prefix.size());
    std::string lower(kind);
    // This arithmetic is right only for the letters A to Z, which is all that the two kinds
    // contain: 'T' - 'A' + 'a' is 't', so "TABLE" becomes "table".
    for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
    return "<" + lower + " " + std::string(rest.substr(0, rest.find(' '))) + ">";
  }
  return index_name_of(statement);
}

// Collects the steps that add one column each, in list order. The result points into the list
// behind migration_steps() and is used after this function returns, so that list must stay in
// place. Columns that a rebuild_table step adds are not among them; create_first_version_table
// looks for those separately.
std::vector<const MigrationStep*> column_steps() {
  std::vector<const MigrationStep*> steps;
  for (const MigrationStep& step : migration_steps()) {
    if (step.kind == MigrationStep::Kind::ensure_column) steps.push_back(&step);
  }
  return steps;
}

// Performs the two calls of an open in their required order on an empty folder. The legacy tests
// compare upgraded databases with this one, so a column or index that only one of the two routes
// creates makes them fail.
DatabasePool fully_opened(const ScratchFolder& folder) {
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(create_base_schema(pool));
  expect_ok(migrate_schema(pool));
  return pool;
}

// The 16 columns that the first version of urls had; the migration never adds them.
constexpr std::string_view kLegacyUrls =
    "CREATE TABLE urls (id TEXT PRIMARY KEY, scan_id TEXT NOT NULL, url TEXT NOT NULL, normalized_url TEXT "
    "NOT "
    "NULL, status_code INTEGER, content_type TEXT, meta_description TEXT, h1 TEXT, h1_count INTEGER NOT NULL "
    "DEFAULT 0, canonical TEXT, meta_robots TEXT, depth INTEGER NOT NULL DEFAULT 0, response_time_ms "
    "INTEGER, "
    "error TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE(scan_id, normalized_url))";

// The 101 page columns the migration adds, in the order it adds them.
const std::vector<std::string> kAddedUrlColumns = {
    "title",
    "indexable",
    "url_depth",
    "x_robots_tag",
    "last_modified",
    "content_length",
    "content_encoding",
    "server",
    "cache_control",
    "strict_transport_security",
    "content_security_policy",
    "x_content_type_options",
    "referrer_policy",
    "inlinks_count",
    "outlinks_count",
    "internal_outlinks_count",
    "external_outlinks_count",
    "title_count",
    "title_length",
    "meta_description_count",
    "meta_description_length",
    "h1_second",
    "h1_length",
    "h2_first",
    "h2_second",
    "h2_third",
    "h2_first_length",
    "h2_second_length",
    "h2_third_length",
    "title_key",
    "meta_description_key",
    "h1_key",
    "word_count",
    "text_length",
    "html_length",
    "text_to_code_ratio",
    "content_hash",
    "text_hash",
    "h2_count",
    "h3_count",
    "h4_count",
    "h5_count",
    "h6_count",
    "og_title",
    "og_description",
    "og_image",
    "og_type",
    "og_url",
    "og_site_name",
    "twitter_title",
    "twitter_description",
    "twitter_image",
    "twitter_card",
    "jsonld_count",
    "jsonld_types",
    "jsonld_parse_errors",
    "jsonld_empty_blocks",
    "microdata_count",
    "microdata_types",
    "rdfa_count",
    "rdfa_types",
    "html_lang",
    "viewport_content",
    "viewport_valid",
    "form_missing_label_count",
    "empty_button_count",
    "empty_link_count",
    "resource_total_size",
    "css_resource_count",
    "css_total_size",
    "js_resource_count",
    "js_total_size",
    "image_resource_count",
    "image_total_size",
    "amp_url",
    "redirect_final_url",
    "redirect_chain_length",
    "redirect_loop",
    "found_in_sitemap",
    "sitemap_source",
    "robots_noindex",
    "robots_nofollow",
    "canonical_is_self",
    "canonical_is_missing",
    "canonical_is_different",
    "indexability_status",
    "render_required",
    "render_reason",
    "render_status",
    "render_error",
    "render_time_ms",
    "rendered_at",
    "rendered_title",
    "rendered_meta_description",
    "rendered_h1",
    "rendered_canonical",
    "rendered_word_count",
    "rendered_link_count",
    "rendered_dom_changed",
    "js_error_count",
    "js_error_summary",
    "dropped_links_count",
    "dropped_internal_links_count",
    "dropped_external_links_count",
    "parse_skip_reason",
};

// ---------------------------------------------------------------------------------------------------
// The step list

TEST(MigrationSteps, CheckTheListedColumnsOfEachTable) {
  std::map<std::string, int> per_table;
  std::set<std::pair<std::string, std::string>> seen;
  for (const MigrationStep* step : column_steps()) {
    // The first use of a table's key creates its counter at 0, so a table that gains its first
    // column step shows up here as an unexpected entry instead of being passed over.
    ++per_table[std::string(step->table)];
    EXPECT_TRUE(seen.emplace(step->table, step->column).second)
        << step->table << "." << step->column << " twice";
  }
  const std::map<std::string, int> expected = {
      {"urls", 105},         {"scans", 34},         {"crawl_settings", 28}, {"links", 6},
      {"crawl_frontier", 5}, {"issues", 5},         {"images", 2},          {"projects", 1},
      {"resources", 1},      {"hreflang_links", 1}, {"url_dom_items", 1},
  };
  EXPECT_EQ(per_table, expected);
  // The set holds one entry for each table and column pair, and the counts above add up to the
  // same figure: 105 + 34 + 28 + 6 + 5 + 5 + 2 + 1 + 1 + 1 + 1 = 189. A new column step has to
  // change both its table's count and this total.
  EXPECT_EQ(seen.size(), 189u);

  std::vector<std::string> urls;
  for (const MigrationStep* step : column_steps()) {
    if (step->table == "urls") urls.emplace_back(step->column);
  }
  // Order matters here, not just membership: ALTER TABLE appends, so the order of the steps
  // becomes the order of the columns in an upgraded file.
  // OldPagesTableGainsTheColumnsAtItsEndWithDefaults reuses the list for exactly that check.
  EXPECT_EQ(urls, kAddedUrlColumns);
}

// Pins the order of the step list, which is the order of execution. An index can only be created
// once its table and columns exist, so moving a statement ahead of the column step it depends on
// would break the upgrade of an older file, even though a new file, which has the columns from the
// start, would still pass.
TEST(MigrationSteps, StatementsRunRightAfterTheColumnsTheyNeed) {
  std::span<const MigrationStep> steps = migration_steps();
  // The position of the last check of a column, and of each statement.
  auto position_of_column = [&](std::string_view table, std::string_view column) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].kind == MigrationStep::Kind::ensure_column && steps[i].table == table &&
          steps[i].column == column)
        return i;
    }
    // This is one past the last valid position, so a column that is not in the list makes the
    // position checks below fail instead of matching some step by accident.
    return steps.size();
  };
  std::vector<std::string> statements;
  std::vector<std::size_t> positions;
  // Fills two lists in step: statements[k] is the label of the statement at steps[positions[k]].
  // The checks further down use the first three positions and the last one.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].kind != MigrationStep::Kind::statement) continue;
    positions.push_back(i);
    // The DOM items table is recognised by its whole text and gets a label of its own, which is
    // why it reads "<url_dom_items table>" in the expected list and not "<table url_dom_items>".
    statements.push_back(steps[i].definition == kCreateUrlDomItemsTable ? std::string("<url_dom_items table>")
                                                                        : statement_name_of(steps[i].definition));
  }
  const std::vector<std::string> expected = {
      "idx_scans_project_kind_created_at",
      "<url_dom_items table>",
      "idx_url_dom_items_source_order",
      "idx_crawl_frontier_scan_state",
      "idx_crawl_frontier_scan_depth",
      "idx_crawl_frontier_claim",
      "idx_urls_scan_render",
      "idx_urls_scan_render_status",
      "idx_urls_scan_url_depth",
      "idx_urls_scan_inlinks",
      "idx_urls_scan_outlinks",
      "idx_urls_scan_internal_outlinks",
      "idx_urls_scan_external_outlinks",
      "idx_urls_scan_indexable",
      "idx_urls_scan_indexability_status",
      "idx_urls_scan_sitemap",
      "idx_urls_scan_resource_total",
      "idx_issues_scan_url",
      "idx_images_scan_src",
      "idx_resources_scan_normalized_source",
      "idx_issues_scan_status",
      "idx_issues_scan_type_severity_title",
      "idx_urls_scan_updated_at",
      "idx_urls_scan_list_order",
      "idx_urls_scan_list_address",
      "idx_issues_scan_type_id",
      "<table link_graph_page_figures>",
      "<table link_graph_summary_figures>",
      "idx_issues_scan_list_rank",
      "idx_issues_scan_status_list_rank",
      "<trigger issues_list_rank_stale>",
      "<trigger urls_list_rank_stale>",
      "<table scan_figures>",
      "idx_scan_figures_other_scan",
      "<trigger urls_insert_drops_figures>",
      "<trigger urls_update_drops_figures>",
      "<trigger urls_delete_drops_figures>",
      "<trigger issues_insert_drops_figures>",
      "<trigger issues_update_drops_figures>",
      "<table scan_issue_rewrites>",
      "<trigger issues_rewrite_counted>",
      "<trigger issues_texts_rewrite_counted>",
      "<trigger issues_delete_counted>",
      "<trigger issues_delete_drops_figures>",
      "<table scan_page_rewrites>",
      "<trigger urls_address_rewrite_counted>",
      "idx_urls_scan_parse_skip",
  };
  // An ASSERT, because the lines below index into positions, which has the same length. Continuing
  // after a mismatch could read past its end or compare the wrong steps.
  ASSERT_EQ(statements, expected);
  // The scan-kind index comes right after the scan-kind column is ensured (with source_scan_id
  // between them) and before sitemap_discovered_at; the DOM items table statement comes right
  // before its source_line column; the other indexes come last.
  EXPECT_EQ(positions[0], position_of_column("scans", "source_scan_id") + 1);
  // The index names scan_kind as its second column, and SQLite refuses an index on a column that
  // the table lacks.
  EXPECT_GT(positions[0], position_of_column("scans", "scan_kind"));
  EXPECT_EQ(positions[0] + 1, position_of_column("scans", "sitemap_discovered_at"));
  EXPECT_EQ(positions[1] + 1, position_of_column("url_dom_items", "source_line"));
  // After the last statement and the issues' target column: the scans' analysis columns with the
  // reading of the scans analysed before them (once, as one rebuild step), then the policies'
  // rebuild, and last the rewrite of the kept addresses, which needs the rebuilt table's target.
  ASSERT_EQ(steps.size(), positions.back() + 5);
  const MigrationStep& analysis_record = steps[steps.size() - 3];
  ASSERT_EQ(analysis_record.kind, MigrationStep::Kind::rebuild_table);
  EXPECT_EQ(analysis_record.table, "scans");
  EXPECT_EQ(analysis_record.column, "analysed_at");
  const MigrationStep& rebuilt = steps[steps.size() - 2];
  ASSERT_EQ(rebuilt.kind, MigrationStep::Kind::rebuild_table);
  EXPECT_EQ(rebuilt.table, "issue_triage_policies");
  ASSERT_EQ(steps.back().kind, MigrationStep::Kind::rewrite_rows);
  // A rewrite step carries a function instead of SQL text, so the check compares the function's
  // address.
  EXPECT_EQ(steps.back().rewrite, &uppercase_kept_url_escapes);
  EXPECT_EQ(positions[2], position_of_column("url_dom_items", "source_line") + 1);
}

// Guards against the two places that define a column drifting apart. The base schema gives a new
// file its columns and the step's definition gives them to an older file; if the type, NOT NULL or
// default differed, the two kinds of file would behave differently from then on. Each definition
// is tried on a one-column table of its own.
TEST(MigrationSteps, EveryAddedColumnGetsItsBaseSchemaDefinition) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(create_base_schema(pool));
  std::map<std::string, std::map<std::string, ColumnInfo>> base;
  int probe = 0;
  for (const MigrationStep* step : column_steps()) {
    SCOPED_TRACE(std::string(step->table) + "." + std::string(step->column));
    const std::string table(step->table);
    // The base tables are read once for each table and kept, since many steps share a table, urls
    // above all.
    if (!base.contains(table)) base.emplace(table, columns_by_name(pool, table));
    auto found = base[table].find(std::string(step->column));
    ASSERT_NE(found, base[table].end()) << "not a column of the base schema";
    // Add the column, with the step's definition, to a scratch table and compare what SQLite made of it.
    const std::string scratch = "probe_" + std::to_string(probe++);
    expect_ok(pool.execute_script("CREATE TABLE " + scratch + " (x INTEGER)"));
    // The row matters: SQLite accepts a NOT NULL column without a usable default on an empty table
    // but refuses it once there are rows, as they would hold NULL. With a row present, such a
    // definition fails here just as it would on a user's file.
    expect_ok(pool.execute_script("INSERT INTO " + scratch + " VALUES (1)"));
    expect_ok(ensure_column(pool, scratch, step->column, step->definition));
    std::vector<ColumnInfo> added = column_infos(pool, scratch);
    ASSERT_EQ(added.size(), 2u);
    // Index 0 is the column x that the table was created with, and index 1 is the one just added.
    // The comparison covers name, type, NOT NULL, default text and key position.
    EXPECT_EQ(added[1], found->second);
    expect_ok(pool.execute_script("DROP TABLE " + scratch));
  }
}

// ---------------------------------------------------------------------------------------------------
// ensure_column

TEST(MigrationEnsureColumn, AddsAMissingColumnAtTheEndWithItsDefaultOnExistingRows) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script("CREATE TABLE t (id TEXT PRIMARY KEY); INSERT INTO t VALUES ('a');"));
  expect_ok(ensure_column(pool, "t", "state", "TEXT NOT NULL DEFAULT 'queued'"));
  // A second column with a numeric default shows that text and number defaults both reach the row
  // inserted earlier, and that columns line up in the order of the calls.
  expect_ok(ensure_column(pool, "t", "retries", "INTEGER NOT NULL DEFAULT 500"));
  EXPECT_EQ(table_columns(pool, "t"), (std::vector<std::string>{"id", "state", "retries"}));
  Row row = expect_ok(pool.fetch_one("SELECT state, retries FROM t"));
  EXPECT_EQ(expect_ok(row.text("state")), "queued");
  EXPECT_EQ(expect_ok(row.i64("retries")), 500);
}

TEST(MigrationEnsureColumn, LeavesAnExistingColumnAlone) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script("CREATE TABLE t (id TEXT PRIMARY KEY, state TEXT)"));
  // Read after the table is created, so only the call under test can change it. The stored
  // statement is checked as well, since an ALTER would have rewritten that text.
  const std::int64_t version = schema_version(pool);
  // A different definition does not matter: only the name is compared.
  expect_ok(ensure_column(pool, "t", "state", "INTEGER NOT NULL DEFAULT 0"));
  EXPECT_EQ(schema_version(pool), version);
  EXPECT_EQ(stored_sql(pool, "t"), "CREATE TABLE t (id TEXT PRIMARY KEY, state TEXT)");
}

// Two rules of comparison meet here. ensure_column finds no "title" among "id" and "Title", so it
// goes on to the ALTER; SQLite treats column names as equal whatever their case and refuses it.
// The caller gets the error and the table keeps its two columns.
// AColumnUnderAnotherLetterCaseFailsTheMigrationAndStopsIt shows what the same clash does to a
// whole migration.
TEST(MigrationEnsureColumn, ComparesNamesExactlySoAnotherLetterCaseFailsTheAlter) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script("CREATE TABLE t (id TEXT PRIMARY KEY, Title TEXT)"));
  Result<void> done = ensure_column(pool, "t", "title", "TEXT");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "error returned from database: duplicate column name: title");
  EXPECT_EQ(table_columns(pool, "t"), (std::vector<std::string>{"id", "Title"}));
}

TEST(MigrationEnsureColumn, PassesTheDatabaseErrorsOn) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  // PRAGMA table_info of a missing table gives no rows, so the ALTER reports the missing table.
  Result<void> missing = ensure_column(pool, "nowhere", "a", "TEXT");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "error returned from database: no such table: nowhere");
  // SQLite refuses a NOT NULL column without a default on a table that holds rows.
  expect_ok(pool.execute_script("CREATE TABLE t (id TEXT); INSERT INTO t VALUES ('a');"));
  Result<void> no_default = ensure_column(pool, "t", "b", "TEXT NOT NULL");
  ASSERT_FALSE(no_default.ok());
  EXPECT_EQ(no_default.error(),
            "error returned from database: Cannot add a NOT NULL column with default value NULL");
  // The refused ALTER left nothing behind: the table still has its single column.
  EXPECT_EQ(table_columns(pool, "t"), std::vector<std::string>{"id"});
}

// ---------------------------------------------------------------------------------------------------
// migrate_schema on new and migrated files

TEST(MigrationRun, OnANewFileAltersNothingAndCreatesTheIndexes) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(create_base_schema(pool));
  // Taken between the two calls, so that it records the tables exactly as create_base_schema wrote
  // them, before any step has run.
  std::map<std::string, std::optional<std::string>> tables_before;
  for (const Row& row :
       expect_ok(pool.fetch_all("SELECT name, sql FROM sqlite_master WHERE type = 'table'"))) {
    tables_before.emplace(expect_ok(row.text("name")), expect_ok(row.opt_text("sql")));
  }
  const std::set<std::string> base_indexes = index_names(pool);
  // Asserted first because the total below builds on it: if the base schema gains an index, this
  // line names the cause before the sums go wrong.
  ASSERT_EQ(base_indexes.size(), 46u);

  expect_ok(migrate_schema(pool));
  // An ALTER TABLE would have rewritten the stored table statement.
  for (const auto& [table, sql] : tables_before) EXPECT_EQ(stored_sql(pool, table), sql) << table;

  // Builds the expected set from three sources: the base schema's indexes, the index statements
  // among the steps and the lookup indexes. Table and trigger statements give an empty name and
  // are skipped, so they cannot put an empty entry into the set.
  std::set<std::string> expected = base_indexes;
  for (const MigrationStep& step : migration_steps()) {
    if (step.kind == MigrationStep::Kind::statement && step.definition != kCreateUrlDomItemsTable &&
        !index_name_of(step.definition).empty())
      expected.insert(index_name_of(step.definition));
  }
  for (std::string_view index : lookup_indexes()) expected.insert(index_name_of(index));
  // 46 + 29 + 16 = 91. Because a set drops repeats, reaching the full sum also proves that no
  // index name occurs in two of the sources or twice in one.
  EXPECT_EQ(expected.size(), 46u + 29u + 16u);
  EXPECT_EQ(index_names(pool), expected);
  // The one table the steps add to a new file, with its ten columns.
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM pragma_table_info('link_graph_page_figures')"))
                          .i64("n")),
            10);
}

// Names alone prove little, because CREATE INDEX IF NOT EXISTS compares nothing else, so this test
// looks at the table and the columns in order. The order counts: urls(scan_id, render_required)
// can serve a lookup by scan_id, or by both columns, but not an efficient one by render_required
// alone. An index that was not created reads as "<missing>" and fails in the same comparison.
TEST(MigrationRun, TheAddedIndexesCoverTheirColumns) {
  ScratchFolder folder;
  DatabasePool pool = fully_opened(folder);
  const std::map<std::string, std::string> expected = {
      {"idx_scans_project_kind_created_at", "scans(project_id, scan_kind, created_at)"},
      {"idx_url_dom_items_source_order", "url_dom_items(scan_id, source_url_id, dom_order)"},
      {"idx_crawl_frontier_scan_state", "crawl_frontier(scan_id, state)"},
      {"idx_crawl_frontier_scan_depth", "crawl_frontier(scan_id, depth)"},
      {"idx_crawl_frontier_claim", "crawl_frontier(scan_id, state, depth, created_at)"},
      {"idx_urls_scan_render", "urls(scan_id, render_required)"},
      {"idx_urls_scan_render_status", "urls(scan_id, render_status)"},
      {"idx_urls_scan_url_depth", "urls(scan_id, url_depth)"},
      {"idx_urls_scan_inlinks", "urls(scan_id, inlinks_count)"},
      {"idx_urls_scan_outlinks", "urls(scan_id, outlinks_count)"},
      {"idx_urls_scan_internal_outlinks", "urls(scan_id, internal_outlinks_count)"},
      {"idx_urls_scan_external_outlinks", "urls(scan_id, external_outlinks_count)"},
      {"idx_urls_scan_indexable", "urls(scan_id, indexable)"},
      {"idx_urls_scan_indexability_status", "urls(scan_id, indexability_status)"},
      {"idx_urls_scan_sitemap", "urls(scan_id, found_in_sitemap)"},
      {"idx_urls_scan_resource_total", "urls(scan_id, resource_total_size)"},
      {"idx_issues_scan_url", "issues(scan_id, url_id)"},
      {"idx_images_scan_src", "images(scan_id, src)"},
      {"idx_resources_scan_normalized_source", "resources(scan_id, normalized_resource_url, source_url_id)"},
      {"idx_issues_scan_status", "issues(scan_id, issue_status)"},
      {"idx_issues_scan_type_severity_title", "issues(scan_id, issue_type, severity, title, url_id)"},
      {"idx_urls_scan_updated_at", "urls(scan_id, updated_at)"},
      {"idx_urls_scan_list_order", "urls(scan_id, created_at, id, content_type, normalized_url, url)"},
      {"idx_urls_scan_list_address", "urls(scan_id, normalized_url, id, content_type, url)"},
      {"idx_issues_scan_type_id", "issues(scan_id, issue_type, id)"},
      // Lookup indexes.
      {"idx_links_source_url", "links(source_url_id)"},
      {"idx_images_source_url", "images(source_url_id)"},
      {"idx_hreflang_links_source_url", "hreflang_links(source_url_id)"},
      {"idx_url_dom_items_source_url", "url_dom_items(source_url_id)"},
      {"idx_resources_source_url", "resources(source_url_id)"},
      {"idx_redirect_chains_source_url", "redirect_chains(source_url_id)"},
      {"idx_issues_url_id", "issues(url_id)"},
      {"idx_link_graph_nodes_url", "link_graph_nodes(url_id)"},
      {"idx_url_structure_urls_url", "url_structure_urls(url_id)"},
      {"idx_resource_inventory_first_seen", "resource_inventory(first_seen_source_url_id)"},
      {"idx_selected_recrawl_task_urls_task", "selected_url_recrawl_task_urls(task_id)"},
      {"idx_urls_scan_title_key", "urls(scan_id, title_key)"},
      {"idx_urls_scan_meta_description_key", "urls(scan_id, meta_description_key)"},
      {"idx_urls_scan_h1_key", "urls(scan_id, h1_key)"},
      {"idx_urls_scan_text_hash", "urls(scan_id, text_hash)"},
  };
  for (const auto& [index, shape] : expected) EXPECT_EQ(index_shape(pool, index), shape) << index;
}

TEST(MigrationRun, CascadeLookupsOfADeletedPageUseAnIndex) {
  // Every child key that a delete of a page row looks up must be served by an index; otherwise
  // each deleted page scans the whole child table.
  ScratchFolder folder;
  DatabasePool pool = fully_opened(folder);
  const std::pair<const char*, const char*> lookups[] = {
      {"links", "source_url_id"},
      {"images", "source_url_id"},
      {"hreflang_links", "source_url_id"},
      {"url_dom_items", "source_url_id"},
      {"resources", "source_url_id"},
      {"redirect_chains", "source_url_id"},
      {"issues", "url_id"},
      {"link_graph_nodes", "url_id"},
      {"url_structure_urls", "url_id"},
      {"resource_inventory", "first_seen_source_url_id"},
      {"selected_url_recrawl_task_urls", "task_id"},
  };
  // EXPLAIN QUERY PLAN describes how the statement would run without running it, so empty tables
  // are enough. The key is compared with a constant, which is the kind of lookup a cascading
  // delete makes for each parent row.
  for (const auto& [table, column] : lookups) {
    std::string plan;
    for (const Row& row : expect_ok(pool.fetch_all(std::string("EXPLAIN QUERY PLAN SELECT 1 FROM ") + table +
                                                   " WHERE " + column + " = 'x'"))) {
      plan += expect_ok(row.text("detail")) + "; ";
    }
    EXPECT_NE(plan.find("USING"), std::string::npos) << table << "." << column << ": " << plan;
    // Both checks are needed. A lookup by key reads like "SEARCH links USING INDEX ...", but
    // walking a whole index also says USING, as in "SCAN links USING COVERING INDEX ...", and
    // would pass the first check while still visiting all rows.
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << table << "." << column << ": " << plan;
  }
}

// An open must be repeatable at no cost: the version number shows that the two schema calls
// changed nothing, and the snapshot shows that the schema is the same after the search index call
// as well. The number is read before create_url_search_index runs again, so that call is held to
// the snapshot only.
TEST(MigrationRun, ASecondOpenChangesNothing) {
  ScratchFolder folder;
  DatabasePool pool = fully_opened(folder);
  expect_ok(create_url_search_index(pool));
  const std::vector<std::string> before = master_snapshot(pool);
  const std::int64_t version = schema_version(pool);

  expect_ok(create_base_schema(pool));
  expect_ok(migrate_schema(pool));
  EXPECT_EQ(schema_version(pool), version);  // no ALTER, no CREATE ran
  expect_ok(create_url_search_index(pool));
  EXPECT_EQ(master_snapshot(pool), before);
}

// ---------------------------------------------------------------------------------------------------
// Older files

TEST(MigrationLegacy, OldPagesTableGainsTheColumnsAtItsEndWithDefaults) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script(kLegacyUrls));
  expect_ok(pool.execute_script(
      "INSERT INTO urls (id, scan_id, url, normalized_url, status_code, h1, created_at, updated_at) "
      "VALUES ('u1', 's1', 'https://example.com/', 'https://example.com/', 200, 'Home', 't0', 't0')"));
  // Read before the upgrade, since the expected list is these 16 names followed by the added ones
  // in step order.
  const std::vector<std::string> core = table_columns(pool, "urls");
  ASSERT_EQ(core.size(), 16u);

  expect_ok(create_base_schema(pool));
  expect_ok(migrate_schema(pool));

  std::vector<std::string> expected = core;
  expected.insert(expected.end(), kAddedUrlColumns.begin(), kAddedUrlColumns.end());
  EXPECT_EQ(table_columns(pool, "urls"), expected);

  // The same definitions as a new file's table, column by column.
  ScratchFolder fresh_folder;
  DatabasePool fresh = fully_opened(fresh_folder);
  // Compared by name because column positions may differ between an upgraded table and a new one.
  // The line above has already fixed the order for the upgraded table.
  EXPECT_EQ(columns_by_name(pool, "urls"), columns_by_name(fresh, "urls"));

  // The old row took the defaults and kept its values.
  Row row = expect_ok(pool.fetch_one("SELECT * FROM urls WHERE id = 'u1'"));
  EXPECT_EQ(expect_ok(row.i64("status_code")), 200);
  EXPECT_EQ(expect_ok(row.text("h1")), "Home");
  EXPECT_EQ(expect_ok(row.opt_text("title")), std::nullopt);
  // The old row never had a value here, so what is read is the default from the step's definition.
  // A NOT NULL column shows its default, such as 1, 0 or "indexable", and a nullable one without a
  // default shows NULL, as title and render_time_ms do.
  EXPECT_EQ(expect_ok(row.i64("indexable")), 1);
  EXPECT_EQ(expect_ok(row.i64("word_count")), 0);
  EXPECT_EQ(expect_ok(row.f64("text_to_code_ratio")), 0.0);
  EXPECT_EQ(expect_ok(row.text("indexability_status")), "indexable");
  EXPECT_EQ(expect_ok(row.text("render_status")), "not_rendered");
  EXPECT_EQ(expect_ok(row.opt_i64("render_time_ms")), std::nullopt);
  EXPECT_EQ(expect_ok(row.i64("js_error_count")), 0);

  // Writers name their columns, so an upsert works on the upgraded layout.
  expect_ok(pool.execute(
      "INSERT INTO urls (id, scan_id, url, normalized_url, title, render_status, found_in_sitemap, "
      "created_at, "
      "updated_at) VALUES (?, 's1', ?, ?, ?, 'detect_only', 1, 't1', 't1') ON CONFLICT(scan_id, "
      "normalized_url) "
      "DO UPDATE SET title = excluded.title, found_in_sitemap = CASE WHEN urls.found_in_sitemap = 1 THEN 1 "
      "ELSE "
      "excluded.found_in_sitemap END, updated_at = excluded.updated_at",
      {Value("u-new"), Value("https://example.com/"), Value("https://example.com/"), Value("Welcome")}));
  Row upserted = expect_ok(pool.fetch_one("SELECT id, title, found_in_sitemap, created_at FROM urls"));
  EXPECT_EQ(expect_ok(upserted.text("id")), "u1");
  EXPECT_EQ(expect_ok(upserted.text("title")), "Welcome");
  EXPECT_EQ(expect_ok(upserted.i64("found_in_sitemap")), 1);
  EXPECT_EQ(expect_ok(upserted.text("created_at")), "t0");
}

// Writes the table as a first version would have had it: the new file's columns without those the
// migration adds (and without the foreign keys, which no migration touches).
void create_first_version_table(Executor& db, Executor& fresh, std::string_view table) {
  // The views point into the text of the migration steps, not into temporary strings, so they stay
  // valid for the rest of the function.
  std::set<std::string_view> added;
  for (const MigrationStep* step : column_steps()) {
    if (step->table == table) added.insert(step->column);
  }
  // And the columns a step adds to the table with the script that fills them in.
  for (const MigrationStep& step : migration_steps()) {
    if (step.kind != MigrationStep::Kind::rebuild_table || step.table != table) continue;
    constexpr std::string_view kAdd = "ADD COLUMN ";
    // Reads the column names out of the script: each round jumps past "ADD COLUMN " and takes the
    // text up to the next space, so "ADD COLUMN analysed_at TEXT" gives "analysed_at". Moving at
    // forward inside the loop is what makes the next search find the following column instead of
    // the same one again. A name has to be followed by a space to be read correctly.
    for (std::size_t at = step.definition.find(kAdd); at != std::string_view::npos;
         at = step.definition.find(kAdd, at)) {
      at += kAdd.size();
      added.insert(step.definition.substr(at, step.definition.find(' ', at) - at));
    }
  }
  std::string sql = "CREATE TABLE " + std::string(table) + " (";
  bool first = true;
  // Rebuilds each remaining column from what the new database reports about it. Only what
  // table_info shows comes across, so UNIQUE constraints are absent too. A key over several
  // columns would not work here: each of them would be written with its own PRIMARY KEY, which
  // SQLite refuses.
  for (const ColumnInfo& c : column_infos(fresh, table)) {
    if (added.contains(c.name)) continue;
    if (!first) sql += ", ";
    first = false;
    sql += c.name + " " + c.type;
    if (c.pk) sql += " PRIMARY KEY";
    if (c.not_null) sql += " NOT NULL";
    if (c.default_value) sql += " DEFAULT " + *c.default_value;
  }
  expect_ok(db.execute_script(sql + ")"));
}

// Covers at once the eleven tables that have column steps, the same eleven that
// CheckTheListedColumnsOfEachTable counts. A table that gets its first column step should be added
// to this list too, or its upgrade goes without the comparison with a new database.
TEST(MigrationLegacy, AFirstVersionFileIsBroughtToTheCurrentColumnsOfEveryTable) {
  ScratchFolder fresh_folder;
  DatabasePool fresh = fully_opened(fresh_folder);
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  const char* migrated[] = {"projects",  "crawl_settings", "scans",        "crawl_frontier",
                            "urls",      "links",          "images",       "hreflang_links",
                            "resources", "issues",         "url_dom_items"};
  for (const char* table : migrated) create_first_version_table(pool, fresh, table);
  // The row names project "p1" although no such project is stored. That works because the tables
  // written above have no foreign keys.
  expect_ok(pool.execute_script(
      "INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, concurrency, "
      "user_agent, respect_robots_txt, use_sitemap, created_at, updated_at, started_at, finished_at, "
      "total_discovered, total_crawled, error_count, current_url, error) VALUES ('s1', 'p1', 'completed', "
      "10, "
      "2, 0, 1, 'agent', 1, 0, 't0', 't0', NULL, NULL, 0, 0, 0, NULL, NULL)"));
  // The 19 columns are just those that the INSERT names, so the row sets each one and leaves
  // nothing to a default. The check fails if a new scans column reaches the base schema without a
  // step that adds it to older files.
  ASSERT_EQ(table_columns(pool, "scans").size(), 19u);
  ASSERT_EQ(table_columns(pool, "crawl_settings").size(), 10u);

  // The base schema runs over the old tables before any column is added. Its own indexes can
  // therefore name only columns that these tables already have; an index on an added column has to
  // come from a later migration step, or this call fails.
  expect_ok(create_base_schema(pool));
  expect_ok(migrate_schema(pool));

  for (const char* table : migrated)
    EXPECT_EQ(columns_by_name(pool, table), columns_by_name(fresh, table)) << table;
  EXPECT_EQ(index_names(pool), index_names(fresh));

  Row scan = expect_ok(pool.fetch_one("SELECT * FROM scans WHERE id = 's1'"));
  // From here on the values come from defaults, as the inserted row set none of these columns.
  // They decide how a scan stored by an older version is treated, so changing one in a step's
  // definition changes the meaning of existing scans.
  EXPECT_EQ(expect_ok(scan.text("phase")), "idle");
  EXPECT_EQ(expect_ok(scan.text("scan_kind")), "full");
  EXPECT_EQ(expect_ok(scan.text("crawl_scope")), "host_with_www");
  EXPECT_EQ(expect_ok(scan.text("auth_profile")), R"({"kind":"none"})");
  EXPECT_EQ(expect_ok(scan.text("cookie_header")), "");
  EXPECT_EQ(expect_ok(scan.i64("retry_delay_ms")), 500);
  EXPECT_EQ(expect_ok(scan.i64("collect_social")), 1);
  EXPECT_EQ(expect_ok(scan.text("render_mode")), "detect_only");
  EXPECT_EQ(expect_ok(scan.opt_text("source_scan_id")), std::nullopt);
}

TEST(MigrationLegacy, DomItemsWithoutSourceLineGainIt) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  // The table is complete except for source_line. The statement that creates the DOM items table
  // meets a table that is already there, so the column has to come from the column step that
  // follows it.
  expect_ok(pool.execute_script(
      "CREATE TABLE url_dom_items (id TEXT PRIMARY KEY, scan_id TEXT NOT NULL, source_url_id TEXT NOT NULL, "
      "item_type TEXT NOT NULL, label TEXT NOT NULL, primary_value TEXT NOT NULL, secondary_value TEXT, "
      "meta_value TEXT, dom_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);"
      "INSERT INTO url_dom_items (id, scan_id, source_url_id, item_type, label, primary_value, created_at) "
      "VALUES ('d1', 's1', 'u1', 'title', 'Title', 'Home', 't0');"));
  expect_ok(create_base_schema(pool));
  expect_ok(migrate_schema(pool));
  std::vector<std::string> columns = table_columns(pool, "url_dom_items");
  // Ten columns from the old table and one added at the end. The row inserted before the upgrade
  // reads 0 for it.
  ASSERT_EQ(columns.size(), 11u);
  EXPECT_EQ(columns.back(), "source_line");
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("SELECT source_line FROM url_dom_items")).i64("source_line")),
            0);
  EXPECT_EQ(index_shape(pool, "idx_url_dom_items_source_order"),
            "url_dom_items(scan_id, source_url_id, dom_order)");
}

TEST(MigrationLegacy, DomItemsThatHaveSourceLineAreNotChanged) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(create_base_schema(pool));
  const std::optional<std::string> before = stored_sql(pool, "url_dom_items");
  // Without this check, two missing values would compare equal at the end and the test would pass
  // for a table that does not exist.
  ASSERT_TRUE(before.has_value());
  expect_ok(migrate_schema(pool));
  EXPECT_EQ(stored_sql(pool, "url_dom_items"), before);
}

TEST(MigrationLegacy, AColumnUnderAnotherLetterCaseFailsTheMigrationAndStopsIt) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  std::string legacy(kLegacyUrls);
  // The text to be replaced is 16 characters long and is written back with a TITLE column after
  // it, which gives the old table 17 columns. SQLite sees TITLE and title as the same name, while
  // ensure_column does not.
  legacy.replace(legacy.find("meta_robots TEXT"), 16, "meta_robots TEXT, TITLE TEXT");
  expect_ok(pool.execute_script(legacy));
  // Succeeds, since the base schema leaves the existing urls table as it is. The clash only
  // appears when the migration tries to add title.
  expect_ok(create_base_schema(pool));

  Result<void> done = migrate_schema(pool);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "error returned from database: duplicate column name: title");
  // Steps before the failing one stayed applied; none after it ran.
  const std::set<std::string> indexes = index_names(pool);
  EXPECT_TRUE(indexes.contains("idx_scans_project_kind_created_at"));
  EXPECT_FALSE(indexes.contains("idx_url_dom_items_source_order"));
  // The lookup indexes do not run either: an error among the steps ends migrate_schema before it
  // reaches them.
  EXPECT_FALSE(indexes.contains("idx_links_source_url"));
  // 16 old columns and TITLE. The failing step is the first one for urls, so none of the later
  // page columns was added.
  EXPECT_EQ(table_columns(pool, "urls").size(), 17u);
}

// The policies table of the form keyed by type and page alone: rebuilt keyed by the finding's target
// too, its rows kept with a NULL target (a decision stored before targets were kept), once.
TEST(MigrationLegacy, TriagePoliciesKeyedByTypeAndPageAreRebuiltKeyedByTheirTargetToo) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  // The old table must be in place before create_base_schema, which would otherwise create the
  // current form with a target column. The projects table comes from that call, so the project row
  // can only be inserted after it, and the policies after the project.
  expect_ok(pool.execute_script(
      "CREATE TABLE issue_triage_policies (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, issue_type TEXT "
      "NOT "
      "NULL, normalized_url TEXT NOT NULL, issue_status TEXT NOT NULL, issue_note TEXT, enabled INTEGER NOT "
      "NULL "
      "DEFAULT 1, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE (project_id, issue_type, "
      "normalized_url), FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE)"));
  expect_ok(create_base_schema(pool));
  testing::insert_project(pool, "p1");
  // The values are given without column names and fill the nine columns in table order. This fits
  // only while the table is in its old form; after the migration there is a tenth column, target.
  expect_ok(pool.execute_script(
      "INSERT INTO issue_triage_policies VALUES ('old-link', 'p1', 'broken_internal_link', "
      "'https://site.localhost/', "
      "'ignored', 'known', 0, 't1', 't2'), ('old-title', 'p1', 'missing_title', 'https://site.localhost/a', "
      "'false_positive', NULL, 1, 't3', 't3')"));

  expect_ok(migrate_schema(pool));
  ScratchFolder fresh_folder;
  DatabasePool fresh = fully_opened(fresh_folder);
  EXPECT_EQ(columns_by_name(pool, "issue_triage_policies"), columns_by_name(fresh, "issue_triage_policies"));
  // A rebuild replaces the table, and indexes go with the table they belong to. Comparing the
  // names with a new database shows that none was lost on the way.
  EXPECT_EQ(index_names(pool), index_names(fresh));
  const auto rows =
      expect_ok(pool.fetch_all("SELECT id, issue_status, issue_note, enabled, created_at, updated_at, target "
                               "FROM issue_triage_policies "
                               "ORDER BY id"));
  ASSERT_EQ(rows.size(), 2u);
  // Ordering by id puts "old-link" before "old-title", so the two positions are fixed. Between
  // them the rows cover a filled and a NULL note, a disabled policy and both timestamps, to show
  // that the copy keeps values and does not fall back to defaults such as enabled = 1.
  EXPECT_EQ(expect_ok(rows[0].text("id")), "old-link");
  EXPECT_EQ(expect_ok(rows[0].opt_text("issue_note")), "known");
  EXPECT_EQ(expect_ok(rows[0].i64("enabled")), 0);
  EXPECT_EQ(expect_ok(rows[0].text("updated_at")), "t2");
  EXPECT_EQ(expect_ok(rows[0].opt_text("target")), std::nullopt);
  EXPECT_EQ(expect_ok(rows[1].text("issue_status")), "false_positive");
  EXPECT_EQ(expect_ok(rows[1].opt_text("target")), std::nullopt);

  // Two links of one page are two policies now; the same target twice is still one.
  const std::string insert =
      "INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, enabled, "
      "created_at, updated_at, target) VALUES (?, 'p1', 'broken_internal_link', 'https://site.localhost/', "
      "'ignored', 1, 't4', 't4', ?)";
  expect_ok(pool.execute(insert, {Value("a"), Value("https://site.localhost/x")}));
  expect_ok(pool.execute(insert, {Value("b"), Value("https://site.localhost/y")}));
  // The refused row differs from "b" only in its id, so it is the unique key with the target that
  // stops it. Under the old key, "b" would already have clashed with "a", and "a" with "old-link".
  EXPECT_FALSE(pool.execute(insert, {Value("c"), Value("https://site.localhost/y")}).ok());

  // A second open leaves the rebuilt table as it is.
  const std::optional<std::string> before = stored_sql(pool, "issue_triage_policies");
  expect_ok(migrate_schema(pool));
  EXPECT_EQ(stored_sql(pool, "issue_triage_policies"), before);
  // Two rows kept from the old table plus "a" and "b"; the refused "c" left nothing.
  EXPECT_EQ(testing::count_rows(pool, "SELECT COUNT(*) AS n FROM issue_triage_policies"), 4);
}

// The policies and priorities saved while the crawl kept a page's escapes as written: their
// addresses take the upper-case hex digits the crawl stores now, two rows that become one keep the
// one updated last, and whatever is in that form already stays as it is.
TEST(MigrationLegacy, KeptAddressesTakeTheUpperCaseHexOfTheirEscapes) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script(
      "CREATE TABLE issue_triage_policies (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, issue_type TEXT "
      "NOT NULL, normalized_url TEXT NOT NULL, issue_status TEXT NOT NULL, issue_note TEXT, enabled INTEGER "
      "NOT NULL DEFAULT 1, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE (project_id, "
      "issue_type, normalized_url), FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE)"));
  expect_ok(create_base_schema(pool));
  testing::insert_project(pool, "p1");
  testing::insert_project(pool, "p2");
  const std::string site = "https://site.localhost";
  // Names its columns and leaves out target, because the table is still in the old form at this
  // point. The note is built from the id further down, so a merged row shows which of the two it
  // came from.
  const std::string insert_policy =
      "INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, "
      "issue_note, enabled, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, 't0', ?)";
  // Each field is one value of the insert below. Notes, the enabled flag and the creation time are
  // the same for all cases or follow from the id, so they are not listed.
  struct Policy {
    const char* id;
    const char* project;
    const char* type;
    std::string url;
    const char* status;
    const char* updated_at;
  };
  const Policy old_policies[] = {
      // One page under both spellings: the upper-case row was updated last and stays.
      {"lower-older", "p1", "missing_title", site + "/%c5%82odz", "ignored", "t2"},
      {"upper-newer", "p1", "missing_title", site + "/%C5%82odz", "false_positive", "t5"},
      // The lower-case row was updated last: it stays, under the upper-case address.
      {"upper-older", "p1", "missing_h1", site + "/%C5%82", "ignored", "t1"},
      {"lower-newer", "p1", "missing_h1", site + "/%c5%82", "false_positive", "t4"},
      // Another project's decision on the same address is its own; a query and a mixed escape.
      {"other-project", "p2", "missing_title", site + "/%c5%82odz", "ignored", "t3"},
      {"query", "p1", "missing_title", site + "/?q=%e2%82%Ac", "ignored", "t3"},
      // No escape with a lower-case digit: left as it is.
      {"unescaped", "p1", "missing_title", site + "/100%/ab%zz/%C5%82", "ignored", "t3"},
      {"scan-wide", "p1", "missing_sitemap", "__scan__", "ignored", "t3"},
  };
  for (const Policy& p : old_policies) {
    expect_ok(pool.execute(insert_policy,
                           {Value(p.id), Value(p.project), Value(p.type), Value(p.url), Value(p.status),
                            Value(std::string("note ") + p.id), Value(p.updated_at)}));
  }
  const std::string insert_priority =
      "INSERT INTO internal_linking_priorities (project_id, normalized_url, priority, updated_at) VALUES (?, "
      "?, ?, ?)";
  // These rows repeat the policy cases for a table that has no id and is looked up by project and
  // address: a pair in both spellings, a lone lower-case address, an address that merely begins
  // like another one, and the same address in a second project. The second project's row has the
  // latest time, t9, so it would win if the projects were not kept apart.
  expect_ok(
      pool.execute(insert_priority, {Value("p1"), Value(site + "/%c5%82"), Value("important"), Value("t1")}));
  expect_ok(pool.execute(insert_priority, {Value("p1"), Value(site + "/%C5%82"), Value("key"), Value("t3")}));
  expect_ok(pool.execute(insert_priority, {Value("p1"), Value(site + "/%d0%b0"), Value("key"), Value("t4")}));
  expect_ok(
      pool.execute(insert_priority, {Value("p1"), Value(site + "/%D0%B0x"), Value("normal"), Value("t0")}));
  expect_ok(
      pool.execute(insert_priority, {Value("p2"), Value(site + "/%D0%B0"), Value("normal"), Value("t9")}));

  // One call does both jobs in step order: the table is first rebuilt with its target column, and
  // then the addresses are rewritten.
  expect_ok(migrate_schema(pool));

  // Reads the table afresh on each call, so the same lambda gives the state after the first
  // migration and again after the last one. Joining a row into one string makes a mismatch show
  // the whole policy.
  const auto policies = [&] {
    std::vector<std::string> rows;
    for (const Row& row : expect_ok(
             pool.fetch_all("SELECT id, project_id, issue_type, normalized_url, issue_status, issue_note, "
                            "updated_at, target FROM issue_triage_policies ORDER BY id"))) {
      rows.push_back(expect_ok(row.text("id")) + " " + expect_ok(row.text("project_id")) + " " +
                     expect_ok(row.text("issue_type")) + " " + expect_ok(row.text("normalized_url")) + " " +
                     expect_ok(row.text("issue_status")) + " " +
                     expect_ok(row.opt_text("issue_note")).value_or("-") + " " +
                     expect_ok(row.text("updated_at")) + " " +
                     expect_ok(row.opt_text("target")).value_or("<null>"));
    }
    return rows;
  };
  // Eight policies become six. For "/%c5%82odz" the times t2 and t5 leave "upper-newer"; for
  // "/%c5%82" the times t1 and t4 leave "lower-newer", now under "/%C5%82". The surviving row
  // keeps its own id, status, note and time, and nothing is mixed in from the other. In
  // "unescaped", neither "%/" nor "%zz" is followed by two hex digits, so both stay.
  const std::vector<std::string> expected_policies = {
      "lower-newer p1 missing_h1 " + site + "/%C5%82 false_positive note lower-newer t4 <null>",
      "other-project p2 missing_title " + site + "/%C5%82odz ignored note other-project t3 <null>",
      "query p1 missing_title " + site + "/?q=%E2%82%AC ignored note query t3 <null>",
      "scan-wide p1 missing_sitemap __scan__ ignored note scan-wide t3 <null>",
      "unescaped p1 missing_title " + site + "/100%/ab%zz/%C5%82 ignored note unescaped t3 <null>",
      "upper-newer p1 missing_title " + site + "/%C5%82odz false_positive note upper-newer t5 <null>",
  };
  EXPECT_EQ(policies(), expected_policies);
  const auto priorities = [&] {
    std::vector<std::string> rows;
    for (const Row& row : expect_ok(pool.fetch_all(
             "SELECT project_id, normalized_url, priority, updated_at FROM internal_linking_priorities "
             "ORDER BY project_id, normalized_url"))) {
      rows.push_back(expect_ok(row.text("project_id")) + " " + expect_ok(row.text("normalized_url")) + " " +
                     expect_ok(row.text("priority")) + " " + expect_ok(row.text("updated_at")));
    }
    return rows;
  };
  // Five rows become four: t3 beats t1 for "/%C5%82", and "/%d0%b0" is renamed without a rival in
  // its project. "/%D0%B0x" is an address of its own, so its row is not merged with "/%D0%B0".
  const std::vector<std::string> expected_priorities = {
      "p1 " + site + "/%C5%82 key t3",
      "p1 " + site + "/%D0%B0 key t4",
      "p1 " + site + "/%D0%B0x normal t0",
      "p2 " + site + "/%D0%B0 normal t9",
  };
  EXPECT_EQ(priorities(), expected_priorities);

  // Targets: a link's, and an hreflang annotation's code and URL, whose code line stays. Rows
  // written in the old form since the last open are rewritten at the next, and merged with the
  // row that holds their key by the same rule.
  const std::string insert_targeted =
      "INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, enabled, "
      "created_at, updated_at, target) VALUES (?, 'p1', ?, ?, 'ignored', 1, 't0', ?, ?)";
  // Both spellings can be stored side by side because the unique key compares the target's text as
  // it is. They become the same key only when the rewrite changes the first one, so the rewrite
  // has to settle the clash and cannot simply update the row.
  expect_ok(pool.execute(insert_targeted, {Value("link-lower"), Value("broken_internal_link"),
                                           Value(site + "/"), Value("t7"), Value(site + "/sesja-%c5%82")}));
  expect_ok(pool.execute(insert_targeted, {Value("link-upper"), Value("broken_internal_link"),
                                           Value(site + "/"), Value("t6"), Value(site + "/sesja-%C5%82")}));
  expect_ok(pool.execute(insert_targeted, {Value("link-other"), Value("broken_internal_link"),
                                           Value(site + "/"), Value("t6"), Value(site + "/blad-%C5%82")}));
  // Here the page address and the target both need rewriting in one row. The code "pl-af" holds
  // characters that are hex digits too, but no percent sign stands before them, so they must stay
  // in lower case.
  expect_ok(pool.execute(insert_targeted,
                         {Value("hreflang"), Value("hreflang_target_non_200"), Value(site + "/%c5%82"),
                          Value("t6"), Value("pl-af\n" + site + "/pl/%c5%82")}));
  // The table already has its target column, so no rebuild is due, yet the rewrite still has to
  // find these rows. It is therefore not a step that runs once; it looks at the stored addresses
  // on each open.
  expect_ok(migrate_schema(pool));
  const auto targeted = expect_ok(pool.fetch_all(
      "SELECT id, normalized_url, target FROM issue_triage_policies WHERE target IS NOT NULL ORDER BY id"));
  // Four rows went in and three are left: "link-lower" at t7 replaces "link-upper" at t6 and takes
  // the upper-case spelling. "link-other" is on the same page but has another target, so it is no
  // rival to them.
  ASSERT_EQ(targeted.size(), 3u);
  EXPECT_EQ(expect_ok(targeted[0].text("id")), "hreflang");
  EXPECT_EQ(expect_ok(targeted[0].text("normalized_url")), site + "/%C5%82");
  EXPECT_EQ(expect_ok(targeted[0].opt_text("target")), "pl-af\n" + site + "/pl/%C5%82");
  EXPECT_EQ(expect_ok(targeted[1].text("id")), "link-lower");
  EXPECT_EQ(expect_ok(targeted[1].opt_text("target")), site + "/sesja-%C5%82");
  EXPECT_EQ(expect_ok(targeted[2].text("id")), "link-other");
  EXPECT_EQ(expect_ok(targeted[2].opt_text("target")), site + "/blad-%C5%82");

  // Once in the one spelling, another open changes nothing.
  const std::vector<std::string> settled = policies();
  expect_ok(migrate_schema(pool));
  EXPECT_EQ(policies(), settled);
  EXPECT_EQ(priorities(), expected_priorities);
}

// A scan that did not complete and was analysed before the scans recorded it is read as analysed
// when its issues were written, over the pages stored by then; one without issues was not analysed.
TEST(MigrationLegacy, AnUnfinishedScanAnalysedBeforeItsColumnsIsReadFromItsIssues) {
  ScratchFolder folder;
  DatabasePool pool = fully_opened(folder);
  testing::insert_project(pool, "p1");
  for (const char* scan : {"cancelled", "failed", "completed"}) testing::insert_scan(pool, scan, "p1", scan);
  // Copies the scan "failed" under a new id and with the same status. As it gets the same pages
  // but no issues below, the issues are what separates the two in the result.
  expect_ok(pool.execute_script(
      "INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, "
      "request_delay_ms, concurrency, user_agent, respect_robots_txt, use_sitemap, "
      "created_at, updated_at) SELECT 'bare', project_id, 'failed', phase, max_url_limit, "
      "crawl_depth, request_delay_ms, concurrency, user_agent, respect_robots_txt, "
      "use_sitemap, created_at, updated_at FROM scans WHERE id = 'failed'"));
  // The id joins scan and address, which keeps the same address apart between scans, and rowid_of
  // builds the same id to find the page again. The one time given is used for both timestamps.
  const auto add_page = [&](const std::string& scan, const std::string& url, const std::string& updated_at) {
    expect_ok(pool.execute(
        "INSERT INTO urls (id, scan_id, url, normalized_url, created_at, updated_at) VALUES "
        "(?, ?, ?, ?, ?, ?)",
        {Value(scan + url), Value(scan), Value(url), Value(url), Value(updated_at), Value(updated_at)}));
  };
  // The three times differ only in their seconds and have one format and offset, so comparing them
  // as text gives the same order as comparing them as times.
  const std::string before = "2026-01-01T00:00:01+00:00";
  const std::string analysed = "2026-01-01T00:00:02+00:00";
  const std::string after = "2026-01-01T00:00:03+00:00";
  // Pages are inserted in the order a, b, c, so their row numbers rise in that order within each
  // scan. Page b has exactly the time of the analysis and must count as covered, while c came
  // later and must not. The expected last page is therefore b, which a comparison that left out
  // equal times would miss, giving a.
  for (const char* scan : {"cancelled", "failed", "bare", "completed"}) {
    add_page(scan, "https://site.localhost/a", before);
    add_page(scan, "https://site.localhost/b", analysed);
    add_page(scan, "https://site.localhost/c", after);
  }
  for (const char* scan : {"cancelled", "failed", "completed"}) {
    expect_ok(
        pool.execute("INSERT INTO issues (id, scan_id, issue_type, severity, title, description, "
                     "recommendation, created_at) VALUES (?, ?, 'missing_h1', 'warning', 'T', 'D', 'R', ?)",
                     {Value(std::string("i-") + scan), Value(scan), Value(analysed)}));
  }
  // The table's key is a text id, so the rowid is a number SQLite assigns separately. The test
  // asks for it instead of assuming a value.
  const auto rowid_of = [&](const std::string& scan, const std::string& url) {
    return expect_ok(
        expect_ok(pool.fetch_one("SELECT rowid AS n FROM urls WHERE id = ?", {Value(scan + url)})).i64("n"));
  };
  // A file written before the scans recorded their analyses.
  expect_ok(pool.execute_script(
      "ALTER TABLE scans DROP COLUMN analysed_at; ALTER TABLE scans DROP COLUMN analysed_page_rowid"));

  expect_ok(migrate_schema(pool));
  for (const char* scan : {"cancelled", "failed"}) {
    SCOPED_TRACE(scan);
    Row row = expect_ok(
        pool.fetch_one("SELECT analysed_at, analysed_page_rowid FROM scans WHERE id = ?", {Value(scan)}));
    // The stamp is the time stored on the scan's issue, and the page number is the highest among
    // pages no later than it.
    EXPECT_EQ(expect_ok(row.opt_text("analysed_at")), analysed);
    EXPECT_EQ(expect_ok(row.opt_i64("analysed_page_rowid")), rowid_of(scan, "https://site.localhost/b"));
  }
  // Without issues: no analysis was stored. A completed scan needs no stamp: it completed after it.
  for (const char* scan : {"bare", "completed"}) {
    Row row = expect_ok(pool.fetch_one("SELECT analysed_at FROM scans WHERE id = ?", {Value(scan)}));
    EXPECT_EQ(expect_ok(row.opt_text("analysed_at")), std::nullopt) << scan;
  }
  // Read once: a stamp written since stays, and an analysis that broke off since (issues, no
  // stamp) is not taken for one that ran.
  expect_ok(pool.execute_script("UPDATE scans SET analysed_at = 'kept' WHERE id = 'failed'"));
  expect_ok(pool.execute_script(
      "UPDATE scans SET analysed_at = NULL, analysed_page_rowid = NULL WHERE id = 'cancelled'"));
  // The columns exist by now, so their presence alone has to keep the step from running.
  // "cancelled" still has its issue, and a second reading would stamp it again; the NULL that
  // follows shows that this did not happen.
  expect_ok(migrate_schema(pool));
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("SELECT analysed_at FROM scans WHERE id = 'failed'"))
                          .opt_text("analysed_at")),
            "kept");
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("SELECT analysed_at FROM scans WHERE id = 'cancelled'"))
                          .opt_text("analysed_at")),
            std::nullopt);
}

}  // namespace
}  // namespace veldcrawl::storage
