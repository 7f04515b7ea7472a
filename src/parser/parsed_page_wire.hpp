// The binary form of a ParsedPage and of the values a parse request carries, for the pipe between
// the crawl and its parse helper processes (parse_pool/). Integers are unsigned LEB128 in their
// shortest form, flags one byte 0 or 1, a double its eight IEEE 754 bytes little-endian, a text
// its byte length and its bytes, an optional value a flag then the value, a list its count then
// its elements. Every field of a record is written in the order `visit_fields` lists them, one
// list for the writer and the reader alike; the reader refuses anything but the one form the
// writer gives, so that decoding and encoding again gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "parser/parsed_page.hpp"
#include "parser/page_urls.hpp"

namespace veldcrawl::parser {

// Appends values to a byte string in the wire form.
class WireWriter {
 public:
  explicit WireWriter(std::string& out) : out_(&out) {}

  void u64(std::uint64_t value);
  void flag(bool value) { out_->push_back(value ? '\1' : '\0'); }
  void f64(double value);
  void text(std::string_view value);
  void optional_text(const std::optional<std::string>& value);
  void optional_u64(const std::optional<std::uint64_t>& value);
  void scope(CrawlScope value) { u64(static_cast<std::uint64_t>(value)); }
  void layers(const DataLayers& value);
  void page(const ParsedPage& value);

 private:
  std::string* out_;
};

// Reads values of the wire form from one frame's bytes. Every read is checked against the bytes
// left; the first failure sticks (later reads fail too) and keeps its text. No read allocates more
// than the bytes it consumes; a list's count is checked against the bytes left before any element
// is made (each element takes at least one byte a field), and the parser's bounds on a page's
// lists (kMaxPageLinks and the others) hold for a decoded record too.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

  bool u64(std::uint64_t& value);
  bool flag(bool& value);
  bool f64(double& value);
  bool text(std::string& value);
  // A text without a copy: a view into the reader's bytes.
  bool text_view(std::string_view& value);
  bool optional_text(std::optional<std::string>& value);
  bool optional_u64(std::optional<std::uint64_t>& value);
  bool scope(CrawlScope& value);
  bool layers(DataLayers& value);
  bool page(ParsedPage& value);
  // A list's count, refused above `most` or when the bytes left cannot hold that many elements of
  // at least `least_bytes` each.
  bool count(std::uint64_t& value, std::uint64_t least_bytes, std::uint64_t most);
  // Fails the read with `why` (the first failure is kept).
  bool refuse(std::string why);

  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - at_; }
  [[nodiscard]] std::size_t position() const { return at_; }
  // Fails unless every byte was read and no read failed; the text of the first failure.
  [[nodiscard]] Result<void> finish();

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::optional<std::string> error_{};
};

// The record in the wire form, and back. The decoding of a text that is not a whole record in
// that form (cut short, with bytes left over, a count past its bound, a flag neither 0 nor 1, an
// integer not in its shortest form) fails with a text saying what and where.
[[nodiscard]] std::string encode_parsed_page(const ParsedPage& page);
[[nodiscard]] Result<ParsedPage> decode_parsed_page(std::string_view bytes);

}  // namespace veldcrawl::parser
