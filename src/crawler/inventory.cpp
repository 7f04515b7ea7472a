/*
 * Turns the crawl's resource entries into storage rows and hands them to the page store, singly or
 * as a list. Both routes build their rows through inventory_row, so a change to the mapping
 * reaches both. Apart from that, it reads Content-Length text into a number under strict rules.
 */
#include "crawler/inventory.hpp"

#include <charconv>
#include <vector>

#include "crawler/resources.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {

namespace {

storage::InventoryRow inventory_row(const ResourceInventoryEntry& entry) {
  storage::InventoryRow row;
  row.scan_id = std::string(entry.scan_id);
  row.resource_url = entry.resource_url;
  row.normalized_resource_url = entry.normalized_resource_url;
  row.resource_type = std::string(resource_type_name(entry.kind));
  // Judged on the normalized URL, the one that identifies the row, and not on the URL as found.
  row.scope = std::string(classify_url_scope(entry.normalized_resource_url, entry.start_host, entry.scope));
  row.status_code = entry.status_code;
  row.content_type = entry.content_type;
  row.content_length = entry.content_length;
  row.error = entry.error;
  row.discovery_source = std::string(entry.discovery_source);
  row.first_seen_source_url_id = entry.first_seen_source_url_id;
  return row;
}

}  // namespace

Result<void> upsert_resource_inventory(storage::Executor& db, const ResourceInventoryEntry& entry) {
  return storage::upsert_inventory_row(db, inventory_row(entry));
}

Result<void> upsert_resource_inventory_entries(storage::Executor& db,
                                               std::span<const ResourceInventoryEntry> entries) {
  std::vector<storage::InventoryRow> rows;
  rows.reserve(entries.size());
  for (const ResourceInventoryEntry& entry : entries) rows.push_back(inventory_row(entry));
  return storage::upsert_inventory_rows(db, rows);
}

std::optional<std::int64_t> parse_content_length(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  bool negative = false;
  // Takes off one sign at most, so "+-5" fails the digit check below.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign with nothing after it is not a number.
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign so that the most negative value still fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  // from_chars accepts no leading "+", which is why the text was rebuilt with only a minus: "+42"
  // is parsed as "42".
  const auto [end, error] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // 9223372036854775808 is one above the largest 64-bit value and gives none, while
  // -9223372036854775808 still fits.
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

}  // namespace veldcrawl::crawler
