// Fuzz target for the messages between the crawl and its parse helpers.
//
// The first byte picks what the rest is read as: a frame header, one of the seven message
// payloads, or a bare parsed record. Whatever the bytes, decoding must not crash, overflow, or
// allocate past what the bytes can back; and whatever decodes must encode to exactly the bytes it
// came from (the wire form has one way of writing each value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parser/parsed_page_wire.hpp"
#include "parse_pool/protocol.hpp"

namespace pool = veldcrawl::parse_pool;
namespace parser = veldcrawl::parser;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class Decode, class Encode>
void round_trip(std::string_view payload, Decode decode, Encode encode) {
  auto decoded = decode(payload);
  if (!decoded) return;
  const pool::OutFrame frame = encode(*decoded);
  check(pool::frame_payload(frame) == payload);
  auto length = pool::frame_length(std::string_view(frame.head).substr(0, pool::kFrameHeaderBytes));
  check(length && *length == payload.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: {
      auto length = pool::frame_length(bytes);
      if (length)
        check(*length > 0 && *length <= pool::kMaxFrameBytes && bytes.size() == pool::kFrameHeaderBytes);
      break;
    }
    case 1:
      round_trip(bytes, pool::decode_hello, pool::encode_hello);
      break;
    case 2:
      round_trip(bytes, pool::decode_parse_request, pool::encode_parse_request);
      break;
    case 3:
      round_trip(bytes, pool::decode_locate_request, pool::encode_locate_request);
      break;
    case 4:
      round_trip(bytes, pool::decode_parsed_reply, pool::encode_parsed_reply);
      break;
    case 5:
      round_trip(bytes, pool::decode_located_reply, pool::encode_located_reply);
      break;
    case 7:
      round_trip(bytes, pool::decode_page_encoding_request, pool::encode_page_encoding_request);
      break;
    case 8:
      round_trip(bytes, pool::decode_page_encoding_reply, pool::encode_page_encoding_reply);
      break;
    default: {
      auto page = parser::decode_parsed_page(bytes);
      if (page) check(parser::encode_parsed_page(*page) == bytes);
      break;
    }
  }
  return 0;
}
