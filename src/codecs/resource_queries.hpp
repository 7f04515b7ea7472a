// The request records of the resource and site-structure views: `ResourceListQuery` (one page of a
// scan's resource inventory), `PageResourceListQuery` (one page of a page's resources),
// `SiteStructureNodeQuery` (one page of a node's children) and `SiteStructureSearchQuery` (a text
// search over a scan's tree). The decoders check JSON types only; defaults, clamping, trimming and
// the meaning of unknown texts are the commands' business. In the positional form every position
// must be present (null for an unset member).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/record.hpp"

namespace veldcrawl::codecs {

struct ResourceListQuery {
  std::string scan_id{};
  std::optional<std::string> category{};
  std::optional<std::string> scope{};
  std::optional<std::string> search{};
  std::optional<std::vector<std::int64_t>> status_codes{};
  std::optional<bool> error_only{};
  std::optional<std::int64_t> min_content_length{};
  std::optional<std::int64_t> max_content_length{};
  std::optional<std::string> sort_by{};
  std::optional<std::string> sort_direction{};
  std::optional<std::int64_t> limit{};
  std::optional<std::int64_t> offset{};

  friend bool operator==(const ResourceListQuery&, const ResourceListQuery&) = default;
};

struct PageResourceListQuery {
  std::string scan_id{};
  std::string url_id{};
  std::optional<std::int64_t> limit{};
  std::optional<std::int64_t> offset{};
  std::optional<std::string> sort_by{};
  std::optional<std::string> sort_direction{};

  friend bool operator==(const PageResourceListQuery&, const PageResourceListQuery&) = default;
};

struct SiteStructureNodeQuery {
  std::string scan_id{};
  std::optional<std::string> parent_node_key{};
  std::optional<std::string> cursor{};
  std::optional<std::int64_t> limit{};

  friend bool operator==(const SiteStructureNodeQuery&, const SiteStructureNodeQuery&) = default;
};

struct SiteStructureSearchQuery {
  std::string scan_id{};
  std::string query{};
  std::optional<std::int64_t> limit{};

  friend bool operator==(const SiteStructureSearchQuery&, const SiteStructureSearchQuery&) = default;
};

template <>
struct RecordDescription<ResourceListQuery> {
  static const RecordDesc<ResourceListQuery>& get();
};

template <>
struct RecordDescription<PageResourceListQuery> {
  static const RecordDesc<PageResourceListQuery>& get();
};

template <>
struct RecordDescription<SiteStructureNodeQuery> {
  static const RecordDesc<SiteStructureNodeQuery>& get();
};

template <>
struct RecordDescription<SiteStructureSearchQuery> {
  static const RecordDesc<SiteStructureSearchQuery>& get();
};

}  // namespace veldcrawl::codecs
