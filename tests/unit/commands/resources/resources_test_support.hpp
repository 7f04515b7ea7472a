// A database with one project and scan "s1", and resource rows written with only the columns a
// test cares about.
#pragma once

#include <optional>
#include <string>

#include "../results/results_test_support.hpp"

namespace veldcrawl::commands::testing {

struct InventoryRow {
  std::string url;
  std::string type = "javascript";
  std::string scope = "internal";
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> content_type{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> error{};
  std::optional<std::string> first_seen{};
  std::optional<std::string> resource_url{};  // the URL itself when unset
  std::string scan_id = "s1";
};

struct ReferenceRow {
  std::string source_url_id;
  std::optional<std::string> normalized;
  std::string resource_url = "https://site.localhost/raw";
  std::string type = "javascript";
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> content_type{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> error{};
  std::int64_t dom_order = 0;
  std::int64_t source_line = 0;
  std::optional<std::string> id{};
  std::string scan_id = "s1";
};

class ResourcesDatabase : public ResultsDatabase {
 protected:
  void SetUp() override {
    ResultsDatabase::SetUp();
    add_scan({.id = "s1"});
  }
  std::string add_inventory(const InventoryRow& row) {
    const std::string id = base::new_uuid_v4();
    expect_ok(db().execute(
        "INSERT INTO resource_inventory (id, scan_id, resource_url, normalized_resource_url, resource_type, scope, "
        "status_code, content_type, content_length, error, first_seen_source_url_id, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2026-01-01T00:00:00+00:00', '2026-01-02T00:00:00+00:00')",
        {Value(id), Value(row.scan_id), Value(row.resource_url.value_or(row.url)), Value(row.url), Value(row.type),
         Value(row.scope), Value(row.status_code), Value(row.content_type), Value(row.content_length),
         Value(row.error), Value(row.first_seen)}));
    return id;
  }
  std::string add_reference(const ReferenceRow& row) {
    const std::string id = row.id.value_or(base::new_uuid_v4());
    expect_ok(db().execute(
        "INSERT INTO resources (id, scan_id, source_url_id, resource_url, normalized_resource_url, resource_type, "
        "status_code, content_type, content_length, error, dom_order, source_line, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2026-01-01T00:00:00+00:00')",
        {Value(id), Value(row.scan_id), Value(row.source_url_id), Value(row.resource_url), Value(row.normalized),
         Value(row.type), Value(row.status_code), Value(row.content_type), Value(row.content_length),
         Value(row.error), Value(row.dom_order), Value(row.source_line)}));
    return id;
  }
  void add_image(const std::string& page_id, const std::string& src, std::optional<std::string> alt,
                 bool alt_present) {
    expect_ok(db().execute(
        "INSERT INTO images (id, scan_id, source_url_id, src, alt, alt_present, created_at) "
        "VALUES (?, 's1', ?, ?, ?, ?, '2026-01-01T00:00:00+00:00')",
        {Value(base::new_uuid_v4()), Value(page_id), Value(src), Value(alt), Value(alt_present)}));
  }
  std::string page(const std::string& path, const std::string& scan = "s1") {
    return add_url({.scan_id = scan, .url = "https://site.localhost" + path});
  }
};

}  // namespace veldcrawl::commands::testing
