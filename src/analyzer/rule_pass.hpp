// The rule pass: the findings of one scan, module by module in a fixed order, with the evidence
// object every finding carries and the key that identifies an issue of a page across analyses.
//
// The pass reads and writes nothing else: the scan analysis (analysis.hpp) stores its findings.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::analyzer {

// Held as a small number, stored as its text; the order is the order of gravity.
enum class Severity : std::uint8_t { critical = 0, warning = 1, notice = 2 };

// "critical", "warning" or "notice".
[[nodiscard]] std::string_view severity_text(Severity severity);

// One finding of the rule pass, in memory until the scan analysis stores it. The type key, title
// and recommendation are fixed texts of the catalogue (static storage); the description and the
// evidence are built from the row.
struct IssueFinding {
  std::string_view issue_type;
  Severity severity = Severity::notice;
  std::string_view title;
  std::string description;
  std::string_view recommendation;
  std::string evidence_json;
  std::optional<std::string> url_id;  // absent only for a scan-level finding
};

// A deque, not a vector: a large scan's findings (1.6 million at 100,000 pages) would otherwise
// be moved into a buffer twice the size each time they outgrow theirs, and the old and the new
// buffer together were the analysis's peak memory.
using Findings = std::deque<IssueFinding>;

// Takes each finding of a module that hands them on as it raises them.
using FindingSink = storage::FunctionRef<void(IssueFinding&&)>;

// One member handed to issue_evidence_object. Both views must stay valid for the call.
struct EvidenceField {
  std::string_view key;
  std::string_view value;
};

// The evidence text: a compact JSON object of string members sorted by the bytes of their names.
// Values are trimmed of Unicode white space; a field whose trimmed key or value is empty is left
// out; a later field with the same key replaces the earlier one; "{}" when nothing is left.
[[nodiscard]] std::string issue_evidence_object(std::span<const EvidenceField> fields);
[[nodiscard]] inline std::string issue_evidence_object(std::initializer_list<EvidenceField> fields) {
  return issue_evidence_object(std::span<const EvidenceField>(fields.begin(), fields.size()));
}
// The same object with `raw_fields` set afterwards exactly as given (not trimmed, kept when
// blank): the links module's "rawHref" and "linkIndex".
[[nodiscard]] std::string issue_evidence_object(std::span<const EvidenceField> fields,
                                                std::span<const EvidenceField> raw_fields);

// The page part of a triage key for a finding without a page.
inline constexpr std::string_view kScanLevelKey = "__scan__";

// The key of one issue of one page: the issue type, "::", and the page's normalized URL, or
// "__scan__" when the finding has no page or names an id that `urls_by_id` does not hold; for a
// type whose finding names a target (a link's, resource's, canonical's, hreflang's or redirect's
// URL: analyzer::issue_target), a line feed and that target after them, so that a decision on one
// link of a page reaches no other link of it.
[[nodiscard]] std::string issue_triage_key(const IssueFinding& finding,
                                           const std::unordered_map<std::string, std::string>& urls_by_id);
// The key from its parts; a target of "" (a type that names none) adds nothing.
[[nodiscard]] std::string triage_key(std::string_view issue_type, std::string_view page_part,
                                     std::string_view target = {});

// Runs the nineteen rule modules in order and gives their findings in the order raised, or the
// first failing query's error text (and then no findings at all).
[[nodiscard]] Result<Findings> run_issue_rules(storage::Executor& db, std::string_view scan_id);

}  // namespace veldcrawl::analyzer
