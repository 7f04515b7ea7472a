/*
 * Turns report export filters into SQL text that callers append to a query they have begun. Page
 * conditions and issue severity are built separately, and each piece starts with " AND ", so the
 * text before it must already hold a WHERE condition. Filter values are only compared with known
 * words and never copied into the SQL; an absent or unknown value adds no condition.
 */
#include "commands/reports/report_filters.hpp"

#include "storage/page_reading.hpp"

namespace veldcrawl::commands::reports {
namespace {

bool is(const std::optional<std::string>& member, std::string_view value) {
  return member.has_value() && *member == value;
}

}  // namespace

// The status group and the indexability choice are independent, so both can narrow the same query.
// The prefix goes in front of each column as given, dot included: "u." with "success" yields " AND
// u.status_code >= 200 AND u.status_code < 300".
std::string url_filter_conditions(std::string_view prefix, const codecs::ReportExportFilters& filters) {
  const std::string p(prefix);
  std::string out;
  const auto& group = filters.url_status_group;
  if (is(group, "success")) {
    out += " AND " + p + "status_code >= 200 AND " + p + "status_code < 300";
  } else if (is(group, "redirects")) {
    out += " AND " + p + "status_code >= 300 AND " + p + "status_code < 400";
  } else if (is(group, "errors")) {
    // NULL fails every comparison, so pages without a status code need their own test here. The
    // parentheses keep the OR from escaping the conditions joined before it.
    out += " AND (" + p + "status_code >= 400 OR " + p + "status_code IS NULL)";
  } else if (is(group, "fetchErrors")) {
    out += " AND " + p + "status_code IS NULL";
  }
  const auto& indexability = filters.indexability;
  if (is(indexability, "indexable")) {
    out += " AND " + p + "indexable = 1";
  } else if (is(indexability, "nonIndexable")) {
    // A page that was not read and whose fetch decided nothing stores 0 with the unknown status:
    // its flag is no finding, and it is not counted as excluded from the index.
    out += " AND " + p + "indexable = 0 AND " + p + "indexability_status IS NOT '" +
           std::string(storage::kIndexabilityUnknown) + "'";
  } else if (is(indexability, "noindex")) {
    out += " AND " + p + "indexability_status = 'noindex'";
  } else if (is(indexability, "redirected")) {
    out += " AND " + p + "indexability_status IN ('redirected', 'redirect_loop')";
  } else if (is(indexability, "canonicalized")) {
    out += " AND " + p + "indexability_status = 'canonicalized'";
  }
  return out;
}

std::string url_filter_clause(std::string_view base, const codecs::ReportExportFilters& filters) {
  return std::string(base) + url_filter_conditions("", filters);
}

IssueSeverityFilter parse_issue_severity_filter(const codecs::ReportExportFilters& filters) {
  const auto& severity = filters.issue_severity;
  if (is(severity, "criticalWarning")) return IssueSeverityFilter::critical_warning;
  if (is(severity, "critical")) return IssueSeverityFilter::critical;
  if (is(severity, "warning")) return IssueSeverityFilter::warning;
  if (is(severity, "notice")) return IssueSeverityFilter::notice;
  return IssueSeverityFilter::none;
}

// The base decides the column's form: one containing "i." gets "i.severity", any other a bare
// "severity".
std::string issue_severity_clause(std::string_view base, const codecs::ReportExportFilters& filters) {
  const std::string p = base.find("i.") != std::string_view::npos ? "i." : "";
  std::string out(base);
  switch (parse_issue_severity_filter(filters)) {
    case IssueSeverityFilter::critical_warning:
      out += " AND " + p + "severity IN ('critical', 'warning')";
      break;
    case IssueSeverityFilter::critical:
      out += " AND " + p + "severity = 'critical'";
      break;
    case IssueSeverityFilter::warning:
      out += " AND " + p + "severity = 'warning'";
      break;
    case IssueSeverityFilter::notice:
      out += " AND " + p + "severity = 'notice'";
      break;
    // No severity condition, so issues of every severity stay in.
    case IssueSeverityFilter::none:
      break;
  }
  return out;
}

}  // namespace veldcrawl::commands::reports
