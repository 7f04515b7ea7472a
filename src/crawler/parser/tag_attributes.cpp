#include "crawler/parser/tag_attributes.hpp"

#include <algorithm>
#include <cstring>

namespace veldcrawl::crawler::parser {
namespace {

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

// How the tokenizer reads the text after a start tag, as the tree builder switches it (scripting
// off, so noscript is ordinary markup).
enum class TextState { data, raw_text, plaintext };

TextState text_state_after(std::string_view name) {
  static constexpr std::string_view kRawText[] = {"script",  "style",    "xmp",   "iframe",
                                                  "noembed", "noframes", "title", "textarea"};
  for (const std::string_view raw : kRawText) {
    if (equals_ignoring_case(name, raw)) return TextState::raw_text;
  }
  if (equals_ignoring_case(name, "plaintext")) return TextState::plaintext;
  return TextState::data;
}

struct TagRest {
  // Just past the tag's ">", or the text's end when the tag is not closed.
  std::size_t end = 0;
  bool closed = false;
  bool self_closing = false;
  std::size_t attributes = 0;
  // Just past the last character of the last kept attribute (its name, "=" or value).
  std::size_t cut = 0;
};

// Reads a tag from just after its name to its end by the tokenizer's attribute states.
TagRest read_tag_rest(std::string_view html, std::size_t pos, std::size_t max_attributes) {
  enum class At { before_name, name, after_name, before_value, unquoted, after_quoted, self_closing };
  TagRest tag;
  At at = At::before_name;
  std::size_t last_end = pos;  // just past the last character of the current attribute
  const auto begin_attribute = [&] {
    ++tag.attributes;
    if (tag.attributes == max_attributes + 1) tag.cut = last_end;
  };
  const auto emit = [&](std::size_t gt, bool self_closing) {
    tag.end = gt + 1;
    tag.closed = true;
    tag.self_closing = self_closing;
    if (tag.attributes <= max_attributes) tag.cut = last_end;
    return tag;
  };
  const std::size_t n = html.size();
  while (pos < n) {
    const char c = html[pos];
    switch (at) {
      case At::before_name:
        if (is_tag_space(c)) break;
        if (c == '/' || c == '>') {
          at = At::after_name;
          continue;  // reconsumed
        }
        begin_attribute();
        at = At::name;
        last_end = pos + 1;
        break;
      case At::name:
        if (is_tag_space(c) || c == '/' || c == '>') {
          at = At::after_name;
          continue;
        }
        if (c == '=') at = At::before_value;
        last_end = pos + 1;
        break;
      case At::after_name:
        if (is_tag_space(c)) break;
        if (c == '/') {
          at = At::self_closing;
        } else if (c == '=') {
          at = At::before_value;
          last_end = pos + 1;
        } else if (c == '>') {
          return emit(pos, false);
        } else {
          begin_attribute();
          at = At::name;
          last_end = pos + 1;
        }
        break;
      case At::before_value:
        if (is_tag_space(c)) break;
        if (c == '"' || c == '\'') {
          const void* close = std::memchr(html.data() + pos + 1, c, n - pos - 1);
          if (!close) {
            pos = n;
            continue;
          }
          pos = static_cast<std::size_t>(static_cast<const char*>(close) - html.data());
          last_end = pos + 1;
          at = At::after_quoted;
          break;
        }
        if (c == '>') return emit(pos, false);
        at = At::unquoted;
        last_end = pos + 1;
        break;
      case At::unquoted:
        if (is_tag_space(c)) {
          at = At::before_name;
        } else if (c == '>') {
          return emit(pos, false);
        } else {
          last_end = pos + 1;
        }
        break;
      case At::after_quoted:
        if (is_tag_space(c)) {
          at = At::before_name;
        } else if (c == '/') {
          at = At::self_closing;
        } else if (c == '>') {
          return emit(pos, false);
        } else {
          at = At::before_name;
          continue;
        }
        break;
      case At::self_closing:
        if (c == '>') return emit(pos, true);
        at = At::before_name;
        continue;
    }
    ++pos;
  }
  tag.end = n;
  if (tag.attributes <= max_attributes) tag.cut = last_end;
  return tag;
}

// Just past the end of the comment whose "<!--" ends before `pos`: "-->", "--!>", or the abrupt
// "<!-->" and "<!--->"; the text's end when it is not closed.
std::size_t comment_end(std::string_view html, std::size_t pos) {
  if (html.substr(pos, 1) == ">") return pos + 1;
  if (html.substr(pos, 2) == "->") return pos + 2;
  for (;;) {
    const std::size_t dashes = html.find("--", pos);
    if (dashes == std::string_view::npos) return html.size();
    std::size_t after = dashes + 2;
    while (after < html.size() && html[after] == '-') ++after;
    if (html.substr(after, 1) == ">") return after + 1;
    if (html.substr(after, 2) == "!>") return after + 2;
    pos = after;
  }
}

// Just past the first ">" from `pos` (bogus comments and declarations); the text's end when none.
std::size_t bogus_comment_end(std::string_view html, std::size_t pos) {
  const std::size_t gt = html.find('>', pos);
  return gt == std::string_view::npos ? html.size() : gt + 1;
}

std::size_t tag_name_end(std::string_view html, std::size_t pos) {
  while (pos < html.size() && !is_tag_space(html[pos]) && html[pos] != '/' && html[pos] != '>') ++pos;
  return pos;
}

}  // namespace

AttributeLimitedHtml attribute_limited_html(std::string_view html, std::size_t max_attributes) {
  AttributeLimitedHtml result;
  std::size_t copied = 0;
  // A tag read as `tag`: past the limit, the copy takes it only up to its last kept attribute and
  // closes it as it was closed.
  const auto limit = [&](const TagRest& tag) {
    if (tag.attributes <= max_attributes) return;
    if (!result.text) {
      result.text.emplace();
      result.text->reserve(html.size());
    }
    result.text->append(html.substr(copied, tag.cut - copied));
    if (tag.closed) result.text->append(tag.self_closing ? " />" : ">");
    copied = tag.end;
    result.dropped += tag.attributes - max_attributes;
  };
  const std::size_t n = html.size();
  TextState state = TextState::data;
  std::string_view raw_name;  // the element whose raw text is being read
  std::size_t pos = 0;
  while (pos < n && state != TextState::plaintext) {
    if (state == TextState::raw_text) {
      // Only the end tag of the element that began the raw text ends it.
      const std::size_t lt = html.find("</", pos);
      if (lt == std::string_view::npos) break;
      const std::size_t name_start = lt + 2;
      const std::size_t after = name_start + raw_name.size();
      if (after < n && equals_ignoring_case(html.substr(name_start, raw_name.size()), raw_name) &&
          (is_tag_space(html[after]) || html[after] == '/' || html[after] == '>')) {
        const TagRest tag = read_tag_rest(html, after, max_attributes);
        limit(tag);
        state = TextState::data;
        pos = tag.end;
      } else {
        pos = lt + 2;
      }
      continue;
    }
    const void* found = std::memchr(html.data() + pos, '<', n - pos);
    if (!found) break;
    const auto lt = static_cast<std::size_t>(static_cast<const char*>(found) - html.data());
    pos = lt + 1;
    if (pos >= n) break;
    const char c = html[pos];
    if (c == '!') {
      pos = html.substr(pos + 1, 2) == "--" ? comment_end(html, pos + 3) : bogus_comment_end(html, pos + 1);
    } else if (c == '?') {
      pos = bogus_comment_end(html, pos + 1);
    } else if (c == '/') {
      if (pos + 1 < n && is_ascii_alpha(html[pos + 1])) {
        const TagRest tag = read_tag_rest(html, tag_name_end(html, pos + 1), max_attributes);
        limit(tag);
        pos = tag.end;
      } else if (pos + 1 < n && html[pos + 1] == '>') {
        pos += 2;
      } else {
        pos = bogus_comment_end(html, pos + 1);
      }
    } else if (is_ascii_alpha(c)) {
      const std::size_t name_end = tag_name_end(html, pos);
      const std::string_view name = html.substr(pos, name_end - pos);
      const TagRest tag = read_tag_rest(html, name_end, max_attributes);
      limit(tag);
      pos = tag.end;
      if (tag.closed) {
        state = text_state_after(name);
        raw_name = name;
      }
    }
  }
  if (result.text) result.text->append(html.substr(copied));
  return result;
}

}  // namespace veldcrawl::crawler::parser
