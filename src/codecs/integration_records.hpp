// The request records of the four integration save commands: the argument `input` of
// save_google_search_console_connection, save_google_analytics_connection,
// save_pagespeed_lighthouse_connection and save_crux_core_web_vitals_connection.
//
// `projectId` and the source field are required; every other member may be left out (an omitted
// text is "", an omitted integer 0). Null or a value of the wrong JSON type is refused, and unknown
// keys, a credential among them, are skipped and never kept.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/record.hpp"

namespace veldcrawl::codecs {

struct SaveGoogleSearchConsoleConnectionInput {
  std::string project_id{};
  std::string site_url{};
  bool operator==(const SaveGoogleSearchConsoleConnectionInput&) const = default;
};

struct SaveGoogleAnalyticsConnectionInput {
  std::string project_id{};
  std::string property_id{};    // with or without the prefix "properties/"
  std::string property_name{};  // a label of the user's; blank means none
  bool operator==(const SaveGoogleAnalyticsConnectionInput&) const = default;
};

struct SavePageSpeedLighthouseConnectionInput {
  std::string project_id{};
  std::string target_url{};
  std::string strategy{};  // "mobile" (also when blank) or "desktop"
  std::string locale{};    // "en-US" when blank
  bool operator==(const SavePageSpeedLighthouseConnectionInput&) const = default;
};

struct SaveCruxCoreWebVitalsConnectionInput {
  std::string project_id{};
  std::string target{};       // a site origin or a page URL
  std::string target_kind{};  // "origin" (also when blank) or "url"
  std::string form_factor{};  // "all" (also when blank), "phone", "desktop" or "tablet"
  std::int64_t collection_period_days = 0;  // 0 means 28
  bool operator==(const SaveCruxCoreWebVitalsConnectionInput&) const = default;
};

template <>
struct RecordDescription<SaveGoogleSearchConsoleConnectionInput> {
  static const RecordDesc<SaveGoogleSearchConsoleConnectionInput>& get();
};

template <>
struct RecordDescription<SaveGoogleAnalyticsConnectionInput> {
  static const RecordDesc<SaveGoogleAnalyticsConnectionInput>& get();
};

template <>
struct RecordDescription<SavePageSpeedLighthouseConnectionInput> {
  static const RecordDesc<SavePageSpeedLighthouseConnectionInput>& get();
};

template <>
struct RecordDescription<SaveCruxCoreWebVitalsConnectionInput> {
  static const RecordDesc<SaveCruxCoreWebVitalsConnectionInput>& get();
};

}  // namespace veldcrawl::codecs
