#include "commands/crawl/diagnostics.hpp"

#include <vector>

#include "codecs/json_writer.hpp"
#include "codecs/stored_settings.hpp"

namespace veldcrawl::commands::crawl {

Result<std::string> get_crawl_diagnostics(storage::Executor& db, std::string_view scan_id) {
  auto rows = db.fetch_all(
      "SELECT reason, count, sample_urls FROM crawl_diagnostics WHERE scan_id = ? "
      "ORDER BY count DESC, reason ASC",
      {scan_id});
  if (!rows) return rows.take_error();
  std::string out = "[";
  for (const storage::Row& row : *rows) {
    auto reason = row.text("reason");
    if (!reason) return reason.take_error();
    auto count = row.i64("count");
    if (!count) return count.take_error();
    // A damaged sample list costs the samples, not the row.
    std::vector<std::string> samples;
    if (auto text = row.text("sample_urls"); text) {
      if (auto parsed = codecs::parse_stored_string_list(*text); parsed) samples = std::move(*parsed);
    }
    if (out.size() > 1) out.push_back(',');
    codecs::JsonObject object(out);
    codecs::write_json_str_field(object, "reason", *reason);
    codecs::write_json_i64_field(object, "count", *count);
    codecs::write_json_string_list_field(object, "sampleUrls", samples);
    object.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace veldcrawl::commands::crawl
