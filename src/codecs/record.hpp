// Declarative records: how a request record is decoded from JSON and written back.
//
// A record is a C++ struct plus one description: its name, and its members in declared order, each
// with its camelCase key, its kind and (for a defaulted member) its default:
//
//   template <> struct RecordDescription<LinkingPageQuery> {
//     static const RecordDesc<LinkingPageQuery>& get() {
//       static const RecordDesc<LinkingPageQuery> desc("LinkingPageQuery", {
//           required_member("projectId", &LinkingPageQuery::project_id),
//           optional_member("scanId", &LinkingPageQuery::scan_id),
//           defaulted_member("limit", &LinkingPageQuery::limit, std::int64_t{25}),
//       });
//       return desc;
//     }
//   };
//
// Member kinds:   key absent            null                     a value
//   required      "missing field `k`"   invalid type             decoded
//   optional      unset                 unset                    decoded
//   defaulted     the default           invalid type (or default decoded
//                                       where the record says so)
//
// Member types accept exactly one JSON type each, with no coercion: text a string, integers a
// number written without fraction or exponent and within the C++ type's range, booleans true or
// false, floats any number, lists an array, maps an object, enumerations their name as a string or
// a one-key object {"name": null}, nested records their own keyed or positional form.
//
// A record is accepted keyed (an object; unknown keys are skipped with their values) or positional
// (an array of member values in declared order; a short array leaves trailing defaulted members at
// their defaults). Keyed members are visited in ascending byte order of their keys, except in the
// stored channel, which visits them in the order of the text and points every error at its line
// and column. The first failure ends decoding; there is never a partly decoded record.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"

namespace veldcrawl::codecs {

// Where a record comes from; the stored channel reads the program's own JSON texts.
enum class Channel { argument, preferences, stored };

// The state of one decoding: the channel and the first failure, with the text offset it points at.
class Decoder {
 public:
  static constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

  explicit Decoder(Channel channel) : channel_(channel) {}

  [[nodiscard]] Channel channel() const { return channel_; }
  // Records a failure at the start of `span` (when there is one); always returns false.
  bool fail(std::string message, const JsonSpan* span) {
    return fail_at(std::move(message), span ? span->begin : kNoOffset);
  }
  // Records a failure at a byte offset of the text; always returns false.
  bool fail_at(std::string message, std::size_t offset) {
    message_ = std::move(message);
    offset_ = offset;
    return false;
  }
  // "invalid type: <what was found>, expected <expected>".
  bool invalid_type(const Json& found, const JsonSpan* span, std::string_view expected);
  // "invalid value: <what was found>, expected <expected>".
  bool invalid_value(const Json& found, const JsonSpan* span, std::string_view expected);

  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] std::size_t offset() const { return offset_; }

 private:
  Channel channel_;
  std::string message_;
  std::size_t offset_ = kNoOffset;
};

// How a found value is named in an error: null, boolean `true`, integer `5`, floating point `1.5`,
// string "abc", sequence, map.
[[nodiscard]] std::string describe_unexpected(const Json& value);

// The members of an object value in their order, as (key, value) pairs.
[[nodiscard]] inline const Json::object_t::Container& object_members(const Json& object) {
  return object.get_ref<const Json::object_t&>();
}

// The span of child `i` of `span`, or null outside the stored channel.
[[nodiscard]] inline const JsonSpan* child_span(const JsonSpan* span, std::size_t i) {
  return span && i < span->children.size() ? &span->children[i] : nullptr;
}

// Codec<T>: decode(value, span, decoder, out) -> bool and encode(value) -> Json for one member type.
template <typename T, typename = void>
struct Codec;

// A specialisation names an enumeration and its values in declared order:
//   template <> struct EnumDescription<ExportFormat> {
//     static constexpr std::string_view name = "ExportFormat";
//     static constexpr std::array<std::pair<ExportFormat, std::string_view>, 2> values{{...}};
//   };
template <typename E>
struct EnumDescription;

template <typename T>
struct RecordDesc;

// A specialisation gives a record's description: `static const RecordDesc<T>& get();`.
template <typename T>
struct RecordDescription;

template <typename T>
concept DescribedRecord = requires {
  { RecordDescription<T>::get() } -> std::same_as<const RecordDesc<T>&>;
};

template <typename E>
concept DescribedEnum = std::is_enum_v<E> && requires {
  EnumDescription<E>::name;
  EnumDescription<E>::values;
};

// --- plain member types -------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static bool decode(const Json& value, const JsonSpan* span, Decoder& decoder, std::string& out) {
    if (!value.is_string()) return decoder.invalid_type(value, span, "a string");
    out = value.get_ref<const std::string&>();
    return true;
  }
  static Json encode(const std::string& value) { return value; }
};

template <>
struct Codec<bool> {
  static bool decode(const Json& value, const JsonSpan* span, Decoder& decoder, bool& out) {
    if (!value.is_boolean()) return decoder.invalid_type(value, span, "a boolean");
    out = value.get<bool>();
    return true;
  }
  static Json encode(bool value) { return value; }
};

template <>
struct Codec<double> {
  static bool decode(const Json& value, const JsonSpan* span, Decoder& decoder, double& out) {
    if (!value.is_number()) return decoder.invalid_type(value, span, "f64");
    out = value.get<double>();
    return true;
  }
  static Json encode(double value) { return value; }
};

// The name an integer type has in errors: i64, u32, ...
template <std::integral T>
constexpr std::string_view integer_type_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

template <std::integral T>
requires(!std::same_as<T, bool>) struct Codec<T> {
  static bool decode(const Json& value, const JsonSpan* span, Decoder& decoder, T& out) {
    constexpr std::string_view name = integer_type_name<T>();
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return decoder.invalid_value(value, span, name);
      }
      out = static_cast<T>(v);
      return true;
    }
    if (value.is_number_integer()) {
      const auto v = value.get<std::int64_t>();
      if (!std::in_range<T>(v)) return decoder.invalid_value(value, span, name);
      out = static_cast<T>(v);
      return true;
    }
    return decoder.invalid_type(value, span, name);
  }
  static Json encode(T value) { return value; }
};

// Any JSON value, kept as it is (nested documents).
template <>
struct Codec<Json> {
  static bool decode(const Json& value, const JsonSpan*, Decoder&, Json& out) {
    out = value;
    return true;
  }
  static Json encode(const Json& value) { return value; }
};

template <typename T>
struct Codec<std::optional<T>> {
  static bool decode(const Json& value, const JsonSpan* span, Decoder& decoder, std::optional<T>& out) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    T decoded{};
    if (!Codec<T>::decode(value, span, decoder, decoded)) return false;
    out = std::move(decoded);
    return true;
  }
  static Json encode(const std::optional<T>& value) {
    return value ? Codec<T>::encode(*value) : Json(nullptr);
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static bool decode(const Json& value, const JsonSpan* span, Decoder& decoder, std::vector<T>& out) {
    if (!value.is_array()) return decoder.invalid_type(value, span, "a sequence");
    std::vector<T> decoded;
    decoded.reserve(value.size());
    std::size_t i = 0;
    for (const Json& element : value) {
      if (!Codec<T>::decode(element, child_span(span, i++), decoder, decoded.emplace_back())) return false;
    }
    out = std::move(decoded);
    return true;
  }
  static Json encode(const std::vector<T>& values) {
    Json array = Json::array();
    for (const T& v : values) array.push_back(Codec<T>::encode(v));
    return array;
  }
};

template <typename T>
struct Codec<std::map<std::string, T>> {
  static bool decode(const Json& value, const JsonSpan* span, Decoder& decoder,
                     std::map<std::string, T>& out) {
    if (!value.is_object()) return decoder.invalid_type(value, span, "a map");
    std::map<std::string, T> decoded;
    std::size_t i = 0;
    for (const auto& [key, member] : object_members(value)) {
      T element{};
      if (!Codec<T>::decode(member, child_span(span, i++), decoder, element)) return false;
      decoded.insert_or_assign(key, std::move(element));
    }
    out = std::move(decoded);
    return true;
  }
  static Json encode(const std::map<std::string, T>& values) {
    Json object = Json::object();
    for (const auto& [key, v] : values) object[key] = Codec<T>::encode(v);
    return object;
  }
};

// --- enumerations ---------------------------------------------------------------------------

// "`a`, `b`, `c`": the accepted names of an enumeration in declared order.
template <DescribedEnum E>
std::string enum_expected_names() {
  std::string names;
  for (const auto& [v, name] : EnumDescription<E>::values) {
    if (!names.empty()) names += ", ";
    names += '`';
    names += name;
    names += '`';
  }
  return names;
}

// The value named `name`, if the enumeration has one (names match byte for byte).
template <DescribedEnum E>
std::optional<E> enum_from_name(std::string_view name) {
  for (const auto& [v, n] : EnumDescription<E>::values) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// The name of a value.
template <DescribedEnum E>
std::string_view enum_name(E value) {
  for (const auto& [v, n] : EnumDescription<E>::values) {
    if (v == value) return n;
  }
  return {};
}

template <DescribedEnum E>
struct Codec<E> {
  static bool decode(const Json& value, const JsonSpan* span, Decoder& decoder, E& out) {
    const std::string* name = nullptr;
    if (value.is_string()) {
      name = &value.get_ref<const std::string&>();
    } else if (value.is_object()) {
      // The one-key form {"name": null}.
      if (value.size() != 1) return decoder.invalid_value(value, span, "map with a single key");
      const auto& [key, payload] = object_members(value).front();
      if (!payload.is_null()) return decoder.invalid_type(payload, child_span(span, 0), "unit variant");
      name = &key;
    } else {
      return decoder.invalid_type(value, span, "string or map");
    }
    const auto found = enum_from_name<E>(*name);
    if (!found) {
      return decoder.fail("unknown variant `" + *name + "`, expected one of " + enum_expected_names<E>(),
                          span);
    }
    out = *found;
    return true;
  }
  static Json encode(E value) { return std::string(enum_name(value)); }
};

// --- records ---------------------------------------------------------------------------------

// How a member may be left out.
enum class MemberKind { required, optional, defaulted };
// What null means for a defaulted member.
enum class NullMeans { invalid, default_value };

// One member of a record: its key, kind and how to decode, default and encode it.
template <typename T>
struct MemberDesc {
  std::string_view key;
  MemberKind kind;
  NullMeans null_means = NullMeans::invalid;
  std::function<bool(T&, const Json&, const JsonSpan*, Decoder&)> decode;
  std::function<void(T&)> set_default;
  std::function<Json(const T&)> encode;
};

// A member that must be present and not null.
template <typename T, typename F>
MemberDesc<T> required_member(std::string_view key, F T::*field) {
  return MemberDesc<T>{key,
                       MemberKind::required,
                       NullMeans::invalid,
                       [field](T& record, const Json& value, const JsonSpan* span, Decoder& decoder) {
                         return Codec<F>::decode(value, span, decoder, record.*field);
                       },
                       {},
                       [field](const T& record) { return Codec<F>::encode(record.*field); }};
}

// A member that is unset when absent or null.
template <typename T, typename F>
MemberDesc<T> optional_member(std::string_view key, std::optional<F> T::*field) {
  return MemberDesc<T>{key,
                       MemberKind::optional,
                       NullMeans::default_value,
                       [field](T& record, const Json& value, const JsonSpan* span, Decoder& decoder) {
                         return Codec<std::optional<F>>::decode(value, span, decoder, record.*field);
                       },
                       [field](T& record) { (record.*field).reset(); },
                       [field](const T& record) { return Codec<std::optional<F>>::encode(record.*field); }};
}

// A member that takes `fallback` when absent (and, with NullMeans::default_value, when null).
template <typename T, typename F, typename D>
MemberDesc<T> defaulted_member(std::string_view key, F T::*field, D fallback,
                               NullMeans null_means = NullMeans::invalid) {
  F default_value = F(std::move(fallback));
  return MemberDesc<T>{key,
                       MemberKind::defaulted,
                       null_means,
                       [field](T& record, const Json& value, const JsonSpan* span, Decoder& decoder) {
                         return Codec<F>::decode(value, span, decoder, record.*field);
                       },
                       [field, default_value](T& record) { record.*field = default_value; },
                       [field](const T& record) { return Codec<F>::encode(record.*field); }};
}

// A record: its name and members in declared order, with a byte-ordered index of the keys.
template <typename T>
struct RecordDesc {
  RecordDesc(std::string_view record_name, std::initializer_list<MemberDesc<T>> member_list)
      : name(record_name), members(member_list) {
    by_key.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) by_key.emplace_back(members[i].key, i);
    std::sort(by_key.begin(), by_key.end());
  }

  // The member with this key (byte for byte), or -1.
  [[nodiscard]] std::ptrdiff_t find(std::string_view key) const {
    const auto it = std::lower_bound(by_key.begin(), by_key.end(), key,
                                     [](const auto& entry, std::string_view k) { return entry.first < k; });
    if (it == by_key.end() || it->first != key) return -1;
    return static_cast<std::ptrdiff_t>(it->second);
  }

  std::string_view name;
  std::vector<MemberDesc<T>> members;
  std::vector<std::pair<std::string_view, std::size_t>> by_key;
};

namespace detail {

template <typename T>
bool decode_member(const RecordDesc<T>& desc, std::size_t index, T& record, const Json& value,
                   const JsonSpan* span, Decoder& decoder) {
  const MemberDesc<T>& member = desc.members[index];
  if (value.is_null() && member.kind == MemberKind::defaulted &&
      member.null_means == NullMeans::default_value) {
    member.set_default(record);
    return true;
  }
  return member.decode(record, value, span, decoder);
}

template <typename T>
bool decode_keyed(const RecordDesc<T>& desc, const Json& value, const JsonSpan* span, Decoder& decoder,
                  T& record) {
  std::vector<char> seen(desc.members.size(), 0);
  const auto& object = object_members(value);

  auto visit = [&](const std::string& key, const Json& member_value, const JsonSpan* member_span) {
    const std::ptrdiff_t index = desc.find(key);
    if (index < 0) return true;  // unknown keys are skipped with their values
    const auto i = static_cast<std::size_t>(index);
    if (!decode_member(desc, i, record, member_value, member_span, decoder)) return false;
    seen[i] = 1;
    return true;
  };

  if (decoder.channel() == Channel::stored) {
    std::size_t i = 0;
    for (const auto& [key, member_value] : object) {
      if (!visit(key, member_value, child_span(span, i++))) return false;
    }
  } else {
    std::vector<std::size_t> order(object.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return object[a].first < object[b].first; });
    for (const std::size_t i : order) {
      if (!visit(object[i].first, object[i].second, nullptr)) return false;
    }
  }

  for (std::size_t i = 0; i < desc.members.size(); ++i) {
    if (seen[i]) continue;
    const MemberDesc<T>& member = desc.members[i];
    if (member.kind == MemberKind::required) {
      return decoder.fail_at("missing field `" + std::string(member.key) + "`",
                             span && span->end > 0 ? span->end - 1 : Decoder::kNoOffset);
    }
    member.set_default(record);
  }
  return true;
}

template <typename T>
bool decode_positional(const RecordDesc<T>& desc, const Json& value, const JsonSpan* span, Decoder& decoder,
                       T& record) {
  const std::size_t count = desc.members.size();
  const std::size_t given = value.size();
  for (std::size_t i = 0; i < given && i < count; ++i) {
    if (!decode_member(desc, i, record, value[i], child_span(span, i), decoder)) return false;
  }
  const std::size_t close = span && span->end > 0 ? span->end - 1 : Decoder::kNoOffset;
  if (given > count) {
    return decoder.fail_at("invalid length " + std::to_string(given) + ", expected fewer elements in array",
                           close);
  }
  for (std::size_t i = given; i < count; ++i) {
    const MemberDesc<T>& member = desc.members[i];
    if (member.kind != MemberKind::defaulted) {
      return decoder.fail_at("invalid length " + std::to_string(i) + ", expected struct " +
                                 std::string(desc.name) + " with " + std::to_string(count) + " elements",
                             close);
    }
    member.set_default(record);
  }
  return true;
}

}  // namespace detail

template <DescribedRecord T>
struct Codec<T> {
  static bool decode(const Json& value, const JsonSpan* span, Decoder& decoder, T& out) {
    const RecordDesc<T>& desc = RecordDescription<T>::get();
    T record{};
    bool ok;
    if (value.is_object()) {
      ok = detail::decode_keyed(desc, value, span, decoder, record);
    } else if (value.is_array()) {
      ok = detail::decode_positional(desc, value, span, decoder, record);
    } else {
      return decoder.invalid_type(value, span, "struct " + std::string(desc.name));
    }
    if (!ok) return false;
    out = std::move(record);
    return true;
  }

  // Every member in declared order; an unset optional member is null.
  static Json encode(const T& record) {
    Json object = Json::object();
    for (const MemberDesc<T>& member : RecordDescription<T>::get().members) {
      object[std::string(member.key)] = member.encode(record);
    }
    return object;
  }
};

// --- entry points ----------------------------------------------------------------------------

// Decodes a value already read (the argument and preferences channels).
template <typename T>
[[nodiscard]] Result<T> decode_value(const Json& value, Channel channel = Channel::argument) {
  Decoder decoder(channel);
  T out{};
  if (!Codec<T>::decode(value, nullptr, decoder, out)) return fail(decoder.message());
  return out;
}

// Decodes a record kept as JSON text by the program: keys in text order, a key twice is refused,
// and every error names its line and column.
template <typename T>
[[nodiscard]] Result<T> decode_stored(std::string_view text) {
  JsonReadOptions options;
  options.refuse_duplicate_keys = true;
  JsonSpan spans;
  auto value = read_json_with_spans(text, options, spans);
  if (!value) return value.take_error();
  Decoder decoder(Channel::stored);
  T out{};
  if (!Codec<T>::decode(*value, &spans, decoder, out)) {
    std::string message = decoder.message();
    if (decoder.offset() != Decoder::kNoOffset) message += position_suffix(text, decoder.offset());
    return fail(std::move(message));
  }
  return out;
}

// The JSON form of a value: records with every member in declared order.
template <typename T>
[[nodiscard]] Json encode_value(const T& value) {
  return Codec<T>::encode(value);
}

// --- command arguments -------------------------------------------------------------------------

// "invalid args `key` for command `command`: " + message.
[[nodiscard]] std::string invalid_argument_text(std::string_view command, std::string_view key,
                                                std::string_view message);

// Decodes the required argument `key` of a command call whose arguments are `args`. A missing key
// (or arguments that are not an object) and a value that does not decode both fail with the
// invalid-argument text naming the key and the command.
template <typename T>
[[nodiscard]] Result<T> decode_command_argument(const Json& args, std::string_view command,
                                                std::string_view key) {
  const Json* value = nullptr;
  if (args.is_object()) {
    const auto it = args.find(std::string(key));
    if (it != args.end()) value = &*it;
  }
  if (!value) {
    return fail(invalid_argument_text(
        command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto decoded = decode_value<T>(*value, Channel::argument);
  if (!decoded) return fail(invalid_argument_text(command, key, decoded.error()));
  return decoded;
}

// Decodes an optional argument: unset when the key is absent or null.
template <typename T>
[[nodiscard]] Result<std::optional<T>> decode_optional_command_argument(const Json& args,
                                                                        std::string_view command,
                                                                        std::string_view key) {
  if (!args.is_object()) return std::optional<T>{};
  const auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto decoded = decode_value<T>(*it, Channel::argument);
  if (!decoded) return fail(invalid_argument_text(command, key, decoded.error()));
  return std::optional<T>(std::move(decoded).value());
}

}  // namespace veldcrawl::codecs
