#include "crawler/parser/source_lines.hpp"

#include <algorithm>
#include <limits>

#include "crawler/parser/tag_attributes.hpp"
#include "crawler/text_utils.hpp"

namespace veldcrawl::crawler::parser {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

bool ends_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

bool is_raw_text_element(std::string_view name) {
  static constexpr std::string_view kRawText[] = {"script", "style",  "title",   "textarea",
                                                  "xmp",    "iframe", "noembed", "noframes"};
  return std::find(std::begin(kRawText), std::end(kRawText), name) != std::end(kRawText);
}

// Just past the first ">" at or after `pos` that is not inside a quoted run; npos when none.
std::size_t end_of_tag(std::string_view text, std::size_t pos) {
  char quote = '\0';
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return pos + 1;
    }
  }
  return std::string_view::npos;
}

// end_of_tag for a start tag, counting in `attributes` the attributes before its ">" as the HTML
// tokenizer reads them: a name starts outside a name or value; an unquoted value runs to white
// space, "/" included. The end is found by end_of_tag's rule, so a quote anywhere opens a run.
std::size_t end_of_start_tag(std::string_view text, std::size_t pos, std::uint64_t& attributes) {
  enum class At { before_name, name, after_name, before_value, value };
  At at = At::before_name;
  char quote = '\0';
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
      continue;
    }
    if (c == '>') return pos + 1;
    if (c == '"' || c == '\'') {
      quote = c;
      if (at == At::before_name || at == At::after_name) {
        ++attributes;
        at = At::name;
      } else if (at == At::before_value) {
        // A quoted value: what follows it starts another attribute.
        at = At::before_name;
      }
      continue;
    }
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    switch (at) {
      case At::before_name:
        if (!space && c != '/') {
          ++attributes;
          at = At::name;
        }
        break;
      case At::name:
        if (space) {
          at = At::after_name;
        } else if (c == '/') {
          at = At::before_name;
        } else if (c == '=') {
          at = At::before_value;
        }
        break;
      case At::after_name:
        if (c == '/') {
          at = At::before_name;
        } else if (c == '=') {
          at = At::before_value;
        } else if (!space) {
          ++attributes;
          at = At::name;
        }
        break;
      case At::before_value:
        if (!space) at = At::value;
        break;
      case At::value:
        if (space) at = At::before_name;
        break;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::uint64_t> line_start_offsets(std::string_view text) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) starts.push_back(i + 1);
  }
  return starts;
}

std::uint64_t line_of_offset(const std::vector<std::uint64_t>& line_starts, std::uint64_t offset) {
  return static_cast<std::uint64_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) -
                                    line_starts.begin());
}

std::vector<HtmlTagOffset> scan_html_tag_offsets(std::string_view original) {
  return scan_lowered_html_tag_offsets(ascii_lower(original));
}

std::vector<HtmlTagOffset> scan_lowered_html_tag_offsets(std::string_view text) {
  return scan_lowered_html_tags_bounded(text, std::numeric_limits<std::uint64_t>::max()).tags;
}

BoundedTagScan scan_lowered_html_tags_bounded(std::string_view text, std::uint64_t max_items) {
  BoundedTagScan scan;
  std::vector<HtmlTagOffset>& tags = scan.tags;
  // At most one tag per "<": one count saves the list's regrowth on large pages. A bounded scan
  // counts over as many bytes as its items could take, so that scanning a long text piece by piece
  // stays linear.
  const std::size_t counted = max_items >= text.size() ? text.size() : static_cast<std::size_t>(max_items) * 64;
  const auto lt_count =
      static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + std::min(counted, text.size()), '<'));
  tags.reserve(static_cast<std::size_t>(std::min(lt_count, max_items)));
  std::uint64_t items = 0;
  // False once the items of the next tag or comment would pass the bound: the scan stops before it.
  const auto take = [&](std::uint64_t more, std::size_t at) {
    if (items > 0 && more > max_items - std::min(items, max_items)) {
      scan.cut = at;
      return false;
    }
    items += more;
    return true;
  };
  std::string raw_text;  // the raw-text element being skipped, or empty
  std::size_t cursor = 0;
  for (;;) {
    std::size_t lt;
    if (raw_text.empty()) {
      lt = text.find('<', cursor);
    } else {
      lt = text.find("</" + raw_text, cursor);
    }
    if (lt == std::string_view::npos) break;
    if (text.compare(lt, 4, "<!--") == 0) {
      if (!take(1, lt)) break;
      const std::size_t close = text.find("-->", lt + 4);
      if (close == std::string_view::npos) break;
      cursor = close + 3;
      continue;
    }
    if (lt + 1 >= text.size()) break;
    const char next = text[lt + 1];
    if (next == '!' || next == '?') {
      if (!take(1, lt)) break;
      const std::size_t end = end_of_tag(text, lt + 2);
      if (end == std::string_view::npos) break;
      cursor = end;
      continue;
    }
    bool closing = false;
    std::size_t name_start = lt + 1;
    if (next == '/') {
      closing = true;
      name_start = lt + 2;
      if (name_start >= text.size()) {
        cursor = lt + 1;
        continue;
      }
    }
    std::size_t name_end = name_start;
    while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
    const bool first_is_letter = name_end > name_start && text[name_start] >= 'a' && text[name_start] <= 'z';
    if (name_end == name_start || name_end >= text.size() || !first_is_letter || !ends_name(text[name_end])) {
      cursor = lt + 1;
      continue;
    }
    const std::string_view name = text.substr(name_start, name_end - name_start);
    const bool recorded = raw_text.empty() || (closing && name == raw_text);
    std::uint64_t attributes = 0;
    const std::size_t found_end = recorded && !closing ? end_of_start_tag(text, name_end, attributes)
                                                       : end_of_tag(text, name_end);
    const std::size_t end = found_end == std::string_view::npos ? text.size() : found_end;
    if (!recorded) {
      cursor = end;
      continue;
    }
    if (!closing) {
      // The parser is given at most kMaxTagAttributes of them (tag_attributes.hpp).
      if (!take(1 + std::min<std::uint64_t>(attributes, kMaxTagAttributes), lt)) break;
      ++scan.start_tags;
    }
    if (!closing && is_raw_text_element(name)) {
      raw_text = std::string(name);
    } else {
      raw_text.clear();
    }
    tags.push_back(HtmlTagOffset{std::string(name), lt, end, closing});
    cursor = end;
    if (cursor >= text.size()) break;
  }
  return scan;
}

std::size_t first_tag_at_or_after(const std::vector<HtmlTagOffset>& tags, std::uint64_t offset) {
  return static_cast<std::size_t>(
      std::lower_bound(tags.begin(), tags.end(), offset,
                       [](const HtmlTagOffset& tag, std::uint64_t value) { return tag.start < value; }) -
      tags.begin());
}

}  // namespace veldcrawl::crawler::parser
