// The page-source view of a fetched body, its located link and its reply. The input is a first
// byte choosing the target's fields, the target's href or URL up to the first line feed, then the
// body. Whatever the body holds:
// - the source is valid UTF-8, the body's first kSourceCap bytes decoded as the crawl decodes a
//   page (platform::decode_html_body, which detects the encoding of bytes that declare none,
//   from the bytes and, when flag bit 5 is set, the hints of a response served as "ja" from a
//   ".jp" host; the high flag bit gives the view a helper's answer instead, a late meta's
//   windows-1251, which counts only when nothing is declared), the view names that encoding and
//   what decided it, and it is truncated exactly when the body's length passes that cap;
// - the display rows cover the source exactly, in order, each of 1 to kRowWidth characters, and
//   each carries the 1-based line its first byte is on (LF, CR LF and a lone CR each end a line);
// - a located target names a row and that row's line, or neither is set;
// - the reply is one JSON object, keys "url" to "encodingSource" in that order, holding the view's
//   values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "codecs/json_writer.hpp"
#include "html_source/page_source.hpp"
#include "platform/charset.hpp"
#include "platform/encoding_detection.hpp"

namespace source = veldcrawl::html_source;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The 1-based line of `offset`, counted the textbook way.
std::uint64_t line_at(std::string_view text, std::size_t offset) {
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t line_end = rest.find('\n');
  const std::string_view target_text = line_end == std::string_view::npos ? std::string_view{} : rest.substr(0, line_end);
  const std::string_view body = line_end == std::string_view::npos ? rest : rest.substr(line_end + 1);

  const veldcrawl::base::Url url = *veldcrawl::base::Url::parse("https://site.example/page");
  // A length past the cap now and then, as a body cut for display reports it.
  const std::uint64_t byte_length = (flags & 0x40) != 0 ? source::kSourceCap + body.size() : body.size();
  const bool late = (flags & 0x80) != 0;
  veldcrawl::platform::EncodingHints hints;
  if ((flags & 0x20) != 0) {
    hints.content_language = "ja";
    hints.host = "shop.example.jp";
  }
  source::PageSourceView view = source::build_page_source_view(
      url, "https://shop.example.jp/final", 200, std::string("text/html"), body, byte_length,
      late ? std::optional<veldcrawl::platform::HtmlEncoding>(
                 {"windows-1251", veldcrawl::platform::EncodingSource::late_meta})
           : std::nullopt,
      hints);
  check(veldcrawl::base::is_valid_utf8(view.source));
  const std::string_view kept = body.substr(0, std::min<std::size_t>(body.size(), source::kSourceCap));
  veldcrawl::platform::HtmlBodyDecoding decoded = veldcrawl::platform::decode_html_body(kept, "text/html");
  if (decoded.source == veldcrawl::platform::EncodingSource::detected ||
      decoded.source == veldcrawl::platform::EncodingSource::none) {
    // Where nothing is declared, the detection with the view's hints.
    const veldcrawl::platform::HtmlEncoding detected =
        veldcrawl::platform::detect_undeclared_encoding(kept, hints);
    check(veldcrawl::platform::is_tentative(detected.source));
    decoded = veldcrawl::platform::decode_html_body_as(kept, detected);
  }
  if (late && veldcrawl::platform::is_tentative(decoded.source)) {
    check(view.source == veldcrawl::platform::decode_in_encoding("windows-1251", kept));
    check(view.encoding == "windows-1251" && view.encoding_source == "lateMeta");
  } else {
    check(view.source == decoded.text);
    check(view.encoding == decoded.encoding);
    check(view.encoding_source == veldcrawl::platform::encoding_source_name(decoded.source));
  }
  check(view.truncated == (byte_length > source::kSourceCap));
  check(view.byte_length == byte_length);

  std::string joined;
  std::uint64_t previous_line = 0;
  for (const auto& row : view.display_rows) {
    check(!row.text.empty());
    check(veldcrawl::base::code_point_count(row.text) <= source::kRowWidth);
    check(row.source_line == line_at(view.source, joined.size()));
    check(row.source_line >= previous_line);
    previous_line = row.source_line;
    joined += row.text;
  }
  check(joined == view.source);

  source::SourceTarget target;
  if ((flags & 1) != 0) {
    target.raw_href = std::string(target_text);
  } else {
    target.target_url = std::string(target_text);
  }
  target.missing_anchor = (flags & 2) != 0;
  if ((flags & 4) != 0) target.link_index = (flags >> 3) & 3;
  source::locate_source_links(view, target);
  check(view.target_row.has_value() == view.target_source_line.has_value());
  if (view.target_row) {
    check(*view.target_row < view.display_rows.size());
    check(view.display_rows[*view.target_row].source_line == *view.target_source_line);
  }

  const veldcrawl::codecs::Json reply = veldcrawl::codecs::Json::parse(source::write_page_source_view(view));
  check(reply.is_object());
  check(reply.begin().key() == "url");
  check((--reply.end()).key() == "encodingSource");
  check(reply.at("encoding") == view.encoding);
  check(reply.at("url") == view.url);
  check(reply.at("truncated") == view.truncated);
  check(reply.contains("source") && reply.at("source") == view.source);
  return 0;
}
