/*
 * Parses one JSON text into a `Json` value by recursive descent over a single byte position,
 * optionally recording where each value begins and ends. `parse_value` picks a parser from the
 * first byte, and arrays and objects call it again for their children. On success a parser leaves
 * `pos_` just past what it consumed. On failure it stores a message and offset through `fail_at`
 * and returns false, which callers pass up at once, so the first error is the one reported. Only
 * then is the offset turned into a line and column.
 */
#include "codecs/json_reader.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "base/utf8.hpp"

namespace veldcrawl::codecs {
namespace {

using value_t = nlohmann::detail::value_t;
using Members = Json::object_t::Container;

// Bytes a string literal can copy without a closer look: everything but `"`, `\`, controls and
// the start of a multi-byte sequence.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> table{};
  // 0x7F counts as plain, since JSON forbids only raw controls below 0x20. Bytes from 0x80 up stay
  // false so that `parse_string` sends them through the UTF-8 check.
  for (int b = 0x20; b < 0x80; ++b) table[static_cast<std::size_t>(b)] = true;
  table['"'] = false;
  table['\\'] = false;
  return table;
}();

// Objects with more members than this find duplicate keys through a hash set instead of a scan.
constexpr std::size_t kLinearKeyScanLimit = 64;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Good for one text only, as position and depth are never reset. It keeps a view of the text and a
// reference to the options, so both must outlive it.
class Reader {
 public:
  Reader(std::string_view text, const JsonReadOptions& options) : text_(text), options_(options) {}

  Result<Json> read(JsonSpan* span) {
    Json value;
    skip_white_space();
    if (!parse_value(value, span)) return take_failure();
    skip_white_space();
    if (pos_ != text_.size()) {
      fail_at("trailing characters", pos_);
      return take_failure();
    }
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Callers check `at_end()` first, because indexing a `string_view` does no range check.
  char peek() const { return text_[pos_]; }

  void skip_white_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++pos_;
    }
  }

  // Returns false in every case, so a parser can record the error and leave in one statement.
  bool fail_at(std::string message, std::size_t offset) {
    error_ = std::move(message);
    error_offset_ = offset;
    return false;
  }

  // The line and column are worked out only here, because finding them scans the text from its
  // start.
  Result<Json> take_failure() { return fail(error_ + position_suffix(text_, error_offset_)); }

  // Callers skip white space first, so that `begin` falls on the value's own first byte. In `[10,
  // 2]` the array spans 0 to 7 and its children 1 to 3 and 5 to 6, with each end exclusive.
  bool parse_value(Json& out, JsonSpan* span) {
    if (at_end()) return fail_at("EOF while parsing a value", pos_);
    if (span) span->begin = pos_;
    bool ok;
    switch (peek()) {
      case '{':
        ok = parse_object(out, span);
        break;
      case '[':
        ok = parse_array(out, span);
        break;
      case '"': {
        // The string node is created first so that the text is decoded straight into its storage.
        out = Json(value_t::string);
        ok = parse_string(out.get_ref<Json::string_t&>());
        break;
      }
      case 't':
        ok = parse_literal("true", out, Json(true));
        break;
      case 'f':
        ok = parse_literal("false", out, Json(false));
        break;
      case 'n':
        ok = parse_literal("null", out, Json(nullptr));
        break;
      default:
        // Every other first byte lands here; `parse_number` answers "expected value" when it is
        // neither a digit nor a minus sign.
        ok = parse_number(out);
    }
    if (span) span->end = pos_;
    return ok;
  }

  // What follows the word is not examined: in `truex` the literal is taken and the caller then
  // rejects the `x`. For `trux` the error points at offset 3, where the text departs from the
  // word.
  bool parse_literal(std::string_view word, Json& out, Json value) {
    if (text_.compare(pos_, word.size(), word) != 0) {
      // Point at the first character that differs, as a person would look for it.
      std::size_t i = 0;
      while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
      if (pos_ + i >= text_.size()) return fail_at("EOF while parsing a value", pos_ + i);
      return fail_at("expected ident", pos_ + i);
    }
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  // Arrays and objects share this count, which bounds the recursion and with it the use of the
  // call stack. With a limit of 2, `[[1]]` passes and a third nested bracket fails at its own
  // offset. Failing paths need not lower the count, since parsing stops there.
  bool enter(std::size_t at) {
    if (++depth_ > options_.max_depth) return fail_at("recursion limit exceeded", at);
    return true;
  }

  bool parse_array(Json& out, JsonSpan* span) {
    const std::size_t open = pos_;
    if (!enter(open)) return false;
    ++pos_;
    out = Json(value_t::array);
    auto& elements = out.get_ref<Json::array_t&>();
    skip_white_space();
    // The empty array is settled before the loop, so a `]` met at the top of the loop can only
    // follow a comma.
    if (!at_end() && peek() == ']') {
      ++pos_;
      --depth_;
      return true;
    }
    while (true) {
      skip_white_space();
      if (at_end()) return fail_at("EOF while parsing a list", pos_);
      if (peek() == ']') return fail_at("trailing comma", pos_);
      JsonSpan* child = nullptr;
      // The pointer is used only until this element is parsed; the next `emplace_back` on the same
      // list may move the spans.
      if (span) child = &span->children.emplace_back();
      if (!parse_value(elements.emplace_back(), child)) return false;
      skip_white_space();
      if (at_end()) return fail_at("EOF while parsing a list", pos_);
      const char c = peek();
      ++pos_;
      if (c == ']') break;
      if (c != ',') return fail_at("expected `,` or `]`", pos_ - 1);
    }
    --depth_;
    return true;
  }

  // Members are appended directly to the object's underlying container, so keys stay unique only
  // because each one is looked up through `index` first.
  bool parse_object(Json& out, JsonSpan* span) {
    const std::size_t open = pos_;
    if (!enter(open)) return false;
    ++pos_;
    out = Json(value_t::object);
    Members& members = out.get_ref<Json::object_t&>();
    skip_white_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      --depth_;
      return true;
    }
    KeyIndex index(members);
    std::string key;
    while (true) {
      skip_white_space();
      if (at_end()) return fail_at("EOF while parsing an object", pos_);
      if (peek() == '}') return fail_at("trailing comma", pos_);
      if (peek() != '"') return fail_at("key must be a string", pos_);
      // Kept so that a duplicate is reported at its key's opening quotation mark, not after the
      // colon.
      const std::size_t key_at = pos_;
      key.clear();
      if (!parse_string(key)) return false;
      skip_white_space();
      if (at_end()) return fail_at("EOF while parsing an object", pos_);
      if (peek() != ':') return fail_at("expected `:`", pos_);
      ++pos_;
      skip_white_space();

      const std::size_t earlier = index.find(key);
      if (earlier != KeyIndex::npos && options_.refuse_duplicate_keys) {
        return fail_at("duplicate field `" + key + "`", key_at);
      }
      if (earlier == KeyIndex::npos) {
        JsonSpan* child = nullptr;
        // Exactly one span is added per stored member, in the same order, so `children[i]` always
        // belongs to `members[i]`. The replacement branch relies on this.
        if (span) child = &span->children.emplace_back();
        members.emplace_back(std::move(key), nullptr);
        index.added();
        if (!parse_value(members.back().second, child)) return false;
      } else {
        // The last value wins and keeps the first key's place.
        JsonSpan replacement;
        // Parsed aside and moved in only on success. With duplicates allowed,
        // `{"a":1,"b":2,"a":3}` yields `a` = 3 followed by `b` = 2, and the span of `a` then
        // covers the `3`.
        Json value;
        if (!parse_value(value, span ? &replacement : nullptr)) return false;
        members[earlier].second = std::move(value);
        if (span) span->children[earlier] = std::move(replacement);
      }
      // The key may have been moved into the new member, so it gets a fresh string before the next
      // round.
      key = std::string();

      skip_white_space();
      if (at_end()) return fail_at("EOF while parsing an object", pos_);
      const char c = peek();
      ++pos_;
      if (c == '}') break;
      if (c != ',') return fail_at("expected `,` or `}`", pos_ - 1);
    }
    --depth_;
    return true;
  }

  // Duplicate-key lookup over the members read so far: a scan for small objects, a hash map for
  // large ones (so a hostile object with a million keys stays linear).
  class KeyIndex {
   public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    explicit KeyIndex(const Members& members) : members_(members) {}

    // Scans while at most 64 members are stored. The first lookup that finds 65 enters them all in
    // the map, which is used from then on. The map owns copies of the keys, so growth of the
    // member list cannot invalidate it.
    std::size_t find(const std::string& key) {
      if (lookup_.empty()) {
        if (members_.size() <= kLinearKeyScanLimit) {
          for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].first == key) return i;
          }
          return npos;
        }
        for (std::size_t i = 0; i < members_.size(); ++i) lookup_.emplace(members_[i].first, i);
      }
      const auto it = lookup_.find(key);
      return it == lookup_.end() ? npos : it->second;
    }

    // The member at the back was just appended.
    void added() {
      // While the map is empty nothing needs recording, because `find` fills it from the complete
      // member list.
      if (!lookup_.empty()) lookup_.emplace(members_.back().first, members_.size() - 1);
    }

   private:
    const Members& members_;
    std::unordered_map<std::string, std::size_t> lookup_;
  };

  // Reads four hex digits without moving `pos_`. `at` must not exceed the text's size, or the
  // unsigned subtraction would wrap; both callers ensure this by having matched the bytes before
  // it.
  bool parse_hex4(std::size_t at, unsigned& value) {
    if (text_.size() - at < 4) return fail_at("EOF while parsing a string", text_.size());
    value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at + i]);
      if (digit < 0) return fail_at("invalid escape", at + i);
      value = (value << 4) | static_cast<unsigned>(digit);
    }
    return true;
  }

  bool parse_escape(std::string& out) {
    // pos_ is at the backslash.
    const std::size_t start = pos_;
    if (pos_ + 1 >= text_.size()) return fail_at("EOF while parsing a string", text_.size());
    const char c = text_[pos_ + 1];
    pos_ += 2;
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return fail_at("invalid escape", start + 1);
    }
    unsigned unit;
    if (!parse_hex4(pos_, unit)) return false;
    pos_ += 4;
    // A surrogate on its own is not a scalar value and must not reach `utf8_append`, so an escape
    // that starts with a trailing one is refused here.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at("lone trailing surrogate in hex escape", start);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (text_.compare(pos_, 2, "\\u") != 0) return fail_at("lone leading surrogate in hex escape", start);
      unsigned low;
      if (!parse_hex4(pos_ + 2, low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_at("lone leading surrogate in hex escape", start);
      // Skips the second escape whole: backslash, `u` and four digits.
      pos_ += 6;
      base::utf8_append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
    base::utf8_append(out, unit);
    return true;
  }

  // Expects `pos_` at the opening quotation mark and appends to `out` without clearing it, which
  // is why `parse_object` clears its reused key first.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quotation mark
    const char* data = text_.data();
    while (true) {
      std::size_t run = pos_;
      while (run < text_.size() && kPlainStringByte[static_cast<unsigned char>(data[run])]) ++run;
      // Copies the whole run of plain bytes at once; the byte that ended it is then handled on its
      // own.
      out.append(data + pos_, run - pos_);
      pos_ = run;
      if (at_end()) return fail_at("EOF while parsing a string", pos_);
      const unsigned char c = static_cast<unsigned char>(data[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(out)) return false;
      } else if (c < 0x20) {
        return fail_at("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      } else {
        // Multi-byte characters are decoded only to validate them; the original bytes are what
        // gets copied.
        const base::Utf8Step step = base::utf8_decode_at(text_, pos_);
        if (!step.valid) return fail_at("invalid UTF-8 in string", pos_);
        out.append(data + pos_, step.length);
        pos_ += step.length;
      }
    }
  }

  // Checks the JSON grammar by hand before converting, because `std::from_chars` is more lenient
  // and would, for example, accept leading zeros.
  bool parse_number(Json& out) {
    const std::size_t start = pos_;
    std::size_t i = pos_;
    const bool negative = text_[i] == '-';
    if (negative) ++i;
    if (i >= text_.size()) return fail_at("EOF while parsing a value", i);
    if (!is_digit(text_[i])) return fail_at(negative ? "invalid number" : "expected value", i);
    const std::size_t int_begin = i;
    if (text_[i] == '0') {
      ++i;
      // So `01` fails at its second digit instead of being read as 0 with something trailing.
      if (i < text_.size() && is_digit(text_[i])) return fail_at("invalid number", i);
    } else {
      while (i < text_.size() && is_digit(text_[i])) ++i;
    }
    const std::size_t int_end = i;
    std::size_t frac_begin = i;
    std::size_t frac_end = i;
    bool is_float = false;
    if (i < text_.size() && text_[i] == '.') {
      is_float = true;
      ++i;
      frac_begin = i;
      if (i >= text_.size()) return fail_at("EOF while parsing a value", i);
      if (!is_digit(text_[i])) return fail_at("invalid number", i);
      while (i < text_.size() && is_digit(text_[i])) ++i;
      frac_end = i;
    }
    long exponent = 0;
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      is_float = true;
      ++i;
      bool exponent_negative = false;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) {
        exponent_negative = text_[i] == '-';
        ++i;
      }
      if (i >= text_.size()) return fail_at("EOF while parsing a value", i);
      if (!is_digit(text_[i])) return fail_at("invalid number", i);
      while (i < text_.size() && is_digit(text_[i])) {
        // Stops accumulating at 100000, so the value never exceeds 999999 and cannot overflow a
        // `long`, however many digits follow. The remaining digits are still consumed.
        if (exponent < 100000) exponent = exponent * 10 + (text_[i] - '0');
        ++i;
      }
      if (exponent_negative) exponent = -exponent;
    }
    pos_ = i;
    const char* first = text_.data() + start;
    const char* last = text_.data() + i;

    // Integers stay exact and never fall back to `double`: 9223372036854775808 is one too large
    // for the signed type and is stored unsigned, while 18446744073709551616 fits neither and is
    // refused.
    if (!is_float) {
      std::int64_t signed_value;
      auto result = std::from_chars(first, last, signed_value);
      if (result.ec == std::errc()) {
        out = signed_value;
        return true;
      }
      if (!negative) {
        std::uint64_t unsigned_value;
        result = std::from_chars(first, last, unsigned_value);
        if (result.ec == std::errc()) {
          out = unsigned_value;
          return true;
        }
      }
      return fail_at("number out of range", start);
    }

    double value;
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc()) {
      out = value;
      return true;
    }
    // Out of range: too large is an error, too small is zero. Where the first significant digit
    // stands tells which.
    long magnitude = exponent;
    std::size_t k = int_begin;
    while (k < int_end && text_[k] == '0') ++k;
    if (k < int_end) {
      magnitude += static_cast<long>(int_end - k);
    } else {
      std::size_t z = frac_begin;
      while (z < frac_end && text_[z] == '0') ++z;
      magnitude -= static_cast<long>(z - frac_begin);
    }
    // For `1e400` one integer digit gives 400 + 1 = 401, so the number is too large. For
    // `0.001e-400` the two zeros after the point give -400 - 2 = -402, so it becomes zero with its
    // sign kept.
    if (magnitude > 0) return fail_at("number out of range", start);
    out = negative ? -0.0 : 0.0;
    return true;
  }

  std::string_view text_;
  const JsonReadOptions& options_;
  // Never passes the end of the text, which the remaining-length checks and `compare` calls depend
  // on.
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string error_;
  std::size_t error_offset_ = 0;
};

}  // namespace

TextPosition text_position(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    // Count characters, not bytes: continuation bytes do not start a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return {line, column};
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  const TextPosition at = text_position(text, offset);
  return " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

Result<Json> read_json(std::string_view text, const JsonReadOptions& options) {
  return Reader(text, options).read(nullptr);
}

Result<Json> read_json_with_spans(std::string_view text, const JsonReadOptions& options, JsonSpan& spans) {
  // Clears whatever an earlier read left, as children are only ever appended. After a failed read
  // it holds the spans gathered up to the error.
  spans = JsonSpan{};
  return Reader(text, options).read(&spans);
}

}  // namespace veldcrawl::codecs
