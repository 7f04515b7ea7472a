// `UrlOverviewExportOptions`: the file format and columns of a URL overview export.
//
// Both members are optional (an absent key and null leave them unset); other keys are ignored. The
// positional form is an array of the two members in declaration order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codecs/record.hpp"

namespace veldcrawl::codecs {

struct UrlOverviewExportOptions {
  std::optional<std::string> format{};                // "csv", "xlsx" or "xls", any case and padding
  std::optional<std::vector<std::string>> columns{};  // export column keys

  friend bool operator==(const UrlOverviewExportOptions&, const UrlOverviewExportOptions&) = default;
};

template <>
struct RecordDescription<UrlOverviewExportOptions> {
  static const RecordDesc<UrlOverviewExportOptions>& get();
};

}  // namespace veldcrawl::codecs
