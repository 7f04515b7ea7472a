// How the reports people read show a URL. As text, a document shows its readable form
// (base::readable_url: the letters of a Greek, Cyrillic or Arabic address instead of their percent
// escapes, keeping escaped whatever could be read as another address); a link's target keeps the
// stored URL. The tables for other programs (the CSV, XLSX and JSON data exports, the report
// bundle's CSV tables and workbooks, the tracker tasks' "exampleUrls") keep the stored URL exactly.
// A page draws the text with url_html, each segment isolated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veldcrawl::commands::reports {

// The text a document shows for a stored URL; any other text comes back unchanged.
[[nodiscard]] std::string url_text(std::string_view stored_url);

// The HTML a document page draws a stored URL with: url_text, left to right (a span with
// dir="ltr"), each of its segments in a <bdi> and the delimiters between them as they are
// (base::url_pieces), all HTML-escaped. Right-to-left segments keep their order, printed too, and
// the text a reader selects is the readable URL without any bidirectional control character. An
// empty URL draws nothing.
[[nodiscard]] std::string url_html(std::string_view stored_url);

// url_text of each URL, in order.
[[nodiscard]] std::vector<std::string> url_texts(const std::vector<std::string>& stored_urls);

}  // namespace veldcrawl::commands::reports
