// Byte sequences of a page served as UTF-8, each with the characters the Encoding Standard's UTF-8
// decoder reads from it (its "UTF-8 decode": only an ill-formed sequence, an encoded surrogate among
// them, gives U+FFFD, one for each maximal subpart) and the HTML standard then keeps: the controls
// and the noncharacters are parse errors of the input stream and nothing more (HTML 13.2.3.5).
// The decoder, the page parse and the page-source view are each held to the table.
#pragma once

#include <string>
#include <string_view>

namespace veldcrawl::test {

struct Utf8Sequence {
  std::string_view what;
  std::string_view bytes;
  // The characters read, as UTF-8.
  std::string_view reads;
};

inline constexpr Utf8Sequence kUtf8Sequences[] = {
    {"the noncharacter U+FDD0", "\xEF\xB7\x90", "\xEF\xB7\x90"},
    {"the noncharacter U+FDE8", "\xEF\xB7\xA8", "\xEF\xB7\xA8"},
    {"the noncharacter U+FDEF", "\xEF\xB7\xAF", "\xEF\xB7\xAF"},
    {"the noncharacter U+FFFE", "\xEF\xBF\xBE", "\xEF\xBF\xBE"},
    {"the noncharacter U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {"the noncharacter U+1FFFE", "\xF0\x9F\xBF\xBE", "\xF0\x9F\xBF\xBE"},
    {"the noncharacter U+EFFFF", "\xF3\xAF\xBF\xBF", "\xF3\xAF\xBF\xBF"},
    {"the noncharacter U+10FFFE", "\xF4\x8F\xBF\xBE", "\xF4\x8F\xBF\xBE"},
    {"the noncharacter U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"noncharacters side by side", "\xEF\xB7\xA8\xEF\xBF\xBE\xF4\x8F\xBF\xBF",
     "\xEF\xB7\xA8\xEF\xBF\xBE\xF4\x8F\xBF\xBF"},
    {"the control U+0001", "\x01", "\x01"},
    {"the control U+0008", "\x08", "\x08"},
    {"the control U+000B (white space to Unicode)", "\x0B", "\x0B"},
    {"the control U+001F", "\x1F", "\x1F"},
    {"the control U+007F", "\x7F", "\x7F"},
    {"the control U+0080", "\xC2\x80", "\xC2\x80"},
    {"the control U+0085 (white space to Unicode)", "\xC2\x85", "\xC2\x85"},
    {"the control U+009F", "\xC2\x9F", "\xC2\x9F"},
    // Their neighbours, which no reader ever replaced.
    {"U+FDCF before the noncharacters", "\xEF\xB7\x8F", "\xEF\xB7\x8F"},
    {"U+FDF0 after them", "\xEF\xB7\xB0", "\xEF\xB7\xB0"},
    {"U+FFFD itself", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    {"the private-use U+F0000", "\xF3\xB0\x80\x80", "\xF3\xB0\x80\x80"},
    {"the private-use U+10FFFD", "\xF4\x8F\xBF\xBD", "\xF4\x8F\xBF\xBD"},
    {"a private-use character beside a noncharacter", "\xF3\xB0\x80\x80\xEF\xB7\x90\xF3\xB0\x80\x81",
     "\xF3\xB0\x80\x80\xEF\xB7\x90\xF3\xB0\x80\x81"},
    // Ill-formed sequences: one U+FFFD for each maximal subpart.
    {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"an encoded surrogate pair", "\xED\xA0\xBD\xED\xB2\xA9",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"an overlong NUL", "\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"an overlong slash in three bytes", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"an overlong in four bytes", "\xF0\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"a three-byte character cut after two", "\xE2\x82", "\xEF\xBF\xBD"},
    {"a four-byte character cut after three", "\xF0\x9F\x98", "\xEF\xBF\xBD"},
    {"a lone continuation byte", "\x80", "\xEF\xBF\xBD"},
    {"a byte that begins nothing", "\xFF", "\xEF\xBF\xBD"},
    {"a noncharacter after an ill-formed byte", "\xC3\xEF\xB7\xA8", "\xEF\xBF\xBD\xEF\xB7\xA8"},
};

}  // namespace veldcrawl::test
