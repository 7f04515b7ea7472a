/*
 * Copies the settings and export entries into one vector and sorts it by name; std::sort leaves
 * equal names in no guaranteed order.
 */
#include "codecs/record_catalog.hpp"

#include <algorithm>

namespace veldcrawl::codecs {

std::vector<RecordEntry> all_record_entries() {
  std::vector<RecordEntry> entries;
  for (auto group : {settings_record_entries(), export_record_entries()}) {
    entries.insert(entries.end(), group.begin(), group.end());
  }
  std::sort(entries.begin(), entries.end(), [](const RecordEntry& a, const RecordEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace veldcrawl::codecs
