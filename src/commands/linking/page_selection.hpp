// How the page list selects, derives and orders a scan's HTML pages, one page's figures at a
// time: the rules a query brings (the project's settings, stored priorities and start URL, the
// query's filters and order), the figures a page derives under them (priorities, diagnostic, the
// change against the baseline's page of the same normalized URL), the value it sorts by and its
// list row. The in-memory list (page_metrics) applies them to the kept figures of every page; the
// export's row-at-a-time read (page_stream) to one page row read from the database at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "base/search_text.hpp"
#include "codecs/linking_queries.hpp"
#include "commands/linking/linking_settings.hpp"
#include "commands/linking/page_figures.hpp"
#include "commands/linking/page_metrics.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

enum class Diagnostic : std::uint8_t { orphan, unknown_linkers, sitewide_only, weak, deep, dead_end, healthy };

// What a call derives for one HTML page from its figures, the settings and the priorities.
struct DerivedPage {
  const LinkingPageFigures* page = nullptr;
  Priority priority = Priority::normal;
  Priority auto_priority = Priority::normal;
  Priority effective_priority = Priority::normal;
  Diagnostic diagnostic = Diagnostic::healthy;
  std::int64_t contextual_delta = 0;
  std::int64_t sitewide_delta = 0;
  std::int64_t depth_delta = 0;
  double pagerank_delta = 0.0;
};

// What a query selects and orders its pages by, besides their figures.
struct SelectionRules {
  InternalLinkingSettings settings{};
  StoredPriorities priorities{};
  std::optional<std::string> start_url{};
  // The search's key: found in the readable form of the page's URL or in its title, as every
  // search compares (base/search_text.hpp).
  std::optional<base::SearchKey> search{};
  // The section's key (normalize_section_path_key): its pages are those whose structure key begins
  // with it byte for byte, as the section health counts them.
  std::optional<std::string> section_key{};
  std::optional<std::string> priority{};
  std::optional<std::string> smart_view{};
  // One of the sort keys besides the URL, or "url"; the URL ascending orders equals.
  std::string sort_key = "url";
  bool descending = false;
};

// The project's settings, stored priorities and start URL, and the query's filters and order.
[[nodiscard]] Result<SelectionRules> load_selection_rules(storage::DatabasePool& pool,
                                                          const codecs::LinkingPageListQuery& query);

// The HTML page `page` of `scan` derived under the rules, or none when it is no HTML page or a
// filter leaves it out; `before` is the baseline's row of its normalized URL, null without one.
[[nodiscard]] std::optional<DerivedPage> select_page(const SelectionRules& rules,
                                                     const ScanLinkingFigures& scan,
                                                     const LinkingPageFigures& page,
                                                     const LinkingPageFigures* before);

// What a page sorts by under a key other than the URL, compared member by member in this order.
struct SortValue {
  bool flag = false;
  std::int64_t number = 0;
  double real = 0.0;
};

[[nodiscard]] SortValue sort_value(std::string_view sort_key, const DerivedPage& page);

// -1, 0 or 1 as `a` sorts before, with or after `b` (ascending).
[[nodiscard]] int compare_sort_values(const SortValue& a, const SortValue& b);

// The page's list row; its texts are read from `scan`, the figures `page.page` points into.
[[nodiscard]] LinkingPageMetrics derived_page_metrics(const ScanLinkingFigures& scan,
                                                      const DerivedPage& page);

}  // namespace veldcrawl::commands::linking
