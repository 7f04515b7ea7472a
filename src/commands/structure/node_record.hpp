// The site-structure node as the interface receives it, read with one select list that adds the
// node's first page title and its child count, and the lookup of one node by scan and key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::commands::structure {

inline constexpr std::string_view kStructureNodeNotFound = "Structure node not found";

// The stored node with its scan and the two values computed when it is read: the first non-blank
// title of its own pages and the number of its children.
struct SiteStructureNode : storage::SiteStructureNode {
  std::string scan_id{};
  std::optional<std::string> page_title{};
  std::int64_t child_count = 0;
};

// "SELECT <the node columns> FROM site_structure_nodes n": the stored columns of `n`, the first
// non-blank title (trimmed of spaces) of the node's own pages by page id, and the child count.
[[nodiscard]] std::string_view site_structure_node_select();

// One row of a statement whose columns carry the names of the node select list.
[[nodiscard]] Result<SiteStructureNode> read_site_structure_node_row(const storage::Row& row);

// The node with exactly this scan id and key; kStructureNodeNotFound when there is none. Does not
// build the tree.
[[nodiscard]] Result<SiteStructureNode> load_site_structure_node(storage::Executor& db, std::string_view scan_id,
                                                                 std::string_view node_key);

// The body of get_site_structure_node: the key normalised ("" and blanks read the root), the tree
// built on first use, then the node.
[[nodiscard]] Result<SiteStructureNode> get_site_structure_node(storage::DatabasePool& pool, std::string_view scan_id,
                                                                const std::optional<std::string>& node_key);

// The node as its compact JSON object of 19 members, appended to `out`.
void serialize_site_structure_node(const SiteStructureNode& node, std::string& out);
// "[" + the nodes + "]".
void serialize_site_structure_node_list(std::span<const SiteStructureNode> nodes, std::string& out);

}  // namespace veldcrawl::commands::structure
