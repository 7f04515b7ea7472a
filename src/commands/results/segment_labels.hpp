// URL segment labels: the first path segment of a page's address, by which the scan summary and
// the URL segment list group a scan's pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldcrawl::commands::results {

// "/" + the first path segment that is not blank once Unicode white space is trimmed (kept as it
// stands in the path) + "/"; "Homepage" for a URL whose path has no such segment (the root, an
// opaque path); "Other" for a text that does not parse as an absolute URL (WHATWG URL Standard).
[[nodiscard]] std::string url_segment_label(std::string_view url);

// The label as the URL table's `urlPrefix` filter takes it; none for "Homepage" and "Other".
[[nodiscard]] std::optional<std::string> segment_filter_value(std::string_view label);

}  // namespace veldcrawl::commands::results
