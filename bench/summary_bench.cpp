// The two views the interface polls during a crawl, on a large project: the scan summary (with its
// comparison and trend) and the default page of the issue list. Two scans of one site of URLS
// pages each (default 100,000): the older completed, the newer running as a crawl leaves it; both
// analysed, so each page carries about five issues, titles are shared in groups of up to 2,000
// pages, and some of the older scan's issues are triaged and carried over.
//
//   summary_bench generate DIR [URLS]   writes the database into DIR and analyses both scans
//   summary_bench run DIR [ROUNDS]      times each command as the first call of the process, then
//                                       analyses the newer scan again and times each command as
//                                       the first call after that analysis and ROUNDS times more
//                                       (default 10); prints milliseconds
//   summary_bench pieces DIR            times the pieces of a summary computed afresh
//   summary_bench seeded ROOT COMMAND [ROUNDS [--afresh]]
//                                       on a scan written by `veldcrawl-dev seed-scan --root ROOT`:
//                                       get_scan_summary, list_url_segments,
//                                       get_url_overview_insights, list_issues (100 rows) or
//                                       list_issues_open (1,000 open issues), the first call of
//                                       the process and ROUNDS more; --afresh drops what the
//                                       crawl's end kept first
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analyzer/analysis.hpp"
#include "base/uuid.hpp"
#include "commands/issues/issue_list.hpp"
#include "codecs/json_reader.hpp"
#include "commands/results/comparison.hpp"
#include "commands/results/kept_figures.hpp"
#include "commands/results/scan_stamp.hpp"
#include "commands/results/scan_summary.hpp"
#include "generated_site.hpp"
#include "storage/database.hpp"
#include "storage/page_store.hpp"
#include "storage/row_stream.hpp"

namespace {

using namespace veldcrawl;
using namespace veldcrawl::storage;
using namespace veldcrawl::bench;

int generate(const std::filesystem::path& folder, std::size_t urls) {
  DatabasePool pool = must(open_database(folder), "open");
  const auto start = Clock::now();
  for (const char* sql : {
           "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) VALUES "
           "('p', "
           "'Bench', 'https://site.localhost/', 'https://site.localhost/', 'now', 'now')",
           "INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, "
           "concurrency, user_agent, respect_robots_txt, use_sitemap, started_at, finished_at, "
           "total_discovered, "
           "total_crawled, created_at, updated_at) VALUES ('s1', 'p', 'completed', 'idle', 0, 0, 0, 4, "
           "'Bench', 1, "
           "1, '2026-01-01T00:00:00+00:00', '2026-01-01T01:00:00+00:00', 0, 0, '2026-01-01T00:00:00+00:00', "
           "'2026-01-01T01:00:00+00:00')",
           "INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, "
           "concurrency, user_agent, respect_robots_txt, use_sitemap, started_at, total_discovered, "
           "total_crawled, "
           "current_url, created_at, updated_at) VALUES ('s2', 'p', 'running', 'crawling', 0, 0, 0, 4, "
           "'Bench', 1, "
           "1, '2026-02-01T00:00:00+00:00', 0, 0, 'https://site.localhost/', '2026-02-01T00:00:00+00:00', "
           "'2026-02-01T00:00:00+00:00')",
       }) {
    must(pool.execute(sql), "setup");
  }
  write_scan(pool, "s1", urls, false);
  write_scan(pool, "s2", urls, true);
  std::printf("pages written in %.1f s\n", millis_since(start) / 1000.0);

  auto analysed = Clock::now();
  must(analyzer::analyze_scan(pool, "s1"), "analyze s1");
  std::printf("older scan analysed in %.1f s\n", millis_since(analysed) / 1000.0);
  // Triage on the older scan: every tenth missing H1 ignored and every twentieth duplicate title a
  // false positive, with their policies, so that the newer scan's analysis carries them over.
  const auto triaged =
      must(pool.fetch_all("SELECT i.id, i.issue_type, u.normalized_url FROM issues i JOIN urls u "
                          "ON u.id = i.url_id WHERE i.scan_id = 's1' AND i.issue_type IN "
                          "('missing_h1', 'duplicate_title') ORDER BY i.id"),
           "triage rows");
  Transaction tx = must(pool.begin(), "begin");
  for (std::size_t k = 0; k < triaged.size(); k += 10) {
    const Row& row = triaged[k];
    const std::string type = must(row.text("issue_type"), "type");
    const char* status = type == "missing_h1" ? "ignored" : "false_positive";
    must(tx.execute("UPDATE issues SET issue_status = ? WHERE id = ?",
                    {Value(status), Value(must(row.text("id"), "id"))}),
         "triage");
    must(tx.execute(
             "INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, "
             "enabled, created_at, updated_at) VALUES (?, 'p', ?, ?, ?, 1, 'now', 'now')",
             {Value(base::new_uuid_v4()), Value(type), Value(must(row.text("normalized_url"), "url")),
              Value(status)}),
         "policy");
  }
  must(tx.commit(), "commit");
  analysed = Clock::now();
  must(analyzer::analyze_scan(pool, "s2"), "analyze s2");
  std::printf("newer scan analysed in %.1f s\n", millis_since(analysed) / 1000.0);
  for (const char* scan : {"s1", "s2"}) {
    const Row counts =
        must(pool.fetch_one("SELECT (SELECT COUNT(*) FROM urls WHERE scan_id = ?1) AS pages, (SELECT "
                            "COUNT(*) FROM issues WHERE scan_id = ?1) AS issues, (SELECT COUNT(*) FROM "
                            "issues WHERE scan_id = ?1 AND issue_status != 'open') AS triaged",
                            {Value(scan)}),
             "counts");
    std::printf("%s: %lld pages, %lld issues, %lld triaged\n", scan,
                static_cast<long long>(must(counts.i64("pages"), "n")),
                static_cast<long long>(must(counts.i64("issues"), "n")),
                static_cast<long long>(must(counts.i64("triaged"), "n")));
  }
  std::printf("generated in %.1f s into %s\n", millis_since(start) / 1000.0, folder.c_str());
  return 0;
}

struct Timing {
  double first = 0;
  std::vector<double> repeated;
};

void report(const char* name, Timing timing) {
  std::sort(timing.repeated.begin(), timing.repeated.end());
  const double median = timing.repeated.empty() ? 0 : timing.repeated[timing.repeated.size() / 2];
  const double worst = timing.repeated.empty() ? 0 : timing.repeated.back();
  std::printf("%-16s first after the analysis %.0f ms, repeated median %.0f ms, worst %.0f ms (%zu calls)\n",
              name, timing.first, median, worst, timing.repeated.size());
}

int run(const std::filesystem::path& folder, int rounds) {
  DatabasePool pool = must(open_database(folder), "open");
  const auto summary_call = [&] {
    const auto start = Clock::now();
    auto summary = must(commands::results::build_scan_summary(pool, "p"), "summary");
    const std::string reply = commands::results::serialize_scan_summary(summary.value());
    return std::pair{millis_since(start), reply.size()};
  };
  const auto list_call = [&] {
    const auto start = Clock::now();
    commands::issues::IssueListQuery query;
    query.scan_id = "s2";
    const auto page = must(commands::issues::query_issue_list(pool, query), "list");
    const std::string reply = commands::issues::serialize_issue_list_page(page);
    return std::pair{millis_since(start), reply.size()};
  };
  // As the interface polls: a first call of a fresh process, then an analysis of the running scan
  // (a live checkpoint of its crawl), then the first call after it and the calls after that.
  const double summary_cold = summary_call().first;
  const double list_cold = list_call().first;
  const auto analysed = Clock::now();
  must(analyzer::analyze_scan(pool, "s2"), "analyze s2");
  std::printf("analysis of the newer scan: %.1f s\n", millis_since(analysed) / 1000.0);
  Timing summary, list;
  auto [summary_first, summary_bytes] = summary_call();
  summary.first = summary_first;
  auto [list_first, list_bytes] = list_call();
  list.first = list_first;
  for (int k = 0; k < rounds; ++k) {
    summary.repeated.push_back(summary_call().first);
    list.repeated.push_back(list_call().first);
  }
  std::printf("replies: summary %zu bytes, issue list %zu bytes\n", summary_bytes, list_bytes);
  std::printf("first calls of the process: summary %.0f ms, issue list %.0f ms\n", summary_cold, list_cold);
  report("get_scan_summary", summary);
  report("list_issues", list);
  return 0;
}

// The pieces of a summary computed afresh, as a guide to where a first call spends its time.
int pieces(const std::filesystem::path& folder) {
  DatabasePool pool = must(open_database(folder), "open");
  const auto piece = [&](const char* name, auto call) {
    const auto start = Clock::now();
    call();
    std::printf("  %-34s %.0f ms\n", name, millis_since(start));
  };
  std::printf("pieces of a fresh summary:\n");
  piece("probe: issue rows, Row", [&] {
    const Value params[] = {Value("s2")};
    std::size_t n = 0;
    must(pool.for_each_row("SELECT issue_type, url_id FROM issues WHERE scan_id = ?", params,
                           [&](const Row&) -> Result<void> {
                             ++n;
                             return base::ok();
                           }),
         "probe");
  });
  piece("probe: issue rows, cursor", [&] {
    const Value params[] = {Value("s2")};
    std::size_t n = 0;
    must(storage::for_each_row(pool, "SELECT issue_type, COALESCE(url_id, '') FROM issues WHERE scan_id = ?",
                               params,
                               [&](const RowCursor& row) -> Result<void> {
                                 n += must(row.text(1), "t").size();
                                 return base::ok();
                               }),
         "probe");
  });
  piece("probe: page rows, Row", [&] {
    const Value params[] = {Value("s2")};
    std::size_t n = 0;
    must(pool.for_each_row("SELECT id, normalized_url FROM urls WHERE scan_id = ?", params,
                           [&](const Row&) -> Result<void> {
                             ++n;
                             return base::ok();
                           }),
         "probe");
  });
  piece("issue signatures (newer scan)",
        [&] { must(commands::results::load_issue_signatures(pool, "s2"), "sig"); });
  piece("issue signatures (older scan)",
        [&] { must(commands::results::load_issue_signatures(pool, "s1"), "sig"); });
  piece("page changes", [&] { must(commands::results::count_url_changes(pool, "s2", "s1"), "changes"); });
  piece("health score (newer scan)",
        [&] { must(commands::results::compute_scan_health(pool, "s2"), "health"); });
  piece("rows stamp (newer scan)",
        [&] { must(commands::results::read_scan_rows_stamp(pool, "s2"), "stamp"); });
  piece("all parts", [&] { must(commands::results::compute_scan_summary_parts(pool, "p", "s2"), "parts"); });
  return 0;
}

// One command of a scan written by `veldcrawl-dev seed-scan`, as its command body answers it (the
// reply text read back as JSON, as the command hands it on): the first call of this process, then
// ROUNDS calls more. With "--afresh" the kept figures and list keys are dropped first, so the views
// compute as they did before they were kept.
int seeded(const std::filesystem::path& root, const std::string& command, int rounds, bool afresh) {
  DatabasePool pool = must(open_database(root / "Data" / "Database"), "open");
  const Row project = must(pool.fetch_one("SELECT id, last_scan_id FROM projects ORDER BY created_at LIMIT 1"), "project");
  const std::string project_id = must(project.text("id"), "id");
  const std::string scan_id = must(project.text("last_scan_id"), "scan");
  if (afresh) {
    must(pool.execute("DELETE FROM scan_figures"), "drop figures");
    must(pool.execute("UPDATE issues SET list_rank = NULL"), "drop keys");
  }
  const auto call = [&]() -> std::size_t {
    std::string reply;
    if (command == "get_scan_summary") {
      auto summary = must(commands::results::build_scan_summary(pool, project_id), "summary");
      reply = commands::results::serialize_scan_summary(summary.value());
    } else if (command == "list_url_segments") {
      reply = must(commands::results::url_segments_reply(pool, project_id), "segments");
    } else if (command == "get_url_overview_insights") {
      reply = must(commands::results::url_overview_insights_reply(pool, project_id), "insights").value();
    } else if (command == "list_issues" || command == "list_issues_open") {
      // The default order; the issues page asks for 1,000 open issues.
      commands::issues::IssueListQuery query;
      query.scan_id = scan_id;
      query.limit = command == "list_issues" ? 100 : 1000;
      if (command == "list_issues_open") query.issue_status = "open";
      reply = commands::issues::serialize_issue_list_page(must(commands::issues::query_issue_list(pool, query), "list"));
    } else {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      std::exit(2);
    }
    return must(codecs::read_json(reply), "reply").dump().size();
  };
  Timing timing;
  const auto start = Clock::now();
  const std::size_t bytes = call();
  timing.first = millis_since(start);
  for (int k = 0; k < rounds; ++k) {
    const auto again = Clock::now();
    call();
    timing.repeated.push_back(millis_since(again));
  }
  std::sort(timing.repeated.begin(), timing.repeated.end());
  std::printf("%-26s %s first call of the process %.0f ms, repeated median %.0f ms, worst %.0f ms (%zu bytes)\n",
              command.c_str(), afresh ? "afresh" : "kept  ", timing.first,
              timing.repeated.empty() ? 0.0 : timing.repeated[timing.repeated.size() / 2],
              timing.repeated.empty() ? 0.0 : timing.repeated.back(), bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "generate") {
    return generate(args[1], args.size() > 2 ? std::strtoull(args[2].c_str(), nullptr, 10) : 100000);
  }
  if (args.size() == 2 && args[0] == "pieces") return pieces(args[1]);
  if (args.size() == 2 && args[0] == "parts") {
    DatabasePool pool = must(open_database(args[1]), "open");
    const auto start = Clock::now();
    must(commands::results::compute_scan_summary_parts(pool, "p", "s2"), "parts");
    std::printf("all parts: %.0f ms\n", millis_since(start));
    return 0;
  }
  if (args.size() >= 3 && args[0] == "seeded") {
    const bool afresh = args.size() > 4 && args[4] == "--afresh";
    return seeded(args[1], args[2], args.size() > 3 ? std::atoi(args[3].c_str()) : 10, afresh);
  }
  if (args.size() >= 2 && args[0] == "run")
    return run(args[1], args.size() > 2 ? std::atoi(args[2].c_str()) : 10);
  std::fprintf(stderr,
               "usage: summary_bench generate DIR [URLS] | summary_bench run DIR [ROUNDS] | summary_bench seeded "
               "ROOT COMMAND [ROUNDS [--afresh]]\n");
  return 2;
}
