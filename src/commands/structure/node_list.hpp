// The children of one node of a scan's tree, most issues first, paged by key: each page that has
// a successor carries the sort key of its last node as an opaque cursor (unpadded base64url of a
// compact JSON object), and the next page lists the children that sort after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/record.hpp"
#include "codecs/resource_queries.hpp"
#include "commands/structure/node_record.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::structure {

inline constexpr std::string_view kInvalidStructureCursor = "Invalid structure cursor";

// The sort position of a page's last node.
struct StructureCursor {
  std::int64_t issue_count = 0;
  std::int64_t total_urls = 0;
  std::string label{};
  std::string node_key{};

  friend bool operator==(const StructureCursor&, const StructureCursor&) = default;
};

// {"issue_count","total_urls","label","node_key"} of the node, as unpadded base64url.
[[nodiscard]] std::string encode_structure_cursor(const SiteStructureNode& node);
// The position a cursor text carries: canonical unpadded base64url of the JSON object (keys in any
// order, each once, others ignored) or array of the four values; kInvalidStructureCursor for
// anything else.
[[nodiscard]] Result<StructureCursor> decode_structure_cursor(std::string_view text);

struct SiteStructureNodePage {
  std::vector<SiteStructureNode> items{};
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::optional<std::string> next_cursor{};
};

// The body of list_site_structure_nodes: page size 100 (1 to 200), the parent normalised (the root
// when none), the cursor checked before anything is read, the tree built on first use, then the
// number of children and one page of them.
[[nodiscard]] Result<SiteStructureNodePage> list_site_structure_nodes(storage::DatabasePool& pool,
                                                                      const codecs::SiteStructureNodeQuery& query);

// {"items":[...],"total","limit","nextCursor"}.
[[nodiscard]] std::string serialize_site_structure_node_page(const SiteStructureNodePage& page);

}  // namespace veldcrawl::commands::structure

namespace veldcrawl::codecs {
template <>
struct RecordDescription<commands::structure::StructureCursor> {
  static const RecordDesc<commands::structure::StructureCursor>& get();
};
}  // namespace veldcrawl::codecs
