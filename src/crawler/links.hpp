// The admission of a crawled page's discoveries: its canonical target under the scan's
// canonicalized-URL policy and the links of its link list, each refusal counted under its skip
// reason. A nofollow link (or a page that says nofollow) is admitted like any other.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "crawler/page_row.hpp"
#include "parser/parsed_page.hpp"

namespace veldcrawl::crawler {

enum class CanonicalizedUrlPolicy { crawl_all, enqueue_canonical, canonical_target_only };

// "enqueue_canonical" and "canonical_target_only" give their policies; any other text crawl_all.
[[nodiscard]] CanonicalizedUrlPolicy canonicalized_url_policy_from_stored(std::string_view text);

// True when the page's links were offered; false when "canonical_target_only" met a canonical
// target elsewhere, so that only the target was offered and "canonicalized_links_skipped" counted.
[[nodiscard]] Result<bool> offer_page_discoveries(PageRunState& run, std::string_view normalized_url,
                                                  std::int64_t depth, const parser::ParsedPage& page);

}  // namespace veldcrawl::crawler
