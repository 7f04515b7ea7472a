/*
 * Converts UTF-8 test text with one ICU call into an oversized buffer, then trims it to the length
 * written.
 */
#include "legacy_text.hpp"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

namespace veldcrawl::legacy_text {

std::string encoded(std::string_view text, const char* converter) {
  UErrorCode error = U_ZERO_ERROR;
  // A 5-byte text gets 36 bytes, so even an empty one has room.
  std::string out(text.size() * 4 + 16, '\0');
  const int32_t length = ucnv_convert(converter, "UTF-8", out.data(), static_cast<int32_t>(out.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &error);
  EXPECT_TRUE(U_SUCCESS(error)) << converter << ": " << u_errorName(error);
  // On overflow ICU returns the length needed, not written, so a failed conversion yields an empty
  // string.
  out.resize(U_SUCCESS(error) ? static_cast<std::size_t>(length) : 0);
  return out;
}

}  // namespace veldcrawl::legacy_text
