// Text written in a legacy encoding, for the tests of pages that are not UTF-8: ICU's converters
// write it, independent of the decoders under test.
#pragma once

#include <string>
#include <string_view>

namespace veldcrawl::legacy_text {

// `text` (UTF-8) in the encoding that ICU's converter `converter` writes ("windows-1251",
// "Shift_JIS", ...); the test fails when the converter is missing or cannot write a character.
std::string encoded(std::string_view text, const char* converter);

}  // namespace veldcrawl::legacy_text
