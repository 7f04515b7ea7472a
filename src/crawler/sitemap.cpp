#include "crawler/sitemap.hpp"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "base/crawl_log.hpp"
#include "base/utf8.hpp"
#include "crawler/url_policy.hpp"
#include "platform/http.hpp"

namespace veldcrawl::crawler {
namespace {

// expat is fed in pieces of this size, so a huge document never needs one huge call.
constexpr std::size_t kFeedChunk = 64 * 1024;

bool is_loc_name(const XML_Char* name) {
  const char* local = std::strrchr(name, ':');
  local = local == nullptr ? name : local + 1;
  if (std::strlen(local) != 3) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(local[0]) == 'l' && lower(local[1]) == 'o' && lower(local[2]) == 'c';
}

// The root of a sitemap index (local name, ASCII letters in any case).
bool is_index_name(const XML_Char* name) {
  const char* local = std::strrchr(name, ':');
  local = local == nullptr ? name : local + 1;
  constexpr std::string_view kIndex = "sitemapindex";
  if (std::strlen(local) != kIndex.size()) return false;
  for (std::size_t i = 0; i < kIndex.size(); ++i) {
    const char c = local[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kIndex[i]) return false;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The words of `text` (split at Unicode white space) joined by one space.
std::string clean_candidate(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const base::Utf8Step step = base::utf8_decode_at(text, pos);
    if (step.valid && is_white_space(step.code_point)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

struct ReadState {
  XML_Parser parser = nullptr;
  const SitemapLimits* limits = nullptr;
  SitemapDocument* document = nullptr;
  bool in_loc = false;
  bool in_cdata = false;
  bool have_run = false;       // a run of character data began while the flag was on
  bool skip_next_end = false;  // the start tag just read was an empty-element tag
  bool root_seen = false;
  std::string_view text;
  std::string run;

  // Ends the current run of character data at a piece of markup.
  void end_run() {
    if (!have_run) return;
    have_run = false;
    std::string cleaned = clean_candidate(run);
    run.clear();
    if (cleaned.empty() || document->cut != SitemapCut::none) return;
    if (document->entries.size() >= limits->max_locations) {
      document->cut = SitemapCut::location_limit;
      XML_StopParser(parser, XML_FALSE);
      return;
    }
    document->entries.push_back(std::move(cleaned));
  }

  // True when the start tag being reported is written as an empty-element tag ("<x/>").
  [[nodiscard]] bool current_tag_is_empty() const {
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    const int count = XML_GetCurrentByteCount(parser);
    if (at < 0 || count < 2) return false;
    const auto end = static_cast<std::size_t>(at) + static_cast<std::size_t>(count);
    return end <= text.size() && text[end - 2] == '/' && text[end - 1] == '>';
  }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto& state = *static_cast<ReadState*>(data);
  state.end_run();
  if (!state.root_seen) {
    state.root_seen = true;
    state.document->is_index = is_index_name(name);
  }
  if (state.current_tag_is_empty()) {
    // An empty-element tag changes nothing; expat reports its end right after.
    state.skip_next_end = true;
    return;
  }
  state.in_loc = is_loc_name(name);
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto& state = *static_cast<ReadState*>(data);
  if (state.skip_next_end) {
    state.skip_next_end = false;
    return;
  }
  state.end_run();
  if (is_loc_name(name)) state.in_loc = false;
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  auto& state = *static_cast<ReadState*>(data);
  if (!state.in_loc || state.in_cdata || length <= 0) return;
  state.have_run = true;
  state.run.append(text, static_cast<std::size_t>(length));
}

void XMLCALL on_cdata_start(void* data) {
  auto& state = *static_cast<ReadState*>(data);
  state.end_run();
  state.in_cdata = true;
}

void XMLCALL on_cdata_end(void* data) {
  auto& state = *static_cast<ReadState*>(data);
  state.in_cdata = false;
}

void XMLCALL on_comment(void* data, const XML_Char* /*text*/) {
  static_cast<ReadState*>(data)->end_run();
}

void XMLCALL on_instruction(void* data, const XML_Char* /*target*/, const XML_Char* /*text*/) {
  static_cast<ReadState*>(data)->end_run();
}

// Entities declared in the document's own DTD that are not internal (external and parameter
// entities) are never loaded: returning failure here makes a reference to one a fatal error.
int XMLCALL refuse_external_entity(XML_Parser /*parser*/, const XML_Char* /*context*/,
                                   const XML_Char* /*base*/, const XML_Char* /*system_id*/,
                                   const XML_Char* /*public_id*/) {
  return XML_STATUS_ERROR;
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// zlib's counts are 32-bit: input goes in pieces no larger than this, output comes out in
// pieces of kFeedChunk.
constexpr std::size_t kInflateInputChunk = 1024 * 1024;

struct InflateDeleter {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

}  // namespace

std::string_view sitemap_cut_text(SitemapCut cut) {
  switch (cut) {
    case SitemapCut::location_limit:
      return "location_limit";
    case SitemapCut::size_limit:
      return "size_limit";
    case SitemapCut::none:
      break;
  }
  return "none";
}

std::string_view sitemap_fault_text(SitemapFault fault) {
  switch (fault) {
    case SitemapFault::corrupt_gzip:
      return "corrupt_gzip";
    case SitemapFault::malformed_xml:
      return "malformed_xml";
    case SitemapFault::none:
      break;
  }
  return "none";
}

bool is_gzip_data(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

InflatedGzip inflate_gzip(std::string_view data, std::size_t max_bytes) {
  InflatedGzip out;
  z_stream stream{};
  // 15 + 16: the largest window, with a gzip header and trailer (CRC-32 and length are checked).
  if (inflateInit2(&stream, 15 + 16) != Z_OK) {
    out.corrupt = true;
    return out;
  }
  const std::unique_ptr<z_stream, InflateDeleter> owner(&stream);
  std::size_t consumed = 0;  // input bytes handed to zlib so far
  const auto feed = [&] {
    if (stream.avail_in > 0 || consumed == data.size()) return;
    const std::size_t piece = std::min(kInflateInputChunk, data.size() - consumed);
    // zlib reads the input without changing it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
    stream.avail_in = static_cast<uInt>(piece);
    consumed += piece;
  };
  while (true) {
    feed();
    const std::size_t before = out.bytes.size();
    // One byte past the bound is room enough to tell that the data go on beyond it.
    const std::size_t room = std::min(kFeedChunk, max_bytes + 1 - before);
    out.bytes.resize(before + room);
    stream.next_out = reinterpret_cast<Bytef*>(out.bytes.data() + before);
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    out.bytes.resize(before + room - stream.avail_out);
    if (out.bytes.size() > max_bytes) {
      out.bytes.resize(max_bytes);
      out.cut = true;
      return out;
    }
    const bool input_left = stream.avail_in > 0 || consumed < data.size();
    if (status == Z_STREAM_END) {
      if (!input_left) return out;
      // Members written one after another (RFC 1952, 2.2) are one file; anything else after the
      // last member is ignored, as gzip itself does with trailing zeros.
      feed();
      if (stream.avail_in < 2 || stream.next_in[0] != 0x1f || stream.next_in[1] != 0x8b) return out;
      if (inflateReset(&stream) != Z_OK) {
        out.corrupt = true;
        return out;
      }
      continue;
    }
    if (status == Z_OK) continue;
    if (status == Z_BUF_ERROR && stream.avail_out == 0) continue;
    // Z_BUF_ERROR with room left: the input ended before the member did. Z_DATA_ERROR,
    // Z_NEED_DICT, Z_MEM_ERROR: the data cannot be inflated any further.
    out.corrupt = true;
    return out;
  }
}

SitemapDocument read_sitemap_document(std::string_view text, const SitemapLimits& limits) {
  SitemapDocument document;
  if (limits.max_locations == 0) {
    document.cut = SitemapCut::location_limit;
    return document;
  }
  bool size_cut = false;
  if (text.size() > limits.max_bytes) {
    text = text.substr(0, limits.max_bytes);
    size_cut = true;
  }

  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return document;
  ReadState state;
  state.parser = parser.get();
  state.limits = &limits;
  state.document = &document;
  state.text = text;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetCdataSectionHandler(parser.get(), on_cdata_start, on_cdata_end);
  XML_SetCommentHandler(parser.get(), on_comment);
  XML_SetProcessingInstructionHandler(parser.get(), on_instruction);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(parser.get(), refuse_external_entity);

  std::size_t offset = 0;
  bool failed = false;
  while (true) {
    const std::size_t piece = std::min(kFeedChunk, text.size() - offset);
    const bool last = offset + piece == text.size();
    const XML_Status status = XML_Parse(parser.get(), text.data() + offset, static_cast<int>(piece), last);
    if (status != XML_STATUS_OK) {
      failed = document.cut == SitemapCut::none;  // a stop at the location bound is not a failure
      break;
    }
    offset += piece;
    if (last) break;
  }

  if (failed && state.have_run && XML_GetErrorCode(parser.get()) == XML_ERROR_TAG_MISMATCH) {
    // A complete end tag that does not match ends the run before it, which therefore counts.
    // Text that breaks off at a broken or truncated token is a partial address and is dropped.
    state.end_run();
  }
  if (size_cut && document.cut == SitemapCut::none) document.cut = SitemapCut::size_limit;
  // A document cut at the size bound breaks off there: that is the cut, not a fault of its own.
  if (failed && !size_cut) document.fault = SitemapFault::malformed_xml;
  return document;
}

namespace {

void log_sitemap_document(const SitemapDocument& document, std::string_view document_url) {
  const std::string tail =
      " entries=" + std::to_string(document.entries.size()) + " url=" + std::string(document_url);
  if (document.cut != SitemapCut::none)
    base::crawl_log("sitemap document cut reason=" + std::string(sitemap_cut_text(document.cut)) + tail);
  if (document.fault != SitemapFault::none)
    base::crawl_log("sitemap unreadable reason=" + std::string(sitemap_fault_text(document.fault)) + tail);
}

}  // namespace

SitemapDocument read_logged_sitemap_document(std::string_view text, std::string_view document_url,
                                             const SitemapLimits& limits) {
  SitemapDocument document = read_sitemap_document(text, limits);
  log_sitemap_document(document, document_url);
  return document;
}

SitemapDocument read_sitemap_body(std::string_view bytes, std::optional<std::string_view> content_type,
                                  const SitemapLimits& limits) {
  if (!is_gzip_data(bytes)) return read_sitemap_document(platform::decode_body_text(bytes, content_type), limits);
  InflatedGzip inflated = inflate_gzip(bytes, limits.max_bytes);
  // The Content-Type names the compressed file, not the charset of the document inside it.
  const std::string text = platform::decode_body_text(inflated.bytes, std::nullopt);
  inflated.bytes = std::string();
  SitemapDocument document = read_sitemap_document(text, limits);
  document.gzipped = true;
  if (inflated.cut && document.cut == SitemapCut::none) document.cut = SitemapCut::size_limit;
  if (inflated.cut && document.fault == SitemapFault::malformed_xml) {
    // The document breaks off where inflation stopped at the bound.
    document.fault = SitemapFault::none;
  }
  if (inflated.corrupt) document.fault = SitemapFault::corrupt_gzip;
  return document;
}

SitemapDocument read_logged_sitemap_body(std::string_view bytes, std::optional<std::string_view> content_type,
                                         std::string_view document_url, const SitemapLimits& limits) {
  SitemapDocument document = read_sitemap_body(bytes, content_type, limits);
  log_sitemap_document(document, document_url);
  return document;
}

std::vector<SitemapEntry> parse_sitemap_xml(std::string_view text, std::string_view document_url,
                                            const SitemapLimits& limits) {
  return read_logged_sitemap_document(text, document_url, limits).entries;
}

std::optional<base::Url> parse_sitemap_target(std::string_view text) {
  auto parsed = base::Url::parse(text);
  if (!parsed.ok()) return std::nullopt;
  if (parsed->host().empty()) return std::nullopt;
  // In crawl form, as every URL the crawl requests or stores (the sitemap's address is kept as the
  // source of the pages it lists): no user name or password a robots.txt or index wrote.
  return canonicalize_crawl_url(*parsed);
}

bool SitemapWalk::admit(std::size_t depth, std::string_view url) {
  if (depth > max_depth_) {
    if (!depth_logged_) {
      depth_logged_ = true;
      base::crawl_log("sitemap walk cut reason=depth_limit depth=" + std::to_string(depth) +
                      " max_depth=" + std::to_string(max_depth_) + " url=" + std::string(url));
    }
    return false;
  }
  if (documents_ >= max_documents_) {
    if (!count_logged_) {
      count_logged_ = true;
      base::crawl_log("sitemap walk cut reason=document_limit documents=" + std::to_string(documents_) +
                      " url=" + std::string(url));
    }
    return false;
  }
  ++documents_;
  return true;
}

}  // namespace veldcrawl::crawler
