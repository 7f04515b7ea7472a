// veldcrawl-dev rebuild-link-graph and rebuild-structure: run one scan's rebuild on the database
// under --root and print what it produced.
#pragma once

#include <span>
#include <string_view>

namespace veldcrawl::dev {

int run_rebuild_link_graph(std::span<const std::string_view> args);
int run_rebuild_structure(std::span<const std::string_view> args);

}  // namespace veldcrawl::dev
