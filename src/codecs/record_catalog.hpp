// The catalogue of request records by name, for the developer CLI's `decode`: each entry decodes
// a JSON text on a channel and gives the record back as JSON with every member (defaults filled
// in, unset optional members as null).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/record.hpp"

namespace veldcrawl::codecs {

struct RecordEntry {
  std::string_view name;
  Result<Json> (*decode)(std::string_view text, Channel channel);
};

// Decodes `text` as a T on `channel` (the stored channel reads the text with positions and refuses
// duplicate keys) and writes the record back.
template <typename T>
Result<Json> decode_record_text(std::string_view text, Channel channel) {
  if (channel == Channel::stored) {
    auto record = decode_stored<T>(text);
    if (!record) return record.take_error();
    return encode_value(*record);
  }
  auto value = read_json(text);
  if (!value) return value.take_error();
  auto record = decode_value<T>(*value, channel);
  if (!record) return record.take_error();
  return encode_value(*record);
}

// The entries of each group of records, defined beside the records.
std::span<const RecordEntry> settings_record_entries();
std::span<const RecordEntry> export_record_entries();

// Every entry, in name order.
std::vector<RecordEntry> all_record_entries();

}  // namespace veldcrawl::codecs
