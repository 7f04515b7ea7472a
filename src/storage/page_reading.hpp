// Whether a page of a scan was read. A page whose fetch answered but whose HTML could not be
// parsed (the parse crashed, or passed its time or memory limit) is stored with what its fetch gave
// and a skip reason (`urls.parse_skip_reason`); everything the parser finds (titles, headings,
// text, canonical, meta robots, links, images, resources) is unknown for it, not empty. Every
// reader of a scan's rows that counts, compares or judges parsed facts tells the two kinds of page
// apart with these conditions rather than testing the column itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The conditions as SQL text for statements built from literals: the unqualified form and the
// form qualified with a table alias given as a string literal (VELDCRAWL_PAGE_READ_OF("u")).
#define VELDCRAWL_PAGE_READ "(parse_skip_reason IS NULL)"
#define VELDCRAWL_PAGE_UNREAD "(parse_skip_reason IS NOT NULL)"
#define VELDCRAWL_PAGE_READ_OF(alias) "(" alias ".parse_skip_reason IS NULL)"
#define VELDCRAWL_PAGE_UNREAD_OF(alias) "(" alias ".parse_skip_reason IS NOT NULL)"

// A page whose fetch got no answer to keep (no status: the request failed or timed out) and was
// not redirected: only the failure is known of it.
#define VELDCRAWL_PAGE_NOT_FETCHED "(status_code IS NULL AND redirect_chain_length = 0 AND redirect_loop = 0)"
#define VELDCRAWL_PAGE_NOT_FETCHED_OF(alias) \
  "(" alias ".status_code IS NULL AND " alias ".redirect_chain_length = 0 AND " alias ".redirect_loop = 0)"

// Whether a scan's issues say what its pages hold: a scan that completed ran its final analysis
// before, and any other was analysed once an analysis stored its issues (`analysed_at`). A scan
// that failed before its analysis, or a running one before its first, was not.
#define VELDCRAWL_SCAN_ANALYSED "(status = 'completed' OR analysed_at IS NOT NULL)"
#define VELDCRAWL_SCAN_ANALYSED_OF(alias) \
  "(" alias ".status = 'completed' OR " alias ".analysed_at IS NOT NULL)"

// Whether the stored `indexable` flag of a page says something: false for a page that was not read
// and whose fetch decided nothing (status "unknown", or "indexable" in rows stored before that
// status existed), whose flag is no finding. A filter on the flag tests this beside it.
#define VELDCRAWL_INDEXABILITY_KNOWN \
  "(NOT (" VELDCRAWL_PAGE_UNREAD " AND indexability_status IN ('indexable', 'unknown')))"
#define VELDCRAWL_INDEXABILITY_KNOWN_OF(alias) \
  "(NOT (" VELDCRAWL_PAGE_UNREAD_OF(alias) " AND " alias ".indexability_status IN ('indexable', 'unknown')))"

namespace veldcrawl::storage {

// The stored indexability status of a page whose indexability could not be decided because it
// was not read (and its fetch alone decided nothing: no noindex header, no redirect).
inline constexpr std::string_view kIndexabilityUnknown = "unknown";

// The same conditions for statements built at run time, qualified with `alias` when one is given.
[[nodiscard]] inline std::string page_read_sql(std::optional<std::string_view> alias = std::nullopt) {
  return alias ? "(" + std::string(*alias) + ".parse_skip_reason IS NULL)" : std::string(VELDCRAWL_PAGE_READ);
}

[[nodiscard]] inline std::string page_unread_sql(std::optional<std::string_view> alias = std::nullopt) {
  return alias ? "(" + std::string(*alias) + ".parse_skip_reason IS NOT NULL)"
               : std::string(VELDCRAWL_PAGE_UNREAD);
}

}  // namespace veldcrawl::storage
