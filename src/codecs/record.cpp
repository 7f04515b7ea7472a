/*
 * Builds the error texts of the record decoder: what was found, what was expected, and which
 * command argument was at fault.
 */
#include "codecs/record.hpp"

namespace veldcrawl::codecs {

std::string describe_unexpected(const Json& value) {
  using nlohmann::detail::value_t;
  std::string text;
  switch (value.type()) {
    case value_t::null:
      return "null";
    case value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case value_t::number_integer:
      text = "integer `";
      append_json_i64(text, value.get<std::int64_t>());
      break;
    // Unsigned values have their own case because those above the signed 64-bit maximum would not
    // fit the read used for signed ones.
    case value_t::number_unsigned:
      text = "integer `";
      append_json_u64(text, value.get<std::uint64_t>());
      break;
    case value_t::number_float:
      text = "floating point `";
      append_json_f64(text, value.get<double>());
      break;
    case value_t::string:
      // Returns early because a string carries its own quotes and must not get the closing
      // backtick.
      text = "string ";
      append_json_string(text, value.get_ref<const std::string&>());
      return text;
    case value_t::array:
      return "sequence";
    case value_t::object:
      return "map";
    case value_t::binary:
    case value_t::discarded:
      return "unknown value";
  }
  // Only the number cases get here, turning "integer `5" into "integer `5`".
  text.push_back('`');
  return text;
}

// Passes on the false from `fail`, so a codec can record the error and stop in one return
// statement.
bool Decoder::invalid_type(const Json& found, const JsonSpan* span, std::string_view expected) {
  return fail("invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected), span);
}

bool Decoder::invalid_value(const Json& found, const JsonSpan* span, std::string_view expected) {
  return fail("invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected), span);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view message) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += message;
  return text;
}

}  // namespace veldcrawl::codecs
