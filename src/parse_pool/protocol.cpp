/*
 * Turns the protocol's message structs into length-prefixed frames and turns received payloads
 * back into structs. The encoders go through make_frame, which reserves the header, writes the
 * kind byte and the fields, and fills in the length last. On the receiving side frame_length reads
 * the header, payload_kind can name the message, and the decode function for that kind runs
 * through read_message, which also refuses leftover bytes. An encoder and its decoder must handle
 * the same fields in the same order, since the wire carries no field names. The long texts of
 * parse and page-encoding requests are passed as views, so their buffers must outlive the frame or
 * the decoded request.
 */
#include "parse_pool/protocol.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "parser/parsed_page_wire.hpp"

namespace veldcrawl::parse_pool {
namespace {

using parser::WireReader;
using parser::WireWriter;

// The sources a page-encoding reply may name, by their number on the wire.
constexpr std::array kReplySources{platform::EncodingSource::none, platform::EncodingSource::detected,
                                   platform::EncodingSource::late_meta};

// A frame whose head is written by `fields` and whose payload goes on with `tail`.
template <class Fields>
OutFrame make_frame(MessageKind kind, Fields fields, std::string_view tail = {}) {
  OutFrame frame;
  // Zero bytes hold the header's place, because the length is known only once `fields` has written
  // everything.
  frame.head.assign(kFrameHeaderBytes, '\0');
  frame.head.push_back(static_cast<char>(kind));
  WireWriter writer(frame.head);
  fields(writer);
  // Only the view is stored, so the caller's text has to stay alive and unchanged until the frame
  // is sent or copied.
  frame.tail = tail;
  // The length covers the kind byte, the fields and the tail, but not the header itself.
  const std::size_t length = frame.head.size() - kFrameHeaderBytes + tail.size();
  // Never past kMaxFrameBytes in practice (the callers check the text first); the header keeps 32 bits.
  const auto value =
      static_cast<std::uint32_t>(std::min<std::size_t>(length, std::numeric_limits<std::uint32_t>::max()));
  // The low byte goes first whatever the machine's own byte order: a length of 300 (0x12C) becomes
  // 2C 01 00 00, which frame_length puts together again.
  for (std::size_t i = 0; i < kFrameHeaderBytes; ++i)
    frame.head[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return frame;
}

// Reads the payload's kind byte, then its fields with `fields`, then checks that nothing is left.
template <class T, class Fields>
Result<T> read_message(std::string_view payload, MessageKind kind, Fields fields) {
  // The empty test has to come first, since front() on an empty view is undefined.
  if (payload.empty() || static_cast<std::uint8_t>(payload.front()) != static_cast<std::uint8_t>(kind)) {
    return fail("a message of another kind than expected");
  }
  WireReader reader(payload.substr(1));
  T message{};
  (void)fields(reader, message);
  // The result of `fields` is dropped above and finish() alone decides, so a field reader that
  // returns false must have left its failure in the reader, as in.refuse does for the checks made
  // in this code.
  if (auto done = reader.finish(); !done) return fail("an unreadable message: " + done.error());
  return message;
}

// The three request encoders share this pair of fields, and read_limits must keep the same order:
// CPU time, then memory.
void write_limits(WireWriter& out, const RequestLimits& limits) {
  out.u64(limits.cpu_ms);
  out.u64(limits.memory_bytes);
}

bool read_limits(WireReader& in, RequestLimits& limits) {
  return in.u64(limits.cpu_ms) && in.u64(limits.memory_bytes);
}

// Reads an optional Content-Language and refuses one that no request carries.
bool read_content_language(WireReader& in, std::optional<std::string>& value) {
  // A failed read is passed on as it is. An absent value skips the check below and is accepted.
  if (!in.optional_text(value)) return false;
  if (value && !is_request_content_language(*value))
    return in.refuse("a Content-Language a request cannot carry");
  return true;
}

}  // namespace

// An empty value passes, as there is no byte to refuse. A line break or 0x7F anywhere makes the
// whole value unfit.
bool is_request_content_language(std::string_view value) {
  return value.size() <= kMaxContentLanguageBytes && std::all_of(value.begin(), value.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
         });
}

// The version is written as given, and decode_hello hands it back without comparing it with
// kProtocolVersion; that comparison is left to the caller.
OutFrame encode_hello(const Hello& hello) {
  return make_frame(MessageKind::hello, [&](WireWriter& out) {
    out.u64(hello.version);
    out.u64(hello.cpu_ns);
  });
}

OutFrame encode_parse_request(const ParseRequest& request) {
  // The page's text is the last field: its length is written here and its bytes follow as the tail.
  return make_frame(
      MessageKind::parse,
      [&](WireWriter& out) {
        out.text(request.page_url);
        out.text(request.start_host);
        out.scope(request.scope);
        out.layers(request.layers);
        out.u64(request.max_parsed_items);
        write_limits(out, request.limits);
        // The encoder does not check the flag against the two header values after it. A request
        // with `bytes` false and either value set is still encoded, but decode_parse_request
        // refuses it.
        out.flag(request.bytes);
        out.optional_text(request.content_type);
        out.optional_text(request.content_language);
        // This length and the tail after it are what text_view reads back as `html`, so no field
        // can be written after this one.
        out.u64(request.html.size());
      },
      request.html);
}

OutFrame encode_locate_request(const LocateRequest& request) {
  return make_frame(MessageKind::locate, [&](WireWriter& out) {
    out.text(request.source);
    out.text(request.final_url);
    // The row count goes ahead of the lengths, because the decoder needs it to know where the rows
    // end and `target_url` begins.
    out.u64(request.row_lengths.size());
    for (const std::uint64_t length : request.row_lengths) out.u64(length);
    out.text(request.target_url);
    out.flag(request.missing_anchor);
    out.optional_text(request.raw_href);
    out.optional_u64(request.link_index);
    write_limits(out, request.limits);
  });
}

OutFrame encode_parsed_reply(const ParsedReply& reply) {
  return make_frame(MessageKind::parsed, [&](WireWriter& out) {
    out.u64(reply.cpu_ns);
    out.page(reply.page);
  });
}

OutFrame encode_located_reply(const LocatedReply& reply) {
  return make_frame(MessageKind::located, [&](WireWriter& out) {
    out.u64(reply.cpu_ns);
    out.optional_u64(reply.located.target_row);
    out.optional_u64(reply.located.target_source_line);
  });
}

OutFrame encode_page_encoding_request(const PageEncodingRequest& request) {
  return make_frame(
      MessageKind::page_encoding,
      [&](WireWriter& out) {
        // The limits come first here, while a parse or locate request carries them later;
        // decode_page_encoding_request follows this order.
        write_limits(out, request.limits);
        out.text(request.page_url);
        out.optional_text(request.content_language);
        out.u64(request.bytes.size());
      },
      request.bytes);
}

OutFrame encode_page_encoding_reply(const PageEncodingReply& reply) {
  return make_frame(MessageKind::page_encoding_found, [&](WireWriter& out) {
    out.u64(reply.cpu_ns);
    out.text(reply.encoding);
    // The number sent is the source's position in kReplySources: none is 0, detected 1, late_meta
    // 2. A source not in the list gives the end position, 3, which the decoder refuses. Reordering
    // the list changes the wire form.
    const auto* at = std::find(kReplySources.begin(), kReplySources.end(), reply.source);
    out.u64(static_cast<std::uint64_t>(at - kReplySources.begin()));
  });
}

Result<std::size_t> frame_length(std::string_view header) {
  // The caller must pass exactly the header's bytes, not the start of a longer buffer.
  if (header.size() != kFrameHeaderBytes) return fail("a frame header is cut short");
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < kFrameHeaderBytes; ++i) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bits.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  }
  // A payload has at least its kind byte, so a zero length cannot belong to a message.
  if (value == 0) return fail("an empty frame");
  // A length of exactly kMaxFrameBytes is accepted. The 32-bit maximum to which make_frame clamps
  // an oversized length lies above the bound and is refused here.
  if (value > kMaxFrameBytes)
    return fail("a frame of " + std::to_string(value) + " bytes is larger than allowed");
  return static_cast<std::size_t>(value);
}

Result<MessageKind> payload_kind(std::string_view payload) {
  if (payload.empty()) return fail("an empty frame");
  const auto kind = static_cast<std::uint8_t>(payload.front());
  // The range test relies on the kinds being numbered without gaps from hello to
  // page_encoding_found, so 0 and 8 are refused. A kind added after the last one needs this upper
  // end moved.
  if (kind < static_cast<std::uint8_t>(MessageKind::hello) ||
      kind > static_cast<std::uint8_t>(MessageKind::page_encoding_found)) {
    return fail("a frame of unknown kind " + std::to_string(kind));
  }
  return static_cast<MessageKind>(kind);
}

Result<Hello> decode_hello(std::string_view payload) {
  return read_message<Hello>(payload, MessageKind::hello, [](WireReader& in, Hello& out) {
    return in.u64(out.version) && in.u64(out.cpu_ns);
  });
}

Result<ParseRequest> decode_parse_request(std::string_view payload) {
  return read_message<ParseRequest>(payload, MessageKind::parse, [](WireReader& in, ParseRequest& out) {
    if (!in.text(out.page_url) || !in.text(out.start_host) || !in.scope(out.scope) ||
        !in.layers(out.layers) || !in.u64(out.max_parsed_items) || !read_limits(in, out.limits) ||
        !in.flag(out.bytes) || !in.optional_text(out.content_type) ||
        !read_content_language(in, out.content_language)) {
      return false;
    }
    // The header values go with a page's bytes; a text was decoded already.
    if (!out.bytes && (out.content_type || out.content_language))
      return in.refuse("a page's text sent with the headers of its bytes");
    // `html` points into `payload`, so the received buffer must be kept until the page has been
    // parsed.
    return in.text_view(out.html);
  });
}

Result<LocateRequest> decode_locate_request(std::string_view payload) {
  return read_message<LocateRequest>(payload, MessageKind::locate, [](WireReader& in, LocateRequest& out) {
    std::uint64_t rows = 0;
    if (!in.text(out.source) || !in.text(out.final_url) ||
        !in.count(rows, 1, std::numeric_limits<std::uint64_t>::max())) {
      return false;
    }
    // A count that could not be read has returned above, before any memory is reserved for it.
    out.row_lengths.reserve(static_cast<std::size_t>(rows));
    for (std::uint64_t i = 0; i < rows; ++i) {
      // emplace_back adds a zero and returns a reference to it, which the read then fills in
      // place.
      if (!in.u64(out.row_lengths.emplace_back())) return false;
    }
    return in.text(out.target_url) && in.flag(out.missing_anchor) && in.optional_text(out.raw_href) &&
           in.optional_u64(out.link_index) && read_limits(in, out.limits);
  });
}

Result<ParsedReply> decode_parsed_reply(std::string_view payload) {
  return read_message<ParsedReply>(payload, MessageKind::parsed, [](WireReader& in, ParsedReply& out) {
    return in.u64(out.cpu_ns) && in.page(out.page);
  });
}

Result<LocatedReply> decode_located_reply(std::string_view payload) {
  return read_message<LocatedReply>(payload, MessageKind::located, [](WireReader& in, LocatedReply& out) {
    return in.u64(out.cpu_ns) && in.optional_u64(out.located.target_row) &&
           in.optional_u64(out.located.target_source_line);
  });
}

Result<PageEncodingRequest> decode_page_encoding_request(std::string_view payload) {
  return read_message<PageEncodingRequest>(
      payload, MessageKind::page_encoding, [](WireReader& in, PageEncodingRequest& out) {
        return read_limits(in, out.limits) && in.text(out.page_url) &&
               read_content_language(in, out.content_language) && in.text_view(out.bytes);
      });
}

Result<PageEncodingReply> decode_page_encoding_reply(std::string_view payload) {
  return read_message<PageEncodingReply>(payload, MessageKind::page_encoding_found,
                                         [](WireReader& in, PageEncodingReply& out) {
                                           // The source is read as a plain number first, so that
                                           // it can be checked before it is used as an index.
                                           std::uint64_t source = 0;
                                           if (!in.u64(out.cpu_ns) || !in.text(out.encoding) || !in.u64(source)) {
                                             return false;
                                           }
                                           // Without this bound the lookup below could read past
                                           // the end of kReplySources.
                                           if (source >= kReplySources.size()) {
                                             return in.refuse("an encoding source of no known number");
                                           }
                                           out.source = kReplySources[source];
                                           return true;
                                         });
}

std::string frame_payload(const OutFrame& frame) {
  // The min keeps substr from throwing when `head` is shorter than a header; the head then adds
  // nothing.
  std::string payload = frame.head.substr(std::min(frame.head.size(), kFrameHeaderBytes));
  // The tail is copied, so the payload no longer depends on the caller's text. A request decoded
  // from it views this string instead.
  payload.append(frame.tail);
  return payload;
}

}  // namespace veldcrawl::parse_pool
