// The client report document: what the client report says, in English or Russian, decided once
// from a report package and an export request. Pure: nothing is queried or written. The issue
// types' titles and section texts it shares with the bundle and the evidence workbooks are in
// issue_texts.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/export_request.hpp"
#include "commands/reports/issue_texts.hpp"
#include "commands/reports/package.hpp"

namespace veldcrawl::commands::reports {

inline constexpr std::string_view kDefaultAccentColor = "#0F6B78";

// One issue type that gets an evidence workbook in the report bundle.
struct EvidenceGroup {
  std::string issue_type;
  std::string title;         // in the report language
  std::string entry_name;    // the workbook's entry name in the bundle
  std::uint64_t number = 0;  // 1, 2, ... in list order
  std::int64_t occurrence_count = 0;

  friend bool operator==(const EvidenceGroup&, const EvidenceGroup&) = default;
};

struct ReportKpi {
  std::string label;
  std::string description;
  // None where the scan was not analysed (its issue count).
  std::optional<std::int64_t> value = 0;

  friend bool operator==(const ReportKpi&, const ReportKpi&) = default;
};

struct ReportFilterLabel {
  std::string label;
  std::string value;

  friend bool operator==(const ReportFilterLabel&, const ReportFilterLabel&) = default;
};

struct ReportDocumentIssue {
  std::string issue_type;
  std::string severity;        // as stored
  std::string severity_label;  // localized
  std::string title;
  std::string description;
  std::string recommendation;
  std::string priority_label;
  std::string impact_label;
  std::string effort_label;
  std::vector<std::string> example_urls;  // at most 5, distinct, stored (the page shows url_text)
  std::int64_t affected_pages = 0;        // distinct pages
  std::int64_t priority_score = 0;
  std::int64_t impact_score = 0;
  std::int64_t effort_score = 0;
};

struct ReportDocumentTask {
  std::string title;
  std::string owner;
  std::string priority;
  std::vector<std::string> acceptance_criteria;  // exactly three
};

struct ReportDocument {
  std::string language = "en";                 // "ru" or "en"
  std::vector<EvidenceGroup> evidence_groups;  // set by the export run before rendering
  std::string title;
  std::string project_name;
  std::string start_url;  // stored, as example_urls
  std::string scan_id;
  std::string scan_status;
  std::string prepared_on;
  std::string agency_name;
  std::string accent_color = std::string(kDefaultAccentColor);
  std::vector<ReportKpi> kpis;  // three
  std::string summary;
  // The pages the scan could not read and why, beside the summary; absent when it read them all.
  std::optional<std::string> unread_pages;
  std::vector<StatusCount> status_distribution;
  std::vector<ReportDocumentIssue> issues;
  std::vector<ReportDocumentTask> tasks;   // at most 8
  std::vector<ReportFilterLabel> filters;  // three
  std::optional<std::string> client_name;
  std::optional<std::string> contact;
  std::optional<std::string> report_note;
  std::optional<std::string> logo_data_url;
  std::set<std::string> sections;
  // None for a scan that was not analysed: the score reads `not_analysed_score` instead.
  std::optional<std::int64_t> health_score = 0;
  bool include_evidence = false;
};

// True when the document's language code is exactly "ru".
[[nodiscard]] bool is_russian_report(const ReportDocument& document);

// A request's locale picks Russian when, ASCII letters lower-cased, it begins with "ru".
[[nodiscard]] bool is_russian_locale(const std::optional<std::string>& locale);

// The client report of `package` under `request`; the only error is the logo check's message.
[[nodiscard]] Result<ReportDocument> build_report_document(const ReportPackage& package,
                                                           const codecs::ExportRequest& request);

// The label of a report filter value; an absent value reads "all" ("Все" in Russian).
[[nodiscard]] std::string filter_label_ru(const std::optional<std::string>& value, bool russian);

// The Russian label of a severity, impact, effort or priority word; unchanged otherwise.
[[nodiscard]] std::string severity_label_ru(std::string_view value, bool russian);

}  // namespace veldcrawl::commands::reports
