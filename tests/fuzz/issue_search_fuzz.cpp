// Fuzz target for the issue list's search: the search text and the issues' texts it is matched
// against both come from the input.
//
// The input is split at 0x01 bytes: the first piece is the search, the next ones the title,
// description, recommendation and type of up to four issues in turn, and the one after those the
// URL of the page the first two issues are on. A byte of the search's length picks whether the
// trigram index is filled before the search or the issues wait in it as pending. Whatever the
// texts, nothing crashes, leaks or overflows, and the list with the search holds exactly the issues
// that the plain test of every issue accepts (its four texts and its page's normalized URL, each
// lower-cased and LIKE the search, every issue of the scan read), with the same total, in the
// order the list gives without a search.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/unicode.hpp"
#include "commands/issues/issue_list.hpp"
#include "commands/results/url_filters.hpp"
#include "storage/database.hpp"
#include "storage/search_index.hpp"

namespace issues = veldcrawl::commands::issues;
namespace storage = veldcrawl::storage;
using storage::Value;

namespace {

// Aborts with the line of the check that failed.
void check_at(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "issue_search: the check at line %d failed\n", line);
  std::abort();
}
#define check(condition) check_at((condition), __LINE__)

// The value of a step that must succeed; a failure is printed with its text and the line.
#define must(step) must_at((step), __LINE__)
template <typename T>
T must_at(veldcrawl::Result<T> result, int line) {
  if (!result.ok()) std::fprintf(stderr, "issue_search: %s\n", result.error().c_str());
  check_at(result.ok(), line);
  return std::move(*result);
}
void must_at(veldcrawl::Result<void> result, int line) {
  if (!result.ok()) std::fprintf(stderr, "issue_search: %s\n", result.error().c_str());
  check_at(result.ok(), line);
}

constexpr std::string_view kStamp = "2026-01-01T00:00:00+00:00";

// One database for the whole run, with a project, the scan the issues are written to and another
// scan whose issue holds every text, which the search must never list.
class Scratch {
 public:
  Scratch()
      : folder_(std::filesystem::temp_directory_path() /
                ("veldcrawl-fuzz-issue-search-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    pool_.emplace(must(storage::open_database(folder_)));
    must(pool_->execute(
        "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
        "VALUES ('p1', 'Site', 'https://site.localhost/', 'https://site.localhost/', ?, ?)",
        {Value(kStamp), Value(kStamp)}));
    for (const char* scan : {"s1", "s2"}) {
      must(pool_->execute(
          "INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, "
          "concurrency, user_agent, respect_robots_txt, use_sitemap, current_url, created_at, updated_at) "
          "VALUES (?, 'p1', 'completed', 'crawling', 1000, 5, 0, 4, 'VeldcrawlBot', 1, 1, "
          "'https://site.localhost/x', ?, ?)",
          {Value(scan), Value(kStamp), Value(kStamp)}));
    }
  }
  ~Scratch() {
    pool_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  storage::DatabasePool& db() { return *pool_; }

 private:
  std::filesystem::path folder_;
  std::optional<storage::DatabasePool> pool_;
};

Scratch& scratch() {
  static Scratch made;
  return made;
}

std::vector<std::string> pieces_of(std::string_view input) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t k = 0; k <= input.size(); ++k) {
    if (k == input.size() || input[k] == '\x01') {
      pieces.emplace_back(input.substr(start, k - start));
      start = k + 1;
    }
  }
  return pieces;
}

// The issues of s1 that the five LIKE tests accept, read by a plain scan of every issue with the
// page join.
std::set<std::string> scanned(storage::DatabasePool& db, const std::string& search) {
  const std::string pattern = veldcrawl::commands::results::build_search_like_patterns(search)[0];
  std::set<std::string> ids;
  auto rows = db.fetch_all(
      "SELECT i.id FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id WHERE "
      "i.scan_id = 's1' AND (LOWER(i.title) LIKE ?1 ESCAPE '\\' OR LOWER(i.description) LIKE ?1 ESCAPE '\\' "
      "OR LOWER(i.recommendation) LIKE ?1 ESCAPE '\\' OR LOWER(i.issue_type) LIKE ?1 ESCAPE '\\' OR "
      "LOWER(u.normalized_url) LIKE ?1 ESCAPE '\\')",
      {Value(pattern)});
  for (const storage::Row& row : must(std::move(rows))) ids.insert(must(row.text("id")));
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs stay under SQLite's limit on LIKE patterns (50,000 bytes), which fails both ways.
  if (size > 4096) return 0;
  storage::DatabasePool& db = scratch().db();
  const std::vector<std::string> pieces =
      pieces_of(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string& search = pieces[0];

  must(db.execute_script("DELETE FROM issues; DELETE FROM urls;"));
  const std::string page_url = pieces.size() > 17 ? pieces[17] : "https://site.localhost/page";
  for (const auto& [id, scan, url] : {std::tuple{"u1", "s1", page_url}, std::tuple{"u2", "s2", page_url}}) {
    must(db.execute(
        "INSERT INTO urls (id, scan_id, url, normalized_url, status_code, content_type, indexability_status, "
        "indexable, url_depth, created_at, updated_at) VALUES (?, ?, ?, ?, 200, 'text/html', 'indexable', 1, 1, "
        "?, ?)",
        {Value(id), Value(scan), Value(url), Value(url), Value(kStamp), Value(kStamp)}));
  }
  const auto text = [&](std::size_t k) { return k < pieces.size() ? pieces[k] : std::string(); };
  // New ids for every input, as an analysis writes them: the list keeps what it sorted under a
  // stamp of the scan's rows that reads the first and last issue's ids.
  static std::int64_t inputs = 0;
  const std::string prefix = "i" + std::to_string(++inputs) + "-";
  for (int issue = 0; issue < 4; ++issue) {
    const std::size_t first = 1 + 4 * static_cast<std::size_t>(issue);
    if (first >= pieces.size()) break;
    must(db.execute(
        "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, title, description, "
        "recommendation, evidence_json, created_at) VALUES (?, 's1', ?, ?, 'warning', 'open', ?, ?, ?, '{}', ?)",
        {Value(prefix + std::to_string(issue)), issue < 2 ? Value("u1") : Value(nullptr), Value(text(first + 3)),
         Value(text(first)), Value(text(first + 1)), Value(text(first + 2)), Value(kStamp)}));
  }
  // Another scan's issue that every search of these texts would find.
  must(db.execute(
      "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, title, description, "
      "recommendation, evidence_json, created_at) VALUES (?, 's2', 'u2', ?, 'warning', 'open', ?, ?, ?, '{}', "
      "?)",
      {Value(prefix + "other"), Value(search), Value(search), Value(search), Value(search), Value(kStamp)}));
  if (search.size() % 2 == 0) must(storage::fill_issue_search_index(db));

  const std::set<std::string> accepted = scanned(db, search);
  issues::IssueListQuery whole{.scan_id = "s1", .limit = 100};
  const issues::IssueListPage all = must(issues::query_issue_list(db, whole));
  issues::IssueListQuery searched = whole;
  searched.search = search;
  const issues::IssueListPage found = must(issues::query_issue_list(db, searched));
  // A search that is blank once trimmed lists every issue.
  const bool blank = veldcrawl::base::trim_white_space(search).empty();
  std::vector<std::string> expected;
  for (const issues::IssueRecord& record : all.items) {
    if (blank || accepted.contains(record.id)) expected.push_back(record.id);
  }
  std::vector<std::string> listed;
  for (const issues::IssueRecord& record : found.items) listed.push_back(record.id);
  if (listed != expected) {
    for (const std::string& id : listed) std::fprintf(stderr, "issue_search: listed %s\n", id.c_str());
    for (const std::string& id : expected) std::fprintf(stderr, "issue_search: expected %s\n", id.c_str());
  }
  check(listed == expected);
  check(found.total == static_cast<std::int64_t>(expected.size()));
  return 0;
}
