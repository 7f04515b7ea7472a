// The report filters as SQL: fixed condition fragments, each beginning with " AND ", appended to a
// WHERE clause the caller owns. No filter value ever reaches the SQL text and no fragment adds a
// parameter; values are matched exactly, and anything unknown (including "all" and "") adds
// nothing. Every export, count and report narrows its rows with these, so they agree.
#pragma once

#include <string>
#include <string_view>

#include "codecs/report_options.hpp"

namespace veldcrawl::commands::reports {

enum class IssueSeverityFilter { none, critical_warning, critical, warning, notice };

// The status-group fragment, then the indexability fragment, each column written after `prefix`.
// "nonIndexable" tests the stored flag and leaves out the pages whose indexability is unknown (not
// read, and their fetch decided nothing), as the dashboard's non-indexable count does.
[[nodiscard]] std::string url_filter_conditions(std::string_view prefix,
                                                const codecs::ReportExportFilters& filters);
// `base` followed by url_filter_conditions with no prefix.
[[nodiscard]] std::string url_filter_clause(std::string_view base,
                                            const codecs::ReportExportFilters& filters);
[[nodiscard]] IssueSeverityFilter parse_issue_severity_filter(const codecs::ReportExportFilters& filters);
// `base` followed by the severity fragment, with the prefix "i." when `base` holds "i.".
[[nodiscard]] std::string issue_severity_clause(std::string_view base,
                                                const codecs::ReportExportFilters& filters);

}  // namespace veldcrawl::commands::reports
