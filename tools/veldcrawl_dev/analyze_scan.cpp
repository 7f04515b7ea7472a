/*
 * Runs the scan analysis on one stored scan from the command line and reports its figures as one
 * line of JSON. The arguments are checked before the database is opened, so a usage error leaves
 * the database untouched. The analysis runs before the issues are counted, so the counts per type
 * come from the issues table as the analysis left it.
 */
#include "analyze_scan.hpp"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "analyzer/analysis.hpp"
#include "codecs/json_writer.hpp"
#include "storage/database.hpp"

namespace veldcrawl::dev {

int run_analyze_scan(std::span<const std::string_view> args) {
  constexpr std::string_view kUsage = "usage: veldcrawl-dev analyze-scan --root DIR SCAN_ID\n";
  std::optional<std::filesystem::path> root;
  std::optional<std::string> scan_id;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size()) {
      root = std::filesystem::path(args[++i]);
    } else if (!args[i].starts_with("--") && !scan_id) {
      scan_id = std::string(args[i]);
    } else {
      std::cerr << "veldcrawl-dev: unexpected argument " << args[i] << "\n" << kUsage;
      return 2;
    }
  }
  if (!root || !scan_id) {
    std::cerr << "veldcrawl-dev: analyze-scan needs --root DIR and SCAN_ID\n" << kUsage;
    return 2;
  }
  auto pool = storage::open_database(*root / "Data" / "Database");
  if (!pool) {
    std::cerr << pool.error() << "\n";
    return 1;
  }
  auto result = analyzer::analyze_scan(*pool, *scan_id);
  if (!result) {
    std::cerr << result.error() << "\n";
    return 1;
  }
  auto counts = pool->fetch_all(
      "SELECT issue_type, COUNT(*) AS n FROM issues WHERE scan_id = ? GROUP BY issue_type ORDER BY "
      "issue_type",
      {storage::Value(*scan_id)});
  if (!counts) {
    std::cerr << counts.error() << "\n";
    return 1;
  }
  codecs::Json by_type = codecs::Json::object();
  // Types without a row in this scan are absent from the object, since GROUP BY yields a row only
  // for groups that exist.
  for (const storage::Row& row : *counts) {
    by_type[row.text("issue_type").value_or("")] = row.i64("n").value_or(0);
  }
  codecs::Json summary = codecs::Json::object();
  summary["issuesCount"] = result->issues_count;
  // A missing health score is written as null, which keeps it apart from a score of 0.
  summary["healthScore"] = result->health_score ? codecs::Json(*result->health_score) : codecs::Json(nullptr);
  summary["issueTypes"] = std::move(by_type);
  std::cout << codecs::write_json(summary) << std::endl;
  return 0;
}

}  // namespace veldcrawl::dev
