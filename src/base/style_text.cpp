#include "base/style_text.hpp"

#include <cstddef>

namespace veldcrawl::base {
namespace {

bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool is_identifier_char(char c) {
  return is_identifier_start(c) || (c >= '0' && c <= '9');
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

bool looks_like_style_code(std::string_view text) {
  // Where the scan stands in the shape of one declaration.
  enum class At {
    nothing,     // no property yet
    property,    // a property that began at a word's start, with maybe blanks after it
    name_blank,  // the blanks after a property
    colon,       // its lone colon, with maybe blanks after it
    value,       // a value: a ";" now ends the declaration
  };
  At at = At::nothing;
  // Whether the last character read belongs to a run of identifier characters; a property begins
  // only where no such run goes on.
  bool in_word = false;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == '{' || c == '}') return true;
    if (c == ';') {
      if (at == At::value) return true;
      at = At::nothing;
      in_word = false;
      continue;
    }
    switch (at) {
      case At::value:
        continue;
      case At::colon:
        if (is_blank(c)) continue;
        if (c != '/' && c != ':') {
          at = At::value;
          continue;
        }
        at = At::nothing;
        break;
      case At::property:
      case At::name_blank:
        if (c == ':') {
          const bool lone = i + 1 >= size || text[i + 1] != ':';
          if (lone && text[i - 1] != ':') {
            at = At::colon;
            in_word = false;
            continue;
          }
          at = At::nothing;
          break;
        }
        if (is_blank(c)) {
          at = At::name_blank;
          in_word = false;
          continue;
        }
        if (at == At::property && is_identifier_char(c)) continue;
        at = At::nothing;
        break;
      case At::nothing:
        break;
    }
    // Nothing open: a property may begin here.
    if (!in_word && is_identifier_start(c)) at = At::property;
    in_word = is_identifier_char(c) || c == ':';
  }
  return false;
}

}  // namespace veldcrawl::base
