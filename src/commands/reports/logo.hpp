// The report-logo check: a small PNG, JPEG or SVG given as a base64 data URL, and for SVG only
// passive, local graphics. Nothing is fetched, read or changed; the check accepts or refuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace veldcrawl::commands::reports {

inline constexpr std::size_t kLogoMaxTextBytes = 2'800'000;
inline constexpr std::size_t kLogoMaxDataBytes = 2'097'152;
inline constexpr std::uint32_t kLogoMaxSide = 8'192;
inline constexpr std::size_t kLogoMaxDecoderBytes = 67'108'864;
inline constexpr std::size_t kSvgLogoMaxDepth = 128;
inline constexpr std::size_t kSvgLogoMaxElements = 100'000;

// Success for an absent logo or an acceptable one, otherwise the refusal's message.
[[nodiscard]] Result<void> validate_logo_data_url(const std::optional<std::string_view>& logo);

// The SVG walk over decoded bytes: success or an SVG message.
[[nodiscard]] Result<void> check_svg_logo(std::string_view bytes);

}  // namespace veldcrawl::commands::reports
