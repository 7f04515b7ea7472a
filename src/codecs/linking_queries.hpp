// The internal-linking page queries: `LinkingPageQuery` names one page of a scan's link analysis,
// `LinkingPageListQuery` one page of the filtered, sorted list of pages. The decoders check JSON
// types only; which scan an unset `scanId` means, page sizes, sort keys, smart views and
// priorities are the commands' business. In the positional form every position must be present
// (null for an unset member).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "codecs/record.hpp"

namespace veldcrawl::codecs {

struct LinkingPageQuery {
  std::string project_id{};
  std::string scan_id{};
  std::optional<std::string> baseline_scan_id{};
  std::string url_id{};

  friend bool operator==(const LinkingPageQuery&, const LinkingPageQuery&) = default;
};

struct LinkingPageListQuery {
  std::string project_id{};
  std::optional<std::string> scan_id{};
  std::optional<std::string> baseline_scan_id{};
  std::optional<std::string> node_key{};
  std::optional<std::string> search{};
  std::optional<std::string> smart_view{};
  std::optional<std::string> priority{};
  std::optional<std::string> sort_by{};
  std::optional<std::string> sort_direction{};
  std::optional<std::int64_t> limit{};
  std::optional<std::int64_t> offset{};

  friend bool operator==(const LinkingPageListQuery&, const LinkingPageListQuery&) = default;
};

// The input of `update_internal_linking_settings`; the numbers are clamped by the command.
struct UpdateLinkingSettingsInput {
  std::string project_id{};
  std::int64_t min_contextual_donors = 0;
  std::int64_t max_recommended_depth = 0;

  friend bool operator==(const UpdateLinkingSettingsInput&, const UpdateLinkingSettingsInput&) = default;
};

// The input of `update_internal_linking_priority`; the priority text is checked by the command.
struct UpdateLinkingPriorityInput {
  std::string project_id{};
  std::string normalized_url{};
  std::string priority{};

  friend bool operator==(const UpdateLinkingPriorityInput&, const UpdateLinkingPriorityInput&) = default;
};

// The section health request: the node keys to rate, in reply order.
struct LinkingSectionQuery {
  std::string project_id{};
  std::string scan_id{};
  std::optional<std::string> baseline_scan_id{};
  std::vector<std::string> node_keys{};

  friend bool operator==(const LinkingSectionQuery&, const LinkingSectionQuery&) = default;
};

// One page of the incoming or outgoing links of a page; the direction is checked by the command.
struct LinkingRelationQuery {
  std::string scan_id{};
  std::string url_id{};
  std::string direction{};
  std::optional<std::int64_t> limit{};
  std::optional<std::int64_t> offset{};

  friend bool operator==(const LinkingRelationQuery&, const LinkingRelationQuery&) = default;
};

// The options of the linking page export; the format, columns and language are checked by it.
struct LinkingExportOptions {
  std::optional<std::string> format{};
  std::optional<std::vector<std::string>> columns{};
  std::optional<std::string> language{};

  friend bool operator==(const LinkingExportOptions&, const LinkingExportOptions&) = default;
};

// Decode the value found under `query`.
[[nodiscard]] Result<LinkingPageQuery> deserialize_linking_page_query(const Json& value);
[[nodiscard]] Result<LinkingPageListQuery> deserialize_linking_page_list_query(const Json& value);

template <>
struct RecordDescription<LinkingPageQuery> {
  static const RecordDesc<LinkingPageQuery>& get();
};

template <>
struct RecordDescription<LinkingPageListQuery> {
  static const RecordDesc<LinkingPageListQuery>& get();
};

template <>
struct RecordDescription<UpdateLinkingSettingsInput> {
  static const RecordDesc<UpdateLinkingSettingsInput>& get();
};

template <>
struct RecordDescription<UpdateLinkingPriorityInput> {
  static const RecordDesc<UpdateLinkingPriorityInput>& get();
};

template <>
struct RecordDescription<LinkingSectionQuery> {
  static const RecordDesc<LinkingSectionQuery>& get();
};

template <>
struct RecordDescription<LinkingRelationQuery> {
  static const RecordDesc<LinkingRelationQuery>& get();
};

template <>
struct RecordDescription<LinkingExportOptions> {
  static const RecordDesc<LinkingExportOptions>& get();
};

}  // namespace veldcrawl::codecs
