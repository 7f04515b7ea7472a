/*
 * Turns a scan's data layer switches into one comma-separated text, with the order fixed by a
 * table.
 */
#include "crawler/run_context.hpp"

#include <array>
#include <utility>

namespace veldcrawl::crawler {

std::string format_data_layers(const parser::DataLayers& layers) {
  const std::array<std::pair<bool, std::string_view>, 11> named = {{
      {layers.seo, "seo"},
      {layers.technical, "technical"},
      {layers.links, "links"},
      {layers.content, "content"},
      {layers.resources, "resources"},
      {layers.structured_data, "structured_data"},
      {layers.images, "images"},
      {layers.accessibility, "accessibility"},
      {layers.security, "security"},
      {layers.international, "international"},
      {layers.social, "social"},
  }};
  std::string out;
  for (const auto& [enabled, name] : named) {
    if (!enabled) continue;
    // The comma goes in only before a second or later name: seo and links give "seo,links", and no
    // enabled layer gives an empty text.
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace veldcrawl::crawler
