// The report filters: each accepted value's fragment, and everything else adding nothing.
#include "commands/reports/report_filters.hpp"

#include <gtest/gtest.h>

namespace veldcrawl::commands::reports {
namespace {

using codecs::ReportExportFilters;

TEST(ReportFilters, EachValueGivesItsFragment) {
  struct Case {
    std::optional<std::string> group;
    std::optional<std::string> indexability;
    std::string_view conditions;  // with the prefix "u."
  };
  const Case cases[] = {
      {"success", {}, " AND u.status_code >= 200 AND u.status_code < 300"},
      {"redirects", {}, " AND u.status_code >= 300 AND u.status_code < 400"},
      {"errors", {}, " AND (u.status_code >= 400 OR u.status_code IS NULL)"},
      {"fetchErrors", {}, " AND u.status_code IS NULL"},
      {{}, "indexable", " AND u.indexable = 1"},
      // The stored flag, less the pages of unknown indexability (not read, decided by no fetch).
      {{}, "nonIndexable", " AND u.indexable = 0 AND u.indexability_status IS NOT 'unknown'"},
      {{}, "noindex", " AND u.indexability_status = 'noindex'"},
      {{}, "redirected", " AND u.indexability_status IN ('redirected', 'redirect_loop')"},
      {{}, "canonicalized", " AND u.indexability_status = 'canonicalized'"},
      {"success", "noindex",
       " AND u.status_code >= 200 AND u.status_code < 300 AND u.indexability_status = 'noindex'"},
      // Exact matching: case, spaces, snake_case, "all", "" and unknown values add nothing.
      {"Success", "all", ""},
      {" success", "", ""},
      {"fetch_errors", "non_indexable", ""},
      {"all", "INDEXABLE", ""},
      {{}, {}, ""},
  };
  for (const Case& c : cases) {
    const ReportExportFilters filters{c.group, c.indexability, std::nullopt};
    EXPECT_EQ(url_filter_conditions("u.", filters), c.conditions)
        << c.group.value_or("-") << c.indexability.value_or("-");
    // The clause writes the columns unprefixed whatever its base.
    std::string unprefixed(c.conditions);
    for (std::size_t at; (at = unprefixed.find("u.")) != std::string::npos;) unprefixed.erase(at, 2);
    EXPECT_EQ(url_filter_clause("WHERE r.scan_id = ?", filters), "WHERE r.scan_id = ?" + unprefixed);
    EXPECT_EQ(url_filter_clause("WHERE scan_id = ?", filters).find('?'),
              std::string("WHERE scan_id = ?").size() - 1);
  }
}

TEST(ReportFilters, SeverityFragmentsAndTheirPrefix) {
  struct Case {
    std::optional<std::string> severity;
    IssueSeverityFilter parsed;
    std::string_view fragment;
  };
  const Case cases[] = {
      {"criticalWarning", IssueSeverityFilter::critical_warning, " AND severity IN ('critical', 'warning')"},
      {"critical", IssueSeverityFilter::critical, " AND severity = 'critical'"},
      {"warning", IssueSeverityFilter::warning, " AND severity = 'warning'"},
      {"notice", IssueSeverityFilter::notice, " AND severity = 'notice'"},
      {"Critical", IssueSeverityFilter::none, ""},
      {"all", IssueSeverityFilter::none, ""},
      {"", IssueSeverityFilter::none, ""},
      {"critical_warning", IssueSeverityFilter::none, ""},
      {{}, IssueSeverityFilter::none, ""},
  };
  for (const Case& c : cases) {
    const ReportExportFilters filters{std::nullopt, std::nullopt, c.severity};
    EXPECT_EQ(parse_issue_severity_filter(filters), c.parsed) << c.severity.value_or("-");
    EXPECT_EQ(issue_severity_clause("WHERE scan_id = ?", filters),
              "WHERE scan_id = ?" + std::string(c.fragment));
    std::string prefixed(c.fragment);
    if (!prefixed.empty()) prefixed.insert(5, "i.");
    EXPECT_EQ(issue_severity_clause("WHERE i.scan_id = ?", filters), "WHERE i.scan_id = ?" + prefixed);
  }
}

}  // namespace
}  // namespace veldcrawl::commands::reports
