#include "analyzer/crawl_diagnostics.hpp"

#include <optional>
#include <string>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "codecs/json_reader.hpp"

namespace veldcrawl::analyzer {
namespace {

constexpr std::string_view kCrawlDiagnosticsQuery =
    "SELECT reason, count, sample_urls FROM crawl_diagnostics WHERE scan_id = ? AND reason = "
    "'robots_disallowed' "
    "AND count > 0";

struct DiagnosticRow {
  std::int64_t count = 0;
  std::string sample_urls;
};

// The sample URLs joined with ", "; none when the text is not a JSON array of strings or the
// array is empty.
std::optional<std::string> joined_samples(std::string_view sample_urls) {
  auto parsed = codecs::read_json(sample_urls);
  if (!parsed.ok() || !parsed->is_array() || parsed->empty()) return std::nullopt;
  std::string joined;
  for (const auto& element : *parsed) {
    if (!element.is_string()) return std::nullopt;
    if (&element != &parsed->front()) joined.append(", ");
    joined.append(element.get_ref<const std::string&>());
  }
  return joined;
}

}  // namespace

Result<void> run_crawl_diagnostics_rules(storage::Executor& db, std::string_view scan_id,
                                         Findings& findings) {
  auto rows = detail::read_rows<DiagnosticRow>(db, kCrawlDiagnosticsQuery, scan_id, [](detail::RowReader& r) {
    return DiagnosticRow{r.i64("count"), r.text("sample_urls")};
  });
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const DiagnosticRow& row : *rows) {
    const std::string count = std::to_string(row.count);
    const std::optional<std::string> samples = joined_samples(row.sample_urls);
    std::string description =
        "Robots.txt blocked " + count + " discovered URL(s), so the scanner could not audit those pages. ";
    description.append(samples ? "Samples: " + *samples : std::string("No samples were stored."));
    found.push_back(make_finding(
        issue_type("robots_txt_blocked_urls"), std::nullopt, std::move(description),
        issue_evidence_object(
            {{"reason", "robots_disallowed"}, {"count", count}, {"sampleUrls", samples.value_or("")}})));
  }
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
