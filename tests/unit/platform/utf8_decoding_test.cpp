// A page's bytes read as UTF-8, as the Encoding Standard's UTF-8 decoder reads them: only an
// ill-formed sequence gives U+FFFD; the controls and the noncharacters are characters like any
// other (utf8_sequences.hpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/charset.hpp"
#include "platform/http.hpp"
#include "utf8_sequences.hpp"

namespace veldcrawl::platform {
namespace {

TEST(Utf8Decoding, OnlyIllFormedSequencesBecomeTheReplacementCharacter) {
  for (const test::Utf8Sequence& sequence : test::kUtf8Sequences) {
    SCOPED_TRACE(sequence.what);
    const std::string bytes = "<p>a" + std::string(sequence.bytes) + "b</p>";
    const std::string reads = "<p>a" + std::string(sequence.reads) + "b</p>";
    EXPECT_EQ(decode_in_encoding("UTF-8", bytes), reads);
    // Declared by the header, by a byte-order mark and by a meta element of the first 1024 bytes.
    EXPECT_EQ(decode_body_text(bytes, "text/html; charset=utf-8"), reads);
    EXPECT_EQ(decode_html_body_text(bytes, "text/html; charset=UTF-8"), reads);
    EXPECT_EQ(decode_html_body_text("\xEF\xBB\xBF" + bytes, std::nullopt), reads);
    const std::string meta = "<meta charset=utf-8>";
    EXPECT_EQ(decode_html_body_text(meta + bytes, "text/html"), meta + reads);
    // Well-formed bytes that declare nothing are read as UTF-8.
    if (sequence.bytes == sequence.reads) {
      const HtmlBodyDecoding undeclared = decode_html_body(bytes, "text/html");
      EXPECT_EQ(undeclared.encoding, "UTF-8");
      EXPECT_EQ(undeclared.text, reads);
    }
  }
}

}  // namespace
}  // namespace veldcrawl::platform
