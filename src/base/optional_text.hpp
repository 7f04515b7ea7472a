// A view of an optional owned text, for the many readers that take optional<string_view>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldcrawl::base {

[[nodiscard]] inline std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace veldcrawl::base
