/*
 * Reads export requests, filters, branding and output lists back from stored JSON text, and writes
 * requests out again as text or as a preferences document. Reading takes two passes:
 * read_stored_text has the JSON reader accept the whole text, then StoredText walks it by offsets
 * while the read_* functions decode one value at a time. The first failure is kept in StoredText
 * and a false result carries it back up, where it becomes an Error with a position. The writers
 * use the same keys as the readers, so a key has to change on both sides.
 */
#include "codecs/stored_documents.hpp"

#include <cstddef>
#include <utility>

#include "codecs/json_reader.hpp"

namespace veldcrawl::codecs {
namespace {

// Marks a missing offset, both for an error without a place in the text and for an enumeration
// value without a payload.
constexpr std::size_t kNoOffset = Decoder::kNoOffset;

// These four characters are the whole of JSON's white space, so nothing else can stand between the
// tokens of an accepted text.
bool is_white_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Walks a text that the JSON reader has already accepted, so every value in it is well formed and
// the walk needs no checks of its own. Values are decoded one at a time, in the order of the text,
// each read again on its own so that a failure inside it points at its place in the whole text.
class StoredText {
 public:
  // Keeps a view and copies nothing, so the text has to outlive this object.
  explicit StoredText(std::string_view text) : text_(text) {}

  [[nodiscard]] char at(std::size_t offset) const { return text_[offset]; }

  // Returns the text's length when only white space is left, an offset that must not be passed to
  // at().
  [[nodiscard]] std::size_t skip_white_space(std::size_t offset) const {
    while (offset < text_.size() && is_white_space(text_[offset])) ++offset;
    return offset;
  }

  // One past the last character of the value that starts at `offset`.
  [[nodiscard]] std::size_t value_end(std::size_t offset) const {
    // The first character decides the kind of value: a quote starts a string, a brace or bracket a
    // container, and anything else a number, true, false or null.
    const char first = text_[offset];
    if (first == '"') return string_end(offset);
    if (first == '{' || first == '[') {
      // One counter serves both braces and brackets, which is enough because the accepted text
      // already pairs them correctly.
      std::size_t depth = 0;
      std::size_t i = offset;
      while (i < text_.size()) {
        const char c = text_[i];
        // Strings are jumped over whole so that brackets inside them do not count. In {"a":"}"}
        // the brace at offset 6 is passed over and the one at 8 closes the object, giving 9.
        if (c == '"') {
          i = string_end(i);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
          if (--depth == 0) return i + 1;
        }
        ++i;
      }
      return i;
    }
    // A bare value has no closing mark of its own, so it ends before the next comma, closing
    // bracket or white space, or at the end of the text when it stands alone.
    std::size_t i = offset;
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == ',' || c == ']' || c == '}' || is_white_space(c)) break;
      ++i;
    }
    return i;
  }

  // The text of the string literal [begin, end).
  [[nodiscard]] std::string string_value(std::size_t begin, std::size_t end) const {
    const std::string_view literal = text_.substr(begin, end - begin);
    if (literal.find('\\') == std::string_view::npos) return std::string(literal.substr(1, literal.size() - 2));
    auto decoded = read_json(literal);
    return decoded && decoded->is_string() ? decoded->get<std::string>() : std::string();
  }

  [[nodiscard]] bool is_null(std::size_t begin, std::size_t end) const {
    return text_.substr(begin, end - begin) == "null";
  }

  // Calls visit(key, key_offset, value_begin, value_end) for each member of the object at `open`
  // in text order, stopping when it returns false; `close` gets the offset of the closing brace.
  template <typename Visit>
  bool for_each_member(std::size_t open, Visit&& visit, std::size_t& close) const {
    // The empty object is handled first because the loop below expects a key at i.
    std::size_t i = skip_white_space(open + 1);
    if (text_[i] == '}') {
      close = i;
      return true;
    }
    while (true) {
      const std::size_t key_at = i;
      const std::size_t key_end = string_end(i);
      const std::string key = string_value(key_at, key_end);
      i = skip_white_space(skip_white_space(key_end) + 1);  // past the colon
      const std::size_t end = value_end(i);
      // On an early stop close keeps its old value, so callers may use it only after a true
      // result.
      if (!visit(key, key_at, i, end)) return false;
      i = skip_white_space(end);
      if (text_[i] == '}') {
        close = i;
        return true;
      }
      i = skip_white_space(i + 1);  // past the comma
    }
  }

  // Calls visit(index, begin, end) for each element of the array at `open`, in order.
  template <typename Visit>
  bool for_each_element(std::size_t open, Visit&& visit, std::size_t& close) const {
    // Same walk as for_each_member without the keys; the index counts from 0 and an empty array
    // makes no calls.
    std::size_t i = skip_white_space(open + 1);
    std::size_t index = 0;
    if (text_[i] == ']') {
      close = i;
      return true;
    }
    while (true) {
      const std::size_t end = value_end(i);
      if (!visit(index++, i, end)) return false;
      i = skip_white_space(end);
      if (text_[i] == ']') {
        close = i;
        return true;
      }
      i = skip_white_space(i + 1);
    }
  }

  // Reads the value [begin, end) and hands it, with its spans, to decode(value, spans, decoder).
  template <typename Decode>
  bool with_value(std::size_t begin, std::size_t end, Decode&& decode) {
    JsonSpan spans;
    // The value is parsed again from its own slice, so the spans count from the start of that
    // slice and not from the start of the text.
    auto value = read_json_with_spans(text_.substr(begin, end - begin), {}, spans);
    if (!value) return fail_at(value.error(), kNoOffset);  // not reached: the text was checked
    // A fresh decoder for each value keeps the message and offset of one value from reaching the
    // next.
    Decoder decoder(Channel::stored);
    if (!decode(*value, &spans, decoder)) {
      // Moves the slice's offset back into the whole text: a value that begins at 40 and fails 3
      // characters in is reported at 43. Without an inner offset the start of the value is used.
      const std::size_t inner = decoder.offset();
      return fail_at(decoder.message(), inner == kNoOffset ? begin : begin + inner);
    }
    return true;
  }

  // Decodes the value [begin, end) as a T with the rules every channel shares.
  template <typename T>
  bool decode_plain(std::size_t begin, std::size_t end, T& out) {
    return with_value(begin, end, [&out](const Json& value, const JsonSpan* span, Decoder& decoder) {
      return Codec<T>::decode(value, span, decoder, out);
    });
  }

  // Parses the value only to have the decoder word the mismatch from what was actually found, then
  // reports it like any other decoding failure.
  bool invalid_type_at(std::size_t begin, std::size_t end, std::string_view expected) {
    return with_value(begin, end, [expected](const Json& value, const JsonSpan* span, Decoder& decoder) {
      return decoder.invalid_type(value, span, expected);
    });
  }

  // Returns false so that a caller can record the failure and stop in one statement. A second call
  // would overwrite the first, which is why callers return at once.
  bool fail_at(std::string message, std::size_t offset) {
    message_ = std::move(message);
    offset_ = offset;
    return false;
  }

  // The position is added here, from the whole text, and not when the failure is recorded.
  [[nodiscard]] Error error() const {
    std::string message = message_;
    if (offset_ != kNoOffset) message += position_suffix(text_, offset_);
    return Error{std::move(message)};
  }

 private:
  // Takes the offset of the opening quote and returns one past the closing one. A backslash skips
  // the character after it, so an escaped quote does not end the string: "a\"b" starting at 0 ends
  // at 6.
  [[nodiscard]] std::size_t string_end(std::size_t open) const {
    std::size_t i = open + 1;
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') return i + 1;
      ++i;
    }
    return i;
  }

  std::string_view text_;
  std::string message_;
  std::size_t offset_ = kNoOffset;
};

// One enumeration value: its name as a string, or {"name": null}.
template <DescribedEnum E>
bool read_enum(StoredText& text, std::size_t begin, std::size_t end, E& out) {
  // The name is assumed to be the whole value; the map form narrows it to the key and records
  // where the payload lies.
  std::size_t name_at = begin;
  std::size_t name_end = end;
  std::size_t payload_begin = kNoOffset;
  std::size_t payload_end = kNoOffset;
  if (text.at(begin) == '{') {
    std::size_t i = text.skip_white_space(begin + 1);
    if (text.at(i) == '}') {
      return text.fail_at("invalid value: map, expected map with a single key", begin);
    }
    name_at = i;
    name_end = text.value_end(i);
    // The inner skip lands on the colon, the + 1 steps over it and the outer skip reaches the
    // payload.
    payload_begin = text.skip_white_space(text.skip_white_space(name_end) + 1);
    payload_end = text.value_end(payload_begin);
  } else if (text.at(begin) != '"') {
    return text.fail_at("expected value", begin);
  }

  const std::string name = text.string_value(name_at, name_end);
  // The name is checked before the payload, so an unknown name is the error reported even if the
  // payload is wrong too.
  const auto found = enum_from_name<E>(name);
  if (!found) {
    return text.fail_at("unknown variant `" + name + "`, expected one of " + enum_expected_names<E>(), name_at);
  }
  if (payload_begin != kNoOffset) {
    // The payload may only be null, since these enumeration values carry no data.
    if (!text.is_null(payload_begin, payload_end)) {
      return text.invalid_type_at(payload_begin, payload_end, "unit variant");
    }
    // Only one key is allowed. In {"a":null,"b":1}, with a valid first name, the character after
    // the payload is the comma at offset 9, and the failure points there.
    const std::size_t after = text.skip_white_space(payload_end);
    if (text.at(after) != '}') return text.fail_at("trailing comma", after);
  }
  out = *found;
  return true;
}

// A list that is null or a single name is an invalid type; an empty array gives an empty list.
// Repeated names are kept as they come.
template <DescribedEnum E>
bool read_enum_list(StoredText& text, std::size_t begin, std::size_t end, std::vector<E>& out) {
  if (text.at(begin) != '[') return text.invalid_type_at(begin, end, "a sequence");
  std::vector<E> list;
  std::size_t close = 0;
  const bool ok = text.for_each_element(
      begin,
      [&](std::size_t, std::size_t element_begin, std::size_t element_end) {
        // The new element is filled in place through the reference. A failure leaves a half-read
        // element behind, but only in the local list, so out stays as it was.
        return read_enum(text, element_begin, element_end, list.emplace_back());
      },
      close);
  if (!ok) return false;
  out = std::move(list);
  return true;
}

// `columns`: a later list under a repeated key replaces the earlier one.
bool read_columns(StoredText& text, std::size_t begin, std::size_t end, ExportColumns& out) {
  // Null is refused here too, so columns has to be a map whenever the key is present.
  if (text.at(begin) != '{') return text.invalid_type_at(begin, end, "a map");
  ExportColumns columns;
  std::size_t close = 0;
  const bool ok = text.for_each_member(
      begin,
      [&](const std::string& key, std::size_t, std::size_t value_begin, std::size_t value_end) {
        std::vector<std::string> list;
        // A list that a later key will replace is still decoded first, so a wrong type in it fails
        // the whole map.
        if (!text.decode_plain(value_begin, value_end, list)) return false;
        columns.insert_or_assign(key, std::move(list));
        return true;
      },
      close);
  if (!ok) return false;
  out = std::move(columns);
  return true;
}

// A member decoded with the rules every channel shares.
template <typename T>
bool read_plain_member(StoredText& text, std::size_t index, std::size_t begin, std::size_t end, T& record) {
  // The description picks the member by index, and decode_member stores the value in record.
  return text.with_value(begin, end, [&](const Json& value, const JsonSpan* span, Decoder& decoder) {
    return detail::decode_member(RecordDescription<T>::get(), index, record, value, span, decoder);
  });
}

// A record in keyed or positional form, members read by read_member(index, begin, end, record).
template <typename T, typename ReadMember>
bool read_record(StoredText& text, std::size_t begin, std::size_t end, T& out, ReadMember&& read_member) {
  const RecordDesc<T>& desc = RecordDescription<T>::get();
  const std::size_t count = desc.members.size();
  // Members are collected in a local record and moved to out at the very end, so a failed read
  // does not leave out partly filled.
  T record{};
  std::size_t close = 0;

  if (text.at(begin) == '{') {
    // One flag per member, indexed like desc.members; it serves both the duplicate check and the
    // search for missing members.
    std::vector<char> seen(count, 0);
    const bool ok = text.for_each_member(
        begin,
        [&](const std::string& key, std::size_t key_at, std::size_t value_begin, std::size_t value_end) {
          const std::ptrdiff_t found = desc.find(key);
          // This test comes before the duplicate check, so an unknown key may be repeated, and its
          // value is not decoded at all.
          if (found < 0) return true;  // skipped with its value
          const auto index = static_cast<std::size_t>(found);
          if (seen[index]) return text.fail_at("duplicate field `" + key + "`", key_at);
          seen[index] = 1;
          return read_member(index, value_begin, value_end, record);
        },
        close);
    if (!ok) return false;
    // Runs after the whole object is read, because members may come in any order. With several
    // required members missing, the first in description order is reported, at the closing brace.
    for (std::size_t i = 0; i < count; ++i) {
      if (seen[i]) continue;
      const MemberDesc<T>& member = desc.members[i];
      if (member.kind == MemberKind::required) {
        return text.fail_at("missing field `" + std::string(member.key) + "`", close);
      }
      member.set_default(record);
    }
  } else if (text.at(begin) == '[') {
    std::size_t given = 0;
    const bool ok = text.for_each_element(
        begin,
        [&](std::size_t index, std::size_t element_begin, std::size_t element_end) {
          // An element beyond the last member fails at its own start, before anything is decoded
          // from it.
          if (index >= count) return text.fail_at("trailing characters", element_begin);
          ++given;
          return read_member(index, element_begin, element_end, record);
        },
        close);
    if (!ok) return false;
    // Only trailing members can be missing from a list, and only those of the defaulted kind. The
    // number reported is the first member that cannot be left out: with 2 elements given, member 2
    // defaulted and member 3 not, it says 3.
    for (std::size_t i = given; i < count; ++i) {
      const MemberDesc<T>& member = desc.members[i];
      if (member.kind != MemberKind::defaulted) {
        return text.fail_at("invalid length " + std::to_string(i) + ", expected struct " + std::string(desc.name) +
                                " with " + std::to_string(count) + " elements",
                            close);
      }
      member.set_default(record);
    }
  } else {
    return text.invalid_type_at(begin, end, "struct " + std::string(desc.name));
  }
  out = std::move(record);
  return true;
}

// Suits records whose members all follow the shared rules; ReportExportFilters and ReportBranding
// are read this way, alone or inside a request.
template <typename T>
bool read_plain_record(StoredText& text, std::size_t begin, std::size_t end, T& out) {
  return read_record(text, begin, end, out, [&text](std::size_t index, std::size_t b, std::size_t e, T& record) {
    return read_plain_member(text, index, b, e, record);
  });
}

bool read_export_request(StoredText& text, std::size_t begin, std::size_t end, ExportRequest& out) {
  const RecordDesc<ExportRequest>& desc = RecordDescription<ExportRequest>::get();
  return read_record(
      text, begin, end, out, [&](std::size_t index, std::size_t b, std::size_t e, ExportRequest& record) {
        // The reader is chosen by key and not by index, so the description can be reordered
        // freely. A key renamed there but not here would drop to the plain reader on the last
        // line.
        const std::string_view key = desc.members[index].key;
        if (key == "format") return read_enum(text, b, e, record.format);
        if (key == "outputs") return read_enum_list(text, b, e, record.outputs);
        if (key == "resources") return read_enum_list(text, b, e, record.resources);
        if (key == "columns") return read_columns(text, b, e, record.columns);
        // Nested records go through read_record again, so duplicate keys and missing members are
        // checked inside them as well. A null in place of the record is an invalid type.
        if (key == "filters") return read_plain_record(text, b, e, record.filters);
        if (key == "branding") return read_plain_record(text, b, e, record.branding);
        return read_plain_member(text, index, b, e, record);
      });
}

// Checks the whole text with the JSON reader (syntax, end of input, text after the value), then
// reads the value it holds with `read`.
template <typename T, typename Read>
Result<T> read_stored_text(std::string_view text, Read&& read) {
  // The walk relies on well-formed text, so this has to come first. As a result, a syntax error
  // near the end is reported ahead of a wrong type near the start.
  auto checked = read_json(text);
  if (!checked) return checked.take_error();
  StoredText stored(text);
  // White space may precede the value, and error positions still count from the start of the full
  // text.
  const std::size_t begin = stored.skip_white_space(0);
  T out{};
  if (!read(stored, begin, stored.value_end(begin), out)) return stored.error();
  return out;
}

// Writes straight into the output string, with a comma before every element but the first, so an
// empty list gives [].
template <DescribedEnum E>
void append_enum_names(std::string& out, std::span<const E> values) {
  out.push_back('[');
  bool first = true;
  for (const E value : values) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, enum_name(value));
  }
  out.push_back(']');
}

// Builds the same list of names as append_enum_names, but as a JSON value for the preferences
// document.
template <DescribedEnum E>
SortedJson enum_names_value(std::span<const E> values) {
  SortedJson array = SortedJson::array();
  for (const E value : values) array.push_back(std::string(enum_name(value)));
  return array;
}

}  // namespace

// --- reading saved presets -------------------------------------------------------------------

Result<ExportRequest> deserialize_export_request_stored(std::string_view text) {
  // Expects the request itself at the top level, as write_export_request writes it.
  return read_stored_text<ExportRequest>(text, read_export_request);
}

Result<ReportExportFilters> deserialize_report_export_filters_stored(std::string_view text) {
  return read_stored_text<ReportExportFilters>(text, read_plain_record<ReportExportFilters>);
}

Result<ReportBranding> deserialize_report_branding_stored(std::string_view text) {
  return read_stored_text<ReportBranding>(text, read_plain_record<ReportBranding>);
}

// The text is a bare array with no object around it, and its elements follow the rules of
// read_enum.
Result<std::vector<ReportOutputFormat>> read_report_outputs_list(std::string_view text) {
  return read_stored_text<std::vector<ReportOutputFormat>>(text, read_enum_list<ReportOutputFormat>);
}

// --- the stored request text -----------------------------------------------------------------

void write_export_format_field(JsonObject& object, std::string_view key, ExportFormat value) {
  write_json_str_field(object, key, enum_name(value));
}

void write_export_outputs_field(JsonObject& object, std::string_view key,
                                std::span<const ReportOutputFormat> values) {
  // The key has to go out first, since the list is then appended directly to the string that the
  // object writes to.
  object.key(key);
  append_enum_names(object.out(), values);
}

void write_export_resources_field(JsonObject& object, std::string_view key, std::span<const ExportDataset> values) {
  object.key(key);
  append_enum_names(object.out(), values);
}

void write_export_columns_field(JsonObject& object, std::string_view key, const ExportColumns& columns) {
  object.key(key);
  // The inner object writes to the same string as the outer one, so it must be closed before the
  // outer object gets its next field.
  JsonObject inner(object.out());
  for (const auto& [dataset, keys] : columns) write_json_string_list_field(inner, dataset, keys);
  inner.close();
}

void write_export_filters_field(JsonObject& object, std::string_view key, const ReportExportFilters& filters) {
  object.key(key);
  // The keys have to match the ReportExportFilters description, or the value would be skipped on
  // the next read.
  JsonObject inner(object.out());
  write_json_opt_string_field(inner, "urlStatusGroup", filters.url_status_group);
  write_json_opt_string_field(inner, "indexability", filters.indexability);
  write_json_opt_string_field(inner, "issueSeverity", filters.issue_severity);
  inner.close();
}

void write_export_branding_field(JsonObject& object, std::string_view key, const ReportBranding& branding) {
  object.key(key);
  JsonObject inner(object.out());
  write_json_opt_string_field(inner, "logoDataUrl", branding.logo_data_url);
  write_json_opt_string_field(inner, "agencyName", branding.agency_name);
  write_json_opt_string_field(inner, "clientName", branding.client_name);
  write_json_opt_string_field(inner, "accentColor", branding.accent_color);
  write_json_opt_string_field(inner, "contact", branding.contact);
  write_json_opt_string_field(inner, "reportNote", branding.report_note);
  inner.close();
}

// Adds to the end of out and does not clear it. The order of the calls fixes the order of the
// stored text, but reading does not depend on it, because members are found by key.
void write_export_request(std::string& out, const ExportRequest& request) {
  JsonObject object(out);
  write_json_opt_string_field(object, "mode", request.mode);
  write_json_bool_field(object, "includeEvidence", request.include_evidence);
  write_json_str_field(object, "projectId", request.project_id);
  write_json_opt_string_field(object, "scanId", request.scan_id);
  write_export_format_field(object, "format", request.format);
  write_export_outputs_field(object, "outputs", request.outputs);
  write_export_resources_field(object, "resources", request.resources);
  write_export_columns_field(object, "columns", request.columns);
  write_json_string_list_field(object, "sections", request.sections);
  write_export_filters_field(object, "filters", request.filters);
  write_json_opt_string_field(object, "reportTemplate", request.report_template);
  write_json_opt_string_field(object, "trackerProvider", request.tracker_provider);
  write_json_opt_string_field(object, "locale", request.locale);
  write_json_opt_string_field(object, "fileName", request.file_name);
  write_json_opt_string_field(object, "agencyName", request.agency_name);
  write_json_opt_string_field(object, "preparedFor", request.prepared_for);
  write_json_opt_string_field(object, "reportNote", request.report_note);
  write_export_branding_field(object, "branding", request.branding);
  object.close();
}

std::string stored_export_request_text(const ExportRequest& request) {
  std::string out;
  write_export_request(out, request);
  return out;
}

// --- the report preferences document ---------------------------------------------------------

void write_prefs_text_value(SortedJson& object, std::string_view key, const std::optional<std::string>& value) {
  // An unset value is written as null and keeps its key, so it remains distinct from an empty
  // text, which is written as "".
  object[std::string(key)] = value ? SortedJson(*value) : SortedJson(nullptr);
}

void write_prefs_list_value(SortedJson& object, std::string_view key, std::span<const std::string> values) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  SortedJson array = SortedJson::array();
  for (const std::string& value : values) array.push_back(value);
  object[std::string(key)] = std::move(array);
}

void write_prefs_outputs_value(SortedJson& object, std::string_view key,
                               std::span<const ReportOutputFormat> values) {
  object[std::string(key)] = enum_names_value(values);
}

void write_prefs_resources_value(SortedJson& object, std::string_view key, std::span<const ExportDataset> values) {
  object[std::string(key)] = enum_names_value(values);
}

void write_prefs_columns_value(SortedJson& object, std::string_view key, const ExportColumns& columns) {
  // An explicit object does the same for columns, so a request without any gives {}.
  SortedJson value = SortedJson::object();
  for (const auto& [dataset, keys] : columns) write_prefs_list_value(value, dataset, keys);
  object[std::string(key)] = std::move(value);
}

void write_prefs_filters_value(SortedJson& object, std::string_view key, const ReportExportFilters& filters) {
  SortedJson value = SortedJson::object();
  write_prefs_text_value(value, "urlStatusGroup", filters.url_status_group);
  write_prefs_text_value(value, "indexability", filters.indexability);
  write_prefs_text_value(value, "issueSeverity", filters.issue_severity);
  object[std::string(key)] = std::move(value);
}

void write_prefs_branding_value(SortedJson& object, std::string_view key, const ReportBranding& branding) {
  SortedJson value = SortedJson::object();
  write_prefs_text_value(value, "logoDataUrl", branding.logo_data_url);
  write_prefs_text_value(value, "agencyName", branding.agency_name);
  write_prefs_text_value(value, "clientName", branding.client_name);
  write_prefs_text_value(value, "accentColor", branding.accent_color);
  write_prefs_text_value(value, "contact", branding.contact);
  write_prefs_text_value(value, "reportNote", branding.report_note);
  object[std::string(key)] = std::move(value);
}

// Mirrors write_export_request field by field, so a new request member has to be added in both
// functions.
SortedJson report_preferences_value(const ExportRequest& request) {
  SortedJson settings = SortedJson::object();
  write_prefs_text_value(settings, "mode", request.mode);
  settings["includeEvidence"] = request.include_evidence;
  settings["projectId"] = request.project_id;
  write_prefs_text_value(settings, "scanId", request.scan_id);
  settings["format"] = std::string(enum_name(request.format));
  write_prefs_outputs_value(settings, "outputs", request.outputs);
  write_prefs_resources_value(settings, "resources", request.resources);
  write_prefs_columns_value(settings, "columns", request.columns);
  write_prefs_list_value(settings, "sections", request.sections);
  write_prefs_filters_value(settings, "filters", request.filters);
  write_prefs_text_value(settings, "reportTemplate", request.report_template);
  write_prefs_text_value(settings, "trackerProvider", request.tracker_provider);
  write_prefs_text_value(settings, "locale", request.locale);
  write_prefs_text_value(settings, "fileName", request.file_name);
  write_prefs_text_value(settings, "agencyName", request.agency_name);
  write_prefs_text_value(settings, "preparedFor", request.prepared_for);
  write_prefs_text_value(settings, "reportNote", request.report_note);
  write_prefs_branding_value(settings, "branding", request.branding);

  // The request sits one level down, as {"settings": {...}, "version": 1}. It is therefore the
  // settings value, not the whole document, that has the shape deserialize_export_request_stored
  // reads.
  SortedJson document = SortedJson::object();
  document["settings"] = std::move(settings);
  document["version"] = 1;
  return document;
}

std::string report_preferences_text(const ExportRequest& request) {
  return write_json(report_preferences_value(request));
}

// --- the export catalogue --------------------------------------------------------------------

void write_export_catalog_formats_field(JsonObject& object, std::string_view key,
                                        std::span<const std::string> formats) {
  write_json_string_list_field(object, key, formats);
}

void write_export_catalog_columns_field(JsonObject& object, std::string_view key,
                                        std::span<const ExportCatalogItem> items) {
  // JsonObject handles only the fields of each entry; the brackets and the commas between entries
  // are added by hand on the same string.
  object.key(key);
  std::string& out = object.out();
  out.push_back('[');
  bool first = true;
  for (const ExportCatalogItem& item : items) {
    if (!first) out.push_back(',');
    first = false;
    JsonObject entry(out);
    write_json_str_field(entry, "id", item.id);
    write_json_str_field(entry, "label", item.label);
    write_json_str_field(entry, "group", item.group);
    write_json_bool_field(entry, "default", item.selected_by_default);
    // The entry has to be closed before the next comma or the final bracket is appended, or these
    // would land inside the open object.
    entry.close();
  }
  out.push_back(']');
}

}  // namespace veldcrawl::codecs
