#include "html_source/page_source.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/optional_text.hpp"
#include "base/unicode.hpp"
#include "codecs/json_writer.hpp"
#include "parser/html_document.hpp"
#include "parser/page_context.hpp"
#include "parser/page_urls.hpp"
#include "parser/selector.hpp"
#include "parser/source_lines.hpp"
#include "platform/charset.hpp"
#include "platform/encoding_detection.hpp"
#include "platform/http.hpp"

namespace veldcrawl::html_source {
namespace {

constexpr long kMaxRedirects = 10;

bool printable_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
  });
}

// The pieces of `source` from `begin` to `end`, at most kRowWidth characters each.
void append_rows(PageSourceView& view, const std::vector<std::uint64_t>& line_starts, std::size_t begin,
                 std::size_t end) {
  const std::string_view source(view.source);
  while (begin < end) {
    // 240 characters take at most 4 bytes each; the cut looks no further than that.
    const std::size_t window = std::min(end - begin, kRowWidth * 4);
    const std::string_view piece = base::truncate_code_points(source.substr(begin, window), kRowWidth);
    // A row holds at least one character even when truncation finds none to keep.
    const std::size_t length = piece.empty() ? window : piece.size();
    view.display_rows.push_back(codecs::SourceDisplayRow{std::string(source.substr(begin, length)),
                                                         parser::line_of_offset(line_starts, begin)});
    begin += length;
  }
}

bool white_space_only(std::string_view piece) {
  return std::all_of(piece.begin(), piece.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; });
}

// The ranges of the rows between neighbouring boundaries. A piece of white space alone would show
// as an empty row: the line break between two tags (with any spaces before it) stays at the end
// of the row it ends, and the indentation before a tag begins that tag's row. So every row holds
// something to read, the rows still cover the source exactly, and each keeps its first line.
std::vector<std::pair<std::size_t, std::size_t>> row_ranges(std::string_view source,
                                                            const std::vector<std::uint64_t>& boundaries) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::optional<std::size_t> indent;  // where white space waiting for the next piece begins
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::size_t begin = boundaries[i];
    const std::size_t end = boundaries[i + 1];
    const std::string_view piece = source.substr(begin, end - begin);
    if (!white_space_only(piece)) {
      ranges.emplace_back(indent.value_or(begin), end);
      indent.reset();
      continue;
    }
    const bool ends_line = piece.back() == '\n' || piece.back() == '\r';
    if (!ends_line) {
      if (!indent) indent = begin;
      continue;
    }
    if (!ranges.empty()) {
      ranges.back().second = end;
    } else {
      ranges.emplace_back(indent.value_or(begin), end);
    }
    indent.reset();
  }
  // White space that ends the source joins the last row unless that row ends its line.
  if (indent) {
    const bool line_ended = !ranges.empty() && (source[ranges.back().second - 1] == '\n' ||
                                                source[ranges.back().second - 1] == '\r');
    if (ranges.empty() || line_ended)
      ranges.emplace_back(*indent, source.size());
    else
      ranges.back().second = source.size();
  }
  return ranges;
}

// The first element of the fragment, in document order, that matches the selector.
std::optional<std::uint32_t> first_match(const parser::HtmlDocument& document,
                                         const parser::Selector& selector) {
  for (std::uint32_t element = 0; element < document.size(); ++element) {
    if (selector.matches(document, element)) return element;
  }
  return std::nullopt;
}

}  // namespace

PageSourceView build_page_source_view(const base::Url& url, std::string final_url, std::uint16_t status_code,
                                      std::optional<std::string> content_type, std::string_view body,
                                      std::uint64_t byte_length,
                                      std::optional<platform::HtmlEncoding> undeclared,
                                      const platform::EncodingHints& hints) {
  PageSourceView view;
  view.url = url.href();
  view.final_url = std::move(final_url);
  view.status_code = status_code;
  view.content_type = std::move(content_type);
  const std::string_view kept = body.substr(0, std::min<std::uint64_t>(body.size(), kSourceCap));
  platform::HtmlEncoding found = platform::sniff_html_encoding(kept, base::optional_view(view.content_type));
  if (found.source == platform::EncodingSource::none) {
    found = undeclared ? *undeclared : platform::detect_undeclared_encoding(kept, hints);
  }
  platform::HtmlBodyDecoding decoding = platform::decode_html_body_as(kept, found);
  view.source = std::move(decoding.text);
  view.encoding = std::string(decoding.encoding);
  view.encoding_source = std::string(platform::encoding_source_name(decoding.source));
  view.byte_length = byte_length;
  view.truncated = byte_length > kSourceCap;

  const std::vector<std::uint64_t> line_starts = parser::line_start_offsets(view.source);
  std::vector<std::uint64_t> boundaries = line_starts;
  boundaries.push_back(0);
  boundaries.push_back(view.source.size());
  for (const parser::HtmlTagOffset& tag : parser::scan_html_tag_offsets(view.source)) {
    boundaries.push_back(tag.start);
    boundaries.push_back(tag.end);
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  for (const auto& [begin, end] : row_ranges(view.source, boundaries))
    append_rows(view, line_starts, begin, end);
  return view;
}

void locate_source_links(PageSourceView& view, const SourceTarget& target) {
  view.target_row.reset();
  view.target_source_line.reset();
  auto page_url = base::Url::parse(view.final_url, nullptr);
  if (!page_url) return;
  static const parser::Selector selector = *parser::Selector::parse("a[href]");
  const std::string_view source(view.source);
  const std::vector<parser::HtmlTagOffset> tags = parser::scan_html_tag_offsets(source);
  // Links resolve against the document's base URL, as the crawl resolved them; only a page with a
  // base element is parsed whole to find the one that counts.
  const bool has_base = std::any_of(tags.begin(), tags.end(), [](const parser::HtmlTagOffset& tag) {
    return tag.name == "base" && !tag.closing && !tag.in_template;
  });
  const base::Url base_url =
      has_base ? parser::document_base_url(*page_url, parser::HtmlDocument::parse(source).base_href())
               : *page_url;
  const bool base_is_page = parser::is_same_document(*page_url, base_url);
  std::uint64_t counted = 0;
  std::vector<std::uint64_t> matches;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const parser::HtmlTagOffset& tag = tags[i];
    // A template's links are not the page's.
    if (tag.name != "a" || tag.closing || tag.in_template) continue;
    std::uint64_t end = source.size();
    for (std::size_t j = i + 1; j < tags.size(); ++j) {
      if (tags[j].name != "a") continue;
      end = tags[j].closing ? tags[j].end : tags[j].start;
      break;
    }
    const parser::HtmlDocument fragment =
        parser::HtmlDocument::parse_fragment(source.substr(tag.start, end - tag.start));
    const auto element = first_match(fragment, selector);
    if (!element) continue;
    const std::string_view href = fragment.attribute(*element, "href").value_or(std::string_view());
    if (!parser::followable_reference(href, base_is_page)) continue;
    const std::uint64_t index = counted++;

    bool url_matches = false;
    if (target.raw_href) {
      url_matches = href == *target.raw_href;
    } else if (href == target.target_url) {
      url_matches = true;
    } else if (auto resolved = base::Url::parse(href, &base_url)) {
      // A web link's target is stored in crawl form (the hex digits of its escapes in upper case,
      // no user information); compare it in that form.
      if (const auto crawl = parser::canonicalize_crawl_url(*resolved)) {
        url_matches = crawl->href() == target.target_url;
      } else {
        resolved->set_fragment(std::nullopt);
        url_matches = resolved->href() == target.target_url;
      }
    }
    if (!url_matches) continue;
    if (target.missing_anchor &&
        (fragment.element(*element).has_element_child || parser::link_anchor_text(fragment, *element))) {
      continue;
    }
    if (target.link_index && *target.link_index != index) continue;
    matches.push_back(tag.start);
  }
  if (matches.size() != 1) return;
  const std::uint64_t offset = matches.front();
  std::uint64_t row_start = 0;
  for (std::size_t row = 0; row < view.display_rows.size(); ++row) {
    const std::uint64_t row_end = row_start + view.display_rows[row].text.size();
    if (offset >= row_start && offset < row_end) {
      view.target_row = row;
      break;
    }
    row_start = row_end;
  }
  if (!view.target_row) return;
  view.target_source_line = parser::line_of_offset(parser::line_start_offsets(source), offset);
}

void locate_source_links_in_helper(PageSourceView& view, const SourceTarget& target,
                                   parse_pool::HelperPool& helpers) {
  view.target_row.reset();
  view.target_source_line.reset();
  parse_pool::LocateRequest request;
  request.source = view.source;
  request.final_url = view.final_url;
  request.row_lengths.reserve(view.display_rows.size());
  for (const codecs::SourceDisplayRow& row : view.display_rows)
    request.row_lengths.push_back(row.text.size());
  request.target_url = target.target_url;
  request.missing_anchor = target.missing_anchor;
  request.raw_href = target.raw_href;
  request.link_index = target.link_index;
  auto located = helpers.locate(std::move(request));
  if (!located) return;
  // A row the view does not have is not believed.
  const parse_pool::Located& where = located.value();
  if (where.target_row && *where.target_row >= view.display_rows.size()) return;
  view.target_row = where.target_row;
  view.target_source_line = where.target_source_line;
}

std::string write_page_source_view(const PageSourceView& view) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "url", view.url);
  codecs::write_json_str_field(object, "finalUrl", view.final_url);
  codecs::write_json_u64_field(object, "statusCode", view.status_code);
  codecs::write_json_opt_string_field(object, "contentType", view.content_type);
  codecs::write_json_str_field(object, "source", view.source);
  codecs::write_json_opt_u64_field(object, "targetRow", view.target_row);
  codecs::write_json_opt_u64_field(object, "targetSourceLine", view.target_source_line);
  codecs::write_source_display_rows_field(object, view.display_rows);
  codecs::write_json_u64_field(object, "byteLength", view.byte_length);
  codecs::write_json_bool_field(object, "truncated", view.truncated);
  codecs::write_json_str_field(object, "encoding", view.encoding);
  codecs::write_json_str_field(object, "encodingSource", view.encoding_source);
  object.close();
  return out;
}

Result<PageSourceView> get_page_source(std::string_view url, const std::optional<SourceTarget>& target,
                                       const PageSourceOptions& options) {
  auto parsed = base::Url::parse(url, nullptr);
  if (!parsed) return fail("Invalid URL: " + parsed.error());
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return fail("Source code can be loaded only for HTTP or HTTPS URLs.");
  }
  platform::HttpClientOptions client_options;
  client_options.user_agent = std::string(kSourceViewerUserAgent);
  client_options.connect_timeout = options.timeout;
  client_options.request_timeout = options.timeout;
  auto client = platform::HttpClient::create(std::move(client_options));
  if (!client) return client.take_error();
  platform::HttpRequest request;
  request.url = parsed->href();
  request.max_redirects = kMaxRedirects;
  request.keep_body_bytes = kSourceCap;
  auto response = (*client)->fetch(std::move(request));
  if (!response) return response.take_error();
  if (response->body_error) return fail(*response->body_error);
  std::optional<std::string> content_type;
  if (const auto value = platform::first_header_value(response->headers, "content-type");
      value && printable_header(*value)) {
    content_type = std::string(*value);
  }
  std::optional<std::string> content_language;
  if (const auto value = platform::first_header_value(response->headers, "content-language");
      value && printable_header(*value)) {
    content_language = std::string(*value);
  }
  const auto status = static_cast<std::uint16_t>(std::clamp<std::int64_t>(response->status, 0, 65535));
  parse_pool::HelperPool& helpers =
      options.helpers != nullptr ? *options.helpers : parse_pool::HelperPool::shared();
  const std::string body = response->body.value_or(std::string());
  const std::string_view kept =
      std::string_view(body).substr(0, std::min<std::size_t>(body.size(), kSourceCap));
  std::optional<platform::HtmlEncoding> undeclared;
  if (platform::sniff_html_encoding(kept, base::optional_view(content_type)).source ==
      platform::EncodingSource::none) {
    // The page's text is read in a helper, as the crawl's parse reads it, with the same hints (the
    // final URL's host and the Content-Language); a helper that cannot answer leaves the detection
    // from the bytes and those hints, without the document's language.
    if (auto found = helpers.page_encoding(kept, response->final_url, base::optional_view(content_language));
        found)
      undeclared = found.value();
  }
  platform::EncodingHints hints;
  hints.content_language = base::optional_view(content_language);
  const auto final_url = base::Url::parse(response->final_url, nullptr);
  if (final_url && final_url->has_host()) hints.host = final_url->host();
  PageSourceView view = build_page_source_view(*parsed, response->final_url, status, std::move(content_type),
                                               body, response->body_bytes, undeclared, hints);
  if (target) locate_source_links_in_helper(view, *target, helpers);
  return view;
}

}  // namespace veldcrawl::html_source
