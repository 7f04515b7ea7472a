#include "commands/results/scan_summary.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "analyzer/page_templates.hpp"
#include "base/optional_text.hpp"
#include "base/orderings.hpp"
#include "commands/results/comparison.hpp"
#include "commands/results/html_page.hpp"
#include "commands/results/scan_stamp.hpp"
#include "commands/results/segment_labels.hpp"
#include "storage/row_reader.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;

constexpr std::size_t kSummarySegments = 8;

// The grouped counts of segments and templates, under the member names the row orderings read.
struct SegmentEntry {
  std::string segment{};
  std::int64_t total_urls = 0;
  std::int64_t indexable_urls = 0;
  std::int64_t issue_count = 0;
  std::int64_t critical_count = 0;
  std::int64_t warning_count = 0;
  std::int64_t notice_count = 0;
};

struct TemplateEntry {
  std::string template_name{};
  std::int64_t total_urls = 0;
  std::int64_t indexable_urls = 0;
  std::int64_t issue_count = 0;
  std::int64_t critical_count = 0;
  std::int64_t warning_count = 0;
  std::int64_t notice_count = 0;
};

struct PageIssueCounts {
  std::int64_t total = 0;
  std::int64_t critical = 0;
  std::int64_t warning = 0;
  std::int64_t notice = 0;
};

template <typename Entry>
void add_page(Entry& entry, bool indexable, const PageIssueCounts& issues) {
  entry.total_urls += 1;
  if (indexable) entry.indexable_urls += 1;
  entry.issue_count += issues.total;
  entry.critical_count += issues.critical;
  entry.warning_count += issues.warning;
  entry.notice_count += issues.notice;
}

template <typename Entry>
codecs::UrlGroupAggregate aggregate_of(std::string name, const Entry& entry) {
  return {std::move(name),      entry.total_urls,    entry.indexable_urls, entry.issue_count,
          entry.critical_count, entry.warning_count, entry.notice_count};
}

// The four page distributions from one grouped pass over the scan's HTML pages.
Result<void> read_page_distributions(storage::Executor& db, std::string_view scan_id,
                                     ScanSummaryParts& parts) {
  auto rows = db.fetch_all(
      "SELECT status_code, indexable, indexability_status, COUNT(*) AS n FROM urls WHERE scan_id = ? AND " +
          html_page_call_sql() + " GROUP BY status_code, indexable, indexability_status",
      {Value(scan_id)});
  if (!rows) return rows.take_error();
  std::unordered_map<std::string, std::int64_t> by_label;
  for (const storage::Row& row : *rows) {
    auto status_code = row.opt_i64("status_code");
    if (!status_code) return status_code.take_error();
    auto indexable = row.opt_i64("indexable");
    if (!indexable) return indexable.take_error();
    auto indexability = row.opt_text("indexability_status");
    if (!indexability) return indexability.take_error();
    auto n = row.i64("n");
    if (!n) return n.take_error();
    const std::int64_t count = *n;
    const std::optional<std::int64_t> code = *status_code;
    by_label[code ? std::to_string(*code) : std::string("ERR")] += count;

    codecs::StatusGroupCounts& groups = parts.status_groups;
    if (!code) {
      groups.error += count;
    } else if (*code >= 200 && *code <= 299) {
      groups.success += count;
    } else if (*code >= 300 && *code <= 399) {
      groups.redirect += count;
    } else if (*code >= 400 && *code <= 499) {
      groups.client_error += count;
    } else if (*code >= 500) {
      groups.server_error += count;
    }
    groups.total += count;

    if (*indexable == 1) parts.indexable += count;
    if (*indexable == 0) parts.non_indexable += count;

    codecs::IndexabilityStatusCounts& statuses = parts.indexability_statuses;
    const std::string_view status = indexability->has_value() ? std::string_view(**indexability) : "";
    if (indexability->has_value()) {
      if (status == "indexable") statuses.indexable += count;
      if (status == "noindex") statuses.noindex += count;
      if (status == "canonicalized") statuses.canonicalized += count;
      if (status == "redirected") statuses.redirected += count;
      if (status == "redirect_loop") statuses.redirect_loop += count;
    }
    statuses.total += count;
  }
  for (auto& [label, count] : by_label) parts.status_distribution.push_back({label, count});
  std::sort(parts.status_distribution.begin(), parts.status_distribution.end(),
            [](const codecs::StatusCount& a, const codecs::StatusCount& b) {
              if (a.count != b.count) return a.count > b.count;
              return base::compare_bytes(a.status, b.status) < 0;
            });
  return base::ok();
}

int severity_rank(std::string_view severity) {
  return severity == "critical" ? 0 : severity == "warning" ? 1 : 2;
}

// The issue groups, read in the order of the type index, and the severity counts, which the
// groups partition.
Result<void> read_issue_groups(storage::Executor& db, std::string_view scan_id, ScanSummaryParts& parts) {
  // A row without page counts by its own id, so each one adds one affected page.
  auto rows = db.fetch_all(
      "SELECT issue_type, severity, title, COUNT(*) AS n, COUNT(DISTINCT url_id) + SUM(url_id IS NULL) AS "
      "affected FROM issues WHERE scan_id = ? GROUP BY issue_type, severity, title",
      {Value(scan_id)});
  if (!rows) return rows.take_error();
  for (const storage::Row& row : *rows) {
    storage::RowReader read(row);
    codecs::TopIssue group{read.text("issue_type"), read.text("severity"), read.text("title"),
                           read.integer("n"), read.integer("affected")};
    if (auto status = read.status(); !status) return status.take_error();
    codecs::IssueCounts& counts = parts.issue_counts;
    if (group.severity == "critical") counts.critical += group.count;
    if (group.severity == "warning") counts.warning += group.count;
    if (group.severity == "notice") counts.notice += group.count;
    counts.total += group.count;
    parts.top_issues.push_back(std::move(group));
  }
  std::stable_sort(parts.top_issues.begin(), parts.top_issues.end(),
                   [](const codecs::TopIssue& a, const codecs::TopIssue& b) {
                     const int ra = severity_rank(a.severity), rb = severity_rank(b.severity);
                     if (ra != rb) return ra < rb;
                     if (a.count != b.count) return a.count > b.count;
                     return base::compare_bytes(a.title, b.title) < 0;
                   });
  return base::ok();
}

// Segments and page templates from one row per HTML page, with the page's issues counted from the
// type index in one pass.
Result<void> read_page_groups(storage::Executor& db, std::string_view scan_id, ScanSummaryParts& parts) {
  const Value params[] = {Value(scan_id)};
  std::unordered_map<std::string, PageIssueCounts> per_page;
  auto issues =
      db.for_each_row("SELECT url_id, severity FROM issues WHERE scan_id = ? AND url_id IS NOT NULL", params,
                      [&](const storage::Row& row) -> Result<void> {
                        auto url_id = row.text("url_id");
                        if (!url_id) return url_id.take_error();
                        auto severity = row.text("severity");
                        if (!severity) return severity.take_error();
                        PageIssueCounts& counts = per_page[std::move(url_id).value()];
                        counts.total += 1;
                        if (*severity == "critical") counts.critical += 1;
                        if (*severity == "warning") counts.warning += 1;
                        if (*severity == "notice") counts.notice += 1;
                        return base::ok();
                      });
  if (!issues) return issues.take_error();

  std::vector<SegmentEntry> segments;
  std::unordered_map<std::string, std::size_t> segment_index;
  std::vector<TemplateEntry> templates;
  std::unordered_map<std::string_view, std::size_t> template_index;
  const PageIssueCounts no_issues{};
  auto pages = db.for_each_row(
      "SELECT id, normalized_url, indexable, title, h1, og_type, jsonld_types, microdata_types, rdfa_types "
      "FROM urls WHERE scan_id = ? AND " +
          html_page_call_sql(),
      params, [&](const storage::Row& row) -> Result<void> {
        auto id = row.text("id");
        auto url = row.text("normalized_url");
        auto indexable = row.i64("indexable");
        auto title = row.opt_text("title");
        auto h1 = row.opt_text("h1");
        auto og_type = row.opt_text("og_type");
        auto jsonld = row.opt_text("jsonld_types");
        auto microdata = row.opt_text("microdata_types");
        auto rdfa = row.opt_text("rdfa_types");
        for (const Result<std::optional<std::string>>* text :
             {&title, &h1, &og_type, &jsonld, &microdata, &rdfa}) {
          if (!*text) return fail(text->error());
        }
        if (!id) return id.take_error();
        if (!url) return url.take_error();
        if (!indexable) return indexable.take_error();
        const auto found = per_page.find(*id);
        const PageIssueCounts& counts = found != per_page.end() ? found->second : no_issues;
        const bool is_indexable = *indexable == 1;

        std::string label = url_segment_label(*url);
        auto [segment, added_segment] = segment_index.try_emplace(label, segments.size());
        if (added_segment) segments.push_back(SegmentEntry{std::move(label)});
        add_page(segments[segment->second], is_indexable, counts);

        const std::string_view name = analyzer::classify_page_template(
            *url, base::optional_view(*title), base::optional_view(*h1), base::optional_view(*og_type),
            base::optional_view(*jsonld), base::optional_view(*microdata), base::optional_view(*rdfa));
        auto [entry, added_template] = template_index.try_emplace(name, templates.size());
        if (added_template) templates.push_back(TemplateEntry{std::string(name)});
        add_page(templates[entry->second], is_indexable, counts);
        return base::ok();
      });
  if (!pages) return pages.take_error();

  base::sort_summary_segments(segments);
  if (segments.size() > kSummarySegments) segments.resize(kSummarySegments);
  for (const SegmentEntry& entry : segments) parts.segments.push_back(aggregate_of(entry.segment, entry));
  base::sort_page_template_rows(templates);
  for (const TemplateEntry& entry : templates)
    parts.page_templates.push_back(aggregate_of(entry.template_name, entry));
  return base::ok();
}

Result<void> read_resource_progress(storage::Executor& db, std::string_view scan_id, ScanSummary& summary) {
  auto row = db.fetch_one(
      "SELECT COUNT(*) AS total, COALESCE(SUM(status_code IS NOT NULL OR content_type IS NOT NULL OR "
      "content_length IS NOT NULL OR error IS NOT NULL), 0) AS checked FROM resource_inventory WHERE scan_id "
      "= ?",
      {Value(scan_id)});
  if (!row) return row.take_error();
  storage::RowReader read(*row);
  summary.resources_total = read.integer("total");
  summary.resources_checked = read.integer("checked");
  return read.status();
}

Result<std::optional<ScanSummary>> read_summarised_scan(storage::Executor& db, std::string_view project_id) {
  auto row = db.fetch_optional(
      "SELECT id, project_id, status, phase, started_at, finished_at, total_discovered, total_crawled, "
      "error_count, current_url, error FROM scans WHERE project_id = ? AND COALESCE(scan_kind, 'full') != "
      "'selected_recrawl' ORDER BY created_at DESC, id DESC LIMIT 1",
      {Value(project_id)});
  if (!row) return row.take_error();
  if (!*row) return std::optional<ScanSummary>();
  const storage::Row& scan = **row;
  ScanSummary summary;
  storage::RowReader read(scan);
  summary.id = read.text("id");
  summary.project_id = read.text("project_id");
  summary.status = read.text("status");
  summary.phase = read.text("phase");
  summary.total_discovered = read.integer("total_discovered");
  summary.total_crawled = read.integer("total_crawled");
  summary.error_count = read.integer("error_count");
  if (auto status = read.status(); !status) return status.take_error();
  for (auto [column, target] :
       {std::pair{"started_at", &summary.started_at}, std::pair{"finished_at", &summary.finished_at},
        std::pair{"current_url", &summary.current_url}, std::pair{"error", &summary.error}}) {
    auto text = scan.opt_text(column);
    if (!text) return text.take_error();
    *target = std::move(text).value();
  }
  return std::optional<ScanSummary>(std::move(summary));
}

// What the kept parts of one summarised scan were computed from.
struct PartsKey {
  ScanRowsStamp scan{};
  std::optional<PreviousScan> previous{};
  std::optional<ScanRowsStamp> previous_rows{};

  friend bool operator==(const PartsKey& a, const PartsKey& b) {
    const bool same_previous = a.previous.has_value() == b.previous.has_value() &&
                               (!a.previous || (a.previous->id == b.previous->id &&
                                                a.previous->finished_at == b.previous->finished_at));
    return same_previous && a.scan == b.scan && a.previous_rows == b.previous_rows;
  }
};

// The parts of the last few summarised scans, newest use first.
class PartsCache {
 public:
  std::optional<ScanSummaryParts> find(const std::string& scan_id, const PartsKey& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->scan_id != scan_id) continue;
      if (!(it->key == key)) return std::nullopt;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().parts;
    }
    return std::nullopt;
  }
  void store(std::string scan_id, PartsKey key, ScanSummaryParts parts) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.scan_id == scan_id; });
    entries_.push_front(Entry{std::move(scan_id), std::move(key), std::move(parts)});
    if (entries_.size() > kCapacity) entries_.pop_back();
  }

 private:
  static constexpr std::size_t kCapacity = 8;
  struct Entry {
    std::string scan_id;
    PartsKey key;
    ScanSummaryParts parts;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
};

PartsCache& parts_cache() {
  static PartsCache* cache = new PartsCache();
  return *cache;
}

Result<PartsKey> read_parts_key(storage::Executor& db, std::string_view project_id,
                                std::string_view scan_id) {
  PartsKey key;
  auto previous = find_previous_comparable_scan(db, project_id, scan_id);
  if (!previous) return previous.take_error();
  key.previous = std::move(previous).value();
  auto stamp = read_scan_rows_stamp(db, scan_id);
  if (!stamp) return stamp.take_error();
  key.scan = std::move(stamp).value();
  if (key.previous) {
    auto previous_stamp = read_scan_rows_stamp(db, key.previous->id);
    if (!previous_stamp) return previous_stamp.take_error();
    key.previous_rows = std::move(previous_stamp).value();
  }
  return key;
}

}  // namespace

Result<ScanSummaryParts> compute_scan_summary_parts(storage::Executor& db, std::string_view project_id,
                                                    std::string_view scan_id) {
  ScanSummaryParts parts;
  if (auto read = read_page_distributions(db, scan_id, parts); !read) return read.take_error();
  if (auto read = read_issue_groups(db, scan_id, parts); !read) return read.take_error();
  auto comparison = build_scan_comparison(db, project_id, scan_id);
  if (!comparison) return comparison.take_error();
  parts.comparison = std::move(comparison).value();
  auto trend = build_scan_trend(db, project_id, scan_id);
  if (!trend) return trend.take_error();
  parts.trend = std::move(trend).value();
  if (auto read = read_page_groups(db, scan_id, parts); !read) return read.take_error();
  return parts;
}

Result<std::optional<ScanSummary>> build_scan_summary(storage::DatabasePool& pool,
                                                      std::string_view project_id) {
  auto scan = read_summarised_scan(pool, project_id);
  if (!scan) return scan.take_error();
  if (!*scan) return std::optional<ScanSummary>();
  ScanSummary& summary = **scan;
  // The key is read before the parts, so that kept parts are never older than their key.
  auto key = read_parts_key(pool, summary.project_id, summary.id);
  if (!key) return key.take_error();
  if (auto kept = parts_cache().find(summary.id, *key)) {
    summary.parts = std::move(kept).value();
  } else {
    auto parts = compute_scan_summary_parts(pool, summary.project_id, summary.id);
    if (!parts) return parts.take_error();
    summary.parts = std::move(parts).value();
    parts_cache().store(summary.id, std::move(key).value(), summary.parts);
  }
  if (auto read = read_resource_progress(pool, summary.id, summary); !read) return read.take_error();
  return scan;
}

std::string serialize_scan_summary(const ScanSummary& s) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "id", s.id);
  codecs::write_json_str_field(object, "projectId", s.project_id);
  codecs::write_json_str_field(object, "status", s.status);
  codecs::write_json_str_field(object, "phase", s.phase);
  codecs::write_json_opt_string_field(object, "startedAt", s.started_at);
  codecs::write_json_opt_string_field(object, "finishedAt", s.finished_at);
  codecs::write_json_i64_field(object, "totalDiscovered", s.total_discovered);
  codecs::write_json_i64_field(object, "totalCrawled", s.total_crawled);
  codecs::write_json_i64_field(object, "errorCount", s.error_count);
  codecs::write_json_opt_string_field(object, "currentUrl", s.current_url);
  codecs::write_json_opt_string_field(object, "error", s.error);
  codecs::write_resource_progress_field(object, s.resources_total, s.resources_checked);
  const ScanSummaryParts& p = s.parts;
  codecs::write_status_distribution_field(object, p.status_distribution);
  codecs::write_status_group_distribution_field(object, p.status_groups);
  codecs::write_indexability_distribution_field(object, p.indexable, p.non_indexable);
  codecs::write_indexability_status_distribution_field(object, p.indexability_statuses);
  codecs::write_issue_counts_field(object, p.issue_counts);
  codecs::write_top_issues_field(object, p.top_issues);
  codecs::write_scan_comparison_field(object, p.comparison);
  codecs::write_scan_trend_field(object, p.trend);
  codecs::write_segments_field(object, p.segments);
  codecs::write_page_templates_field(object, p.page_templates);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::results
