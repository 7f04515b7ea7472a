// The one JSON writer of the program.
//
// Compact form for every reply and every JSON text kept in the database; indented form for the JSON
// files written for people to read. Both share one escaping rule and one number format:
// - strings: `"` and `\` are escaped, U+0000..U+001F become \b \t \n \f \r or \u00XX, everything else
//   (the solidus, U+007F, all non-ASCII) is written as its own UTF-8 bytes; an ill-formed UTF-8
//   subpart is written as U+FFFD so the output is always valid UTF-8;
// - floats: the shortest digits that read back to the same double, in plain notation while the
//   decimal point falls within 16 digits of the first digit and 0.0000ddd at most, otherwise as
//   d.ddde±x; whole numbers keep ".0"; NaN and the infinities are written null.
//
// Record writers open a JsonObject and call one member writer per member in declaration order;
// member writers never leave a member out (an absent optional value is written null).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veldcrawl::codecs {

// Values keep their members in insertion order.
using Json = nlohmann::ordered_json;
// Values whose object keys are kept sorted by bytes.
using SortedJson = nlohmann::json;

// Appends `text` as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);
// Appends a signed integer in decimal.
void append_json_i64(std::string& out, std::int64_t value);
// Appends an unsigned integer in decimal.
void append_json_u64(std::string& out, std::uint64_t value);
// Appends a float in the shortest round-trip form, or null when it is not finite.
void append_json_f64(std::string& out, double value);

// Appends a whole value in compact form.
void append_json(std::string& out, const Json& value);
void append_json(std::string& out, const SortedJson& value);
// Appends a whole value in indented form; `level` is the nesting level of the value itself (its
// closing bracket is indented by two spaces per level).
void append_json_indented(std::string& out, const Json& value, int level = 0);
void append_json_indented(std::string& out, const SortedJson& value, int level = 0);

// A whole value in compact form.
[[nodiscard]] std::string write_json(const Json& value);
[[nodiscard]] std::string write_json(const SortedJson& value);
// A whole value in indented form.
[[nodiscard]] std::string write_json_indented(const Json& value);
[[nodiscard]] std::string write_json_indented(const SortedJson& value);

// A compact object being written into a string. The constructor writes "{", close() writes "}".
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_.push_back('{'); }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Writes the separator (unless first), the key and ":"; the caller then writes the value.
  void key(std::string_view name);
  // Writes the closing "}".
  void close() { out_.push_back('}'); }
  // The string being written, for appending a value after key().
  [[nodiscard]] std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Member writers of the compact form: each writes the separator, the key and the value.
void write_json_str_field(JsonObject& object, std::string_view key, std::string_view value);
void write_json_i64_field(JsonObject& object, std::string_view key, std::int64_t value);
void write_json_u64_field(JsonObject& object, std::string_view key, std::uint64_t value);
void write_json_f64_field(JsonObject& object, std::string_view key, double value);
void write_json_bool_field(JsonObject& object, std::string_view key, bool value);
void write_json_opt_string_field(JsonObject& object, std::string_view key,
                                 const std::optional<std::string>& value);
void write_json_opt_i64_field(JsonObject& object, std::string_view key, std::optional<std::int64_t> value);
void write_json_opt_u64_field(JsonObject& object, std::string_view key, std::optional<std::uint64_t> value);
void write_json_opt_f64_field(JsonObject& object, std::string_view key, std::optional<double> value);
void write_json_string_list_field(JsonObject& object, std::string_view key,
                                  std::span<const std::string> values);
// Writes a member whose value is a whole JSON value (nested documents kept as values).
void write_json_value_field(JsonObject& object, std::string_view key, const Json& value);

// An indented object being written; `level` is the object's own nesting level (0 at the top).
// The constructor writes "{"; close() writes the line break and indentation before "}" when the
// object has members, so an empty object stays "{}".
class PrettyJsonObject {
 public:
  PrettyJsonObject(std::string& out, int level) : out_(out), level_(level) { out_.push_back('{'); }
  PrettyJsonObject(const PrettyJsonObject&) = delete;
  PrettyJsonObject& operator=(const PrettyJsonObject&) = delete;

  // Starts a member on its own line: separator, line break, indentation, key, ": ".
  void key(std::string_view name);
  // Writes the closing "}".
  void close();
  // The nesting level of this object's members.
  [[nodiscard]] int member_level() const { return level_ + 1; }
  [[nodiscard]] std::string& out() { return out_; }

 private:
  std::string& out_;
  int level_;
  bool first_ = true;
};

// An indented array being written element by element (for documents streamed to a file); `level`
// as for PrettyJsonObject. An empty array stays "[]".
class PrettyJsonArray {
 public:
  PrettyJsonArray(std::string& out, int level) : out_(out), level_(level) { out_.push_back('['); }
  PrettyJsonArray(const PrettyJsonArray&) = delete;
  PrettyJsonArray& operator=(const PrettyJsonArray&) = delete;

  // Starts an element on its own line: separator, line break, indentation; the caller then writes
  // the value (an object or array at element_level()).
  void element();
  // Writes the closing "]".
  void close();
  [[nodiscard]] int element_level() const { return level_ + 1; }
  [[nodiscard]] std::string& out() { return out_; }

 private:
  std::string& out_;
  int level_;
  bool first_ = true;
};

// Member writers of the indented form.
void write_pretty_json_number_element(PrettyJsonObject& object, std::string_view key, std::int64_t value);
void write_pretty_json_seq_element(PrettyJsonObject& object, std::string_view key,
                                   std::span<const std::string> values);
void write_pretty_json_str_element(PrettyJsonObject& object, std::string_view key, std::string_view value);
// Writes a member whose value is a whole JSON value, indented below the member.
void write_pretty_json_value_element(PrettyJsonObject& object, std::string_view key, const Json& value);

}  // namespace veldcrawl::codecs
