#include "commands/results/segment_labels.hpp"

#include "base/unicode.hpp"
#include "base/url.hpp"

namespace veldcrawl::commands::results {

std::string url_segment_label(std::string_view url) {
  auto parsed = base::Url::parse(url, nullptr);
  if (!parsed) return "Other";
  const std::string_view path = parsed->pathname();
  if (path.empty() || path.front() != '/') return "Homepage";
  std::string_view rest = path.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!base::trim_white_space(piece).empty()) return "/" + std::string(piece) + "/";
    if (slash == std::string_view::npos) return "Homepage";
    rest = rest.substr(slash + 1);
  }
}

std::optional<std::string> segment_filter_value(std::string_view label) {
  if (label == "Other" || label == "Homepage") return std::nullopt;
  return std::string(label);
}

}  // namespace veldcrawl::commands::results
