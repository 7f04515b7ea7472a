// Fuzz target for the JSON reader and writer.
//
// Whatever the input, reading must not crash, leak or overflow; and whatever reads must write and
// read back to the very same text (the writer's output is a fixed point of read + write), in both
// the lenient and the strict (duplicate-refusing, span-recording) modes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"

using veldcrawl::codecs::JsonReadOptions;
using veldcrawl::codecs::JsonSpan;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void round_trip(const veldcrawl::codecs::Json& value) {
  const std::string compact = veldcrawl::codecs::write_json(value);
  const auto again = veldcrawl::codecs::read_json(compact);
  check(again.ok());
  check(veldcrawl::codecs::write_json(*again) == compact);
  const std::string indented = veldcrawl::codecs::write_json_indented(value);
  const auto from_indented = veldcrawl::codecs::read_json(indented);
  check(from_indented.ok());
  check(veldcrawl::codecs::write_json(*from_indented) == compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto lenient = veldcrawl::codecs::read_json(text);
  if (lenient.ok()) round_trip(*lenient);

  JsonReadOptions strict;
  strict.refuse_duplicate_keys = true;
  strict.max_depth = 32;
  JsonSpan spans;
  const auto with_spans = veldcrawl::codecs::read_json_with_spans(text, strict, spans);
  if (with_spans.ok()) {
    check(spans.begin <= spans.end && spans.end <= size);
    round_trip(*with_spans);
  }
  return 0;
}
