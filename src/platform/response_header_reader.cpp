#include "platform/response_header_reader.hpp"

#include <string>

namespace veldcrawl::platform {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// `text` without leading and trailing spaces and tabs (the optional white space of RFC 9110).
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The line without the LF or CR LF that ends it, each other CR and each NUL a space.
std::string line_content(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string content(line);
  for (char& c : content) {
    if (c == '\r' || c == '\0') c = ' ';
  }
  return content;
}

}  // namespace

ResponseHeaderReader::Line ResponseHeaderReader::read(std::string_view line, HeaderLineContext context) {
  bytes_ += line.size();
  if (too_large_ || bytes_ > max_bytes_) {
    too_large_ = true;
    return Line::too_large;
  }
  if (state_ == State::after_final) {
    if (context.redirects <= redirects_at_final_) return Line::trailer;
    state_ = State::status_line;
  }
  if (state_ == State::status_line) {
    fields_.clear();
    folding_ = false;
    state_ = State::fields;
    return Line::status;
  }
  if (!line.empty() && (line.front() == '\r' || line.front() == '\n')) {
    folding_ = false;
    if (context.status >= 100 && context.status <= 199) {
      fields_.clear();
      state_ = State::status_line;
      return Line::interim_end;
    }
    state_ = State::after_final;
    redirects_at_final_ = context.redirects;
    return Line::final_end;
  }
  return read_field_line(line);
}

ResponseHeaderReader::Line ResponseHeaderReader::read_field_line(std::string_view line) {
  const std::string content = line_content(line);
  if (!content.empty() && is_blank(content.front())) {
    if (!folding_) return Line::dropped;
    std::string& value = fields_.back().value;
    const std::string_view more = trim_ows(content);
    if (!more.empty()) {
      if (!value.empty()) value += ' ';
      value += more;
    }
    return Line::continued;
  }
  const std::size_t colon = content.find(':');
  if (colon == std::string::npos) {
    folding_ = false;
    return Line::dropped;
  }
  const std::string_view text(content);
  fields_.push_back(
      HttpHeader{std::string(text.substr(0, colon)), std::string(trim_ows(text.substr(colon + 1)))});
  folding_ = true;
  return Line::field;
}

}  // namespace veldcrawl::platform
