// Fuzz target for the report-logo check.
//
// The first byte chooses what the rest is: 0 the whole data URL text, 1 the bytes of an SVG, 2 a
// PNG payload, 3 a JPEG payload (each of the last three sent under its own prefix, base64-encoded).
// Whatever the input, the check must not crash, leak, overflow or exit; it answers the same twice
// and only with one of its own messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "commands/reports/logo.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kMessages[] = {
    "Размер логотипа не должен превышать 2 МБ",
    "Invalid logo data URL",
    "Invalid logo base64",
    "Логотип должен быть PNG, JPEG или SVG в формате data URL",
    "Invalid or oversized logo image",
    "Invalid SVG",
    "Invalid SVG root",
    "Multiple SVG roots",
    "Invalid SVG nesting",
    "SVG contains unsupported active content",
    "Invalid SVG attribute",
    "Invalid SVG value",
    "SVG must contain only local, passive graphics",
    "SVG is too complex",
    "SVG external declarations are not allowed",
    "Empty or incomplete SVG",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string logo;
  switch (data[0] % 4) {
    case 0:
      logo = rest;
      break;
    case 1:
      logo = "data:image/svg+xml;base64," + veldcrawl::base::base64_encode(rest);
      break;
    case 2:
      logo = "data:image/png;base64," + veldcrawl::base::base64_encode(rest);
      break;
    default:
      logo = "data:image/jpeg;base64," + veldcrawl::base::base64_encode(rest);
      break;
  }
  const auto first = veldcrawl::commands::reports::validate_logo_data_url(std::string_view(logo));
  const auto second = veldcrawl::commands::reports::validate_logo_data_url(std::string_view(logo));
  check(first.ok() == second.ok());
  if (!first.ok()) {
    check(first.error() == second.error());
    check(std::find(std::begin(kMessages), std::end(kMessages), first.error()) != std::end(kMessages));
  }
  if (data[0] % 4 == 1) {
    // The SVG walk on the raw bytes agrees with the whole check.
    const auto direct = veldcrawl::commands::reports::check_svg_logo(rest);
    check(direct.ok() == first.ok());
  }
  return 0;
}
