/*
 * Produces JSON text by appending to a std::string, either from a whole nlohmann value or member
 * by member while the caller walks its own data. Whole values go through two recursive templates,
 * one compact and one indented, and the indented one hands scalars and empty containers to the
 * compact one. Both routes end in the same string and number functions, so a value is spelled
 * alike in either layout. The object and array helpers hold a reference to the output and a
 * first-member flag: the caller starts a member, writes exactly one value, repeats, and finally
 * calls close(), since no destructor does it.
 */
#include "codecs/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.hpp"

namespace veldcrawl::codecs {
namespace {

// What a byte needs inside a string literal: 0 copy as is, 1 escape, 2 start of a multi-byte
// sequence that must be checked.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  // Value-initialised to zeros, so a byte not set below, 0x7F among them, is copied as is.
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[static_cast<std::size_t>(b)] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  // Stray continuation bytes and bytes that can never occur in UTF-8 are in this range too, so
  // they reach the decoder instead of being copied blindly.
  for (int b = 0x80; b < 0x100; ++b) table[static_cast<std::size_t>(b)] = 2;
  return table;
}();

constexpr char kHex[] = "0123456789abcdef";

// Expects only bytes of class 1. After the named cases just control characters below 0x20 remain,
// which is why the default branch can fix the first two hex digits at 00.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\b':
      out.append("\\b", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, 6);
    }
  }
}

// The level must not be negative: the cast to an unsigned size would turn it into a huge count.
void append_indent(std::string& out, int level) {
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Works for both Json and SortedJson. It calls itself once per nesting level, so stack use grows
// with the depth of the value.
template <typename J>
void append_value(std::string& out, const J& value) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::object: {
      out.push_back('{');
      bool first = true;
      // Walks the object's own container by reference, so members come out in its order: insertion
      // order for Json, sorted keys for SortedJson.
      for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_value(out, member);
      }
      out.push_back('}');
      return;
    }
    case value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case value_t::string:
      append_json_string(out, value.template get_ref<const typename J::string_t&>());
      return;
    case value_t::boolean:
      out.append(value.template get<bool>() ? "true" : "false");
      return;
    case value_t::number_integer:
      append_json_i64(out, value.template get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      append_json_u64(out, value.template get<std::uint64_t>());
      return;
    case value_t::number_float:
      append_json_f64(out, value.template get<double>());
      return;
    // Binary and discarded values have no JSON form, so they share null. There is no default
    // label, which lets a compiler warn about an unhandled type.
    case value_t::null:
    case value_t::binary:
    case value_t::discarded:
      out.append("null");
      return;
  }
}

template <typename J>
void append_value_indented(std::string& out, const J& value, int level) {
  using nlohmann::detail::value_t;
  // The emptiness test keeps an empty container on one line; the loop below would leave a bare
  // line break between its brackets.
  if (value.type() == value_t::object && !value.empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
      out.append(first ? "\n" : ",\n");
      first = false;
      // Members sit one level deeper than the brackets. At level 0 a member gets two spaces and
      // the closing brace none; an array inside that member runs at level 1, so its elements get
      // four.
      append_indent(out, level + 1);
      append_json_string(out, key);
      out.append(": ");
      append_value_indented(out, member, level + 1);
    }
    out.push_back('\n');
    append_indent(out, level);
    out.push_back('}');
  } else if (value.type() == value_t::array && !value.empty()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      out.append(first ? "\n" : ",\n");
      first = false;
      append_indent(out, level + 1);
      append_value_indented(out, element, level + 1);
    }
    out.push_back('\n');
    append_indent(out, level);
    out.push_back(']');
  } else {
    append_value(out, value);  // scalars and the empty "{}" / "[]"
  }
}

}  // namespace

// Copies unchanged bytes in runs instead of one at a time: `run` marks where the pending run
// starts, and it is flushed only when something must be replaced. For a"b the quote at index 1
// flushes a, the escape is written, run becomes 2, and the final append adds b.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < size) {
    const unsigned char cls = kByteClass[static_cast<unsigned char>(data[i])];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 1) {
      out.append(data + run, i - run);
      append_escape(out, static_cast<unsigned char>(data[i]));
      run = ++i;
      continue;
    }
    const base::Utf8Step step = base::utf8_decode_at(text, i);
    // A well-formed sequence is only stepped over; it stays in the pending run and is copied with
    // it.
    if (step.valid) {
      i += step.length;
      continue;
    }
    out.append(data + run, i - run);
    out.append("\xEF\xBF\xBD", 3);
    // Skips the ill-formed part just replaced. The loop relies on the step length being at least 1
    // here, or it would never advance.
    i += step.length;
    run = i;
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

void append_json_i64(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room. std::to_chars writes no terminator, hence the append up to result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_json_u64(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_json_f64(std::string& out, double value) {
  // Must come before the conversion, which would spell these values as inf or nan, and JSON has no
  // such tokens.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // std::to_chars in scientific form gives the shortest digits that round-trip (closest to the
  // exact value when several qualify): "d[.ddd]e±xx".
  char sci[40];
  const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = result.ptr;
  // The sign is handled apart from the digits, so negative zero keeps it and becomes -0.0.
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // A double needs at most 17 significant digits to round-trip, so 20 places suffice.
  char digits[20];
  int n = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exponent = 0;
  // p stands on the 'e'. std::from_chars accepts a minus sign but not a plus, so a plus has to be
  // skipped or the exponent would stay 0.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const int point = exponent + 1;  // position of the decimal point counted from the first digit

  // Whole numbers: zeros fill the gap up to the decimal point. 1e15 has n = 1 and point = 16 and
  // gets 15 zeros; 1e16 has point = 17 and falls through to the exponent form.
  if (n <= point && point <= 16) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(point - n), '0');
    out.append(".0", 2);
  } else if (0 < point && point <= 16) {
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<std::size_t>(n - point));
  } else if (-5 < point && point <= 0) {
    // Small fractions: 0.00001 has point = -4, so four zeros precede the digit. One power lower,
    // point is -5 and the result is 1e-6.
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    // Writes the exponent without a plus sign or leading zeros, as in 1.5e300.
    append_json_i64(out, point - 1);
  }
}

void append_json(std::string& out, const Json& value) {
  append_value(out, value);
}
void append_json(std::string& out, const SortedJson& value) {
  append_value(out, value);
}
// The opening bracket goes wherever the output currently ends; `level` affects only the lines
// after it, so the caller indents the first line.
void append_json_indented(std::string& out, const Json& value, int level) {
  append_value_indented(out, value, level);
}
void append_json_indented(std::string& out, const SortedJson& value, int level) {
  append_value_indented(out, value, level);
}

std::string write_json(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}
std::string write_json(const SortedJson& value) {
  std::string out;
  append_value(out, value);
  return out;
}
std::string write_json_indented(const Json& value) {
  std::string out;
  append_value_indented(out, value, 0);
  return out;
}
std::string write_json_indented(const SortedJson& value) {
  std::string out;
  append_value_indented(out, value, 0);
  return out;
}

// Only the separator state is tracked: a repeated name is written again, and a key without a value
// after it leaves broken JSON.
void JsonObject::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_json_string(out_, name);
  out_.push_back(':');
}

void write_json_str_field(JsonObject& object, std::string_view key, std::string_view value) {
  object.key(key);
  append_json_string(object.out(), value);
}

void write_json_i64_field(JsonObject& object, std::string_view key, std::int64_t value) {
  object.key(key);
  append_json_i64(object.out(), value);
}

void write_json_u64_field(JsonObject& object, std::string_view key, std::uint64_t value) {
  object.key(key);
  append_json_u64(object.out(), value);
}

void write_json_f64_field(JsonObject& object, std::string_view key, double value) {
  object.key(key);
  append_json_f64(object.out(), value);
}

void write_json_bool_field(JsonObject& object, std::string_view key, bool value) {
  object.key(key);
  object.out().append(value ? "true" : "false");
}

void write_json_opt_string_field(JsonObject& object, std::string_view key,
                                 const std::optional<std::string>& value) {
  object.key(key);
  if (value) {
    append_json_string(object.out(), *value);
  } else {
    object.out().append("null");
  }
}

void write_json_opt_i64_field(JsonObject& object, std::string_view key, std::optional<std::int64_t> value) {
  object.key(key);
  if (value) {
    append_json_i64(object.out(), *value);
  } else {
    object.out().append("null");
  }
}

void write_json_opt_u64_field(JsonObject& object, std::string_view key, std::optional<std::uint64_t> value) {
  object.key(key);
  if (value) {
    append_json_u64(object.out(), *value);
  } else {
    object.out().append("null");
  }
}

void write_json_opt_f64_field(JsonObject& object, std::string_view key, std::optional<double> value) {
  object.key(key);
  // append_json_f64 already writes null for a value that is not finite.
  if (value) {
    append_json_f64(object.out(), *value);
  } else {
    object.out().append("null");
  }
}

void write_json_string_list_field(JsonObject& object, std::string_view key,
                                  std::span<const std::string> values) {
  object.key(key);
  std::string& out = object.out();
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, values[i]);
  }
  out.push_back(']');
}

void write_json_value_field(JsonObject& object, std::string_view key, const Json& value) {
  object.key(key);
  append_value(object.out(), value);
}

// The line break goes before a member, never after it, so no comma is left dangling and close()
// supplies the last break.
void PrettyJsonObject::key(std::string_view name) {
  out_.append(first_ ? "\n" : ",\n");
  first_ = false;
  append_indent(out_, level_ + 1);
  append_json_string(out_, name);
  out_.append(": ");
}

void PrettyJsonObject::close() {
  // first_ is still true only when no member was started, and then the brace directly follows the
  // opening one.
  if (!first_) {
    out_.push_back('\n');
    append_indent(out_, level_);
  }
  out_.push_back('}');
}

void PrettyJsonArray::element() {
  out_.append(first_ ? "\n" : ",\n");
  first_ = false;
  append_indent(out_, level_ + 1);
}

void PrettyJsonArray::close() {
  if (!first_) {
    out_.push_back('\n');
    append_indent(out_, level_);
  }
  out_.push_back(']');
}

// Writes a named member holding a signed integer, not an array element.
void write_pretty_json_number_element(PrettyJsonObject& object, std::string_view key, std::int64_t value) {
  object.key(key);
  append_json_i64(object.out(), value);
}

void write_pretty_json_seq_element(PrettyJsonObject& object, std::string_view key,
                                   std::span<const std::string> values) {
  object.key(key);
  std::string& out = object.out();
  if (values.empty()) {
    out.append("[]");
    return;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    out.append(i ? ",\n" : "\n");
    // Elements go one level below the key. In a top-level object the key has two spaces, the
    // elements four, and the closing bracket returns to two.
    append_indent(out, object.member_level() + 1);
    append_json_string(out, values[i]);
  }
  out.push_back('\n');
  append_indent(out, object.member_level());
  out.push_back(']');
}

void write_pretty_json_str_element(PrettyJsonObject& object, std::string_view key, std::string_view value) {
  object.key(key);
  append_json_string(object.out(), value);
}

void write_pretty_json_value_element(PrettyJsonObject& object, std::string_view key, const Json& value) {
  object.key(key);
  // Passing the member level lines up the value's closing bracket with its key.
  append_value_indented(object.out(), value, object.member_level());
}

}  // namespace veldcrawl::codecs
