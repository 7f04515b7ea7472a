#include "commands/results/scan_summary.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

#include "analyzer/catalogue.hpp"
#include "analyzer/health_score.hpp"
#include "analyzer/page_templates.hpp"
#include "base/optional_text.hpp"
#include "base/orderings.hpp"
#include "codecs/url_list_query.hpp"
#include "commands/results/comparison.hpp"
#include "commands/results/cursor_text.hpp"
#include "commands/results/html_page.hpp"
#include "commands/results/id_index.hpp"
#include "commands/results/kept_copies.hpp"
#include "commands/results/kept_figures.hpp"
#include "commands/results/scan_stamp.hpp"
#include "commands/results/segment_labels.hpp"
#include "storage/row_reader.hpp"
#include "storage/row_stream.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;

constexpr std::size_t kSummarySegments = 8;

// The grouped counts of segments and templates, under the member names the row orderings read.
struct GroupCounts {
  std::int64_t total_urls = 0;
  std::int64_t indexable_urls = 0;
  std::int64_t issue_count = 0;
  std::int64_t critical_count = 0;
  std::int64_t warning_count = 0;
  std::int64_t notice_count = 0;
  std::int64_t unread_urls = 0;
};

struct SegmentEntry : GroupCounts {
  std::string segment{};
};

struct TemplateEntry : GroupCounts {
  std::string template_name{};
};

struct PageIssueCounts {
  std::int64_t total = 0;
  std::int64_t critical = 0;
  std::int64_t warning = 0;
  std::int64_t notice = 0;
};

void add_page(GroupCounts& entry, bool indexable, bool unread, const PageIssueCounts& issues) {
  entry.total_urls += 1;
  if (indexable) entry.indexable_urls += 1;
  if (unread) entry.unread_urls += 1;
  entry.issue_count += issues.total;
  entry.critical_count += issues.critical;
  entry.warning_count += issues.warning;
  entry.notice_count += issues.notice;
}

codecs::UrlGroupAggregate aggregate_of(std::string name, const GroupCounts& entry) {
  return {std::move(name),      entry.total_urls,    entry.indexable_urls, entry.issue_count,
          entry.critical_count, entry.warning_count, entry.notice_count,   entry.unread_urls};
}

int severity_rank(std::string_view severity) {
  return severity == "critical" ? 0 : severity == "warning" ? 1 : 2;
}

constexpr std::string_view kScanSignatureUrl = "__scan__";

void add_type(std::vector<std::uint16_t>& types, std::uint16_t type) {
  const auto at = std::lower_bound(types.begin(), types.end(), type);
  if (at == types.end() || *at != type) types.insert(at, type);
}

// One pass over the scan's page rows: page numbers for the issue pass and, for the full part, the
// four distributions and each HTML page's segment and template.
struct PageGroupsOfPage {
  bool html = false;
  bool unread = false;
  // Not read, or not fetched at all (no status, no redirect): a comparison compares its fetch alone.
  bool fetch_only = false;
  // Indexable by its stored flag, and known to be: never a page not read whose fetch decided nothing.
  bool indexable = false;
  std::uint32_t segment = 0;
  std::uint32_t template_index = 0;
};

// What the summary derives from one scan's page rows alone, kept apart from the issue side, so that
// an analysis, which replaces the issues only, reads the pages again only when they changed too.
// The previous scan of a comparison needs only the light part (page numbers and the HTML page
// count); the full part adds the four distributions and the groups of each HTML page.
struct PageFacts {
  bool full = false;
  // The HTML pages that were read: those the health score is over.
  std::int64_t scored_pages = 0;
  std::vector<std::string> page_urls{};
  // The rowid of each page row, by the page's number: a row past the scan's last analysis was not
  // judged by it.
  std::vector<std::int64_t> page_rowids{};
  std::unordered_map<std::string_view, std::uint32_t> page_by_url{};
  IdIndex page_by_id{};
  std::vector<PageGroupsOfPage> pages{};
  // The groups met, their counts still zero.
  std::vector<SegmentEntry> segments{};
  std::vector<TemplateEntry> templates{};
  // The distributions; the issue parts are left empty.
  ScanSummaryParts parts{};
};

// The summary of one scan: its page facts and what its issues add, read once in the order of the
// type index.
struct ScanFacts {
  std::shared_ptr<const PageFacts> pages{};
  // The signatures: issue types by local number, the sorted distinct types of each page (by the
  // page's number), and those of the issues without a page of their own scan.
  std::vector<std::string> type_names{};
  // Whether each local type is fetch-level (what a URL only fetched is compared by) and whether it
  // depends on the whole crawl (left out when one of the scans compared did not complete).
  std::vector<bool> fetch_level_types{};
  std::vector<bool> crawl_wide_types{};
  std::vector<std::vector<std::uint16_t>> page_types{};
  std::vector<std::uint16_t> scan_types{};
  // The issue rows of each page, by the page's number, and those of them of a type that is not
  // fetch-level.
  std::vector<std::uint32_t> page_issue_rows{};
  std::vector<std::uint32_t> page_parsed_issue_rows{};
  // The severity weights of each page's issues, by the page's number.
  std::vector<std::int64_t> page_issue_weight{};
  // The rows and weights of the crawl-wide types, by the page's number, and those without a page.
  std::vector<std::uint32_t> page_crawl_wide_rows{};
  std::vector<std::int64_t> page_crawl_wide_weight{};
  std::int64_t scan_crawl_wide_rows = 0;
  std::int64_t scan_crawl_wide_weight = 0;
  std::int64_t issue_total = 0;
  std::int64_t issue_weight = 0;
  // The full part.
  ScanSummaryParts parts{};
};

Result<void> read_pages(storage::Executor& db, std::string_view scan_id, PageFacts& facts) {
  const Value params[] = {Value(scan_id)};
  std::string sql = "SELECT id, normalized_url, " + html_page_call_sql() +
                    ", " VELDCRAWL_PAGE_UNREAD ", " VELDCRAWL_PAGE_NOT_FETCHED ", rowid";
  if (facts.full) {
    sql += ", indexable, status_code IS NULL, COALESCE(status_code, 0), indexability_status" +
           optional_text_columns({"title", "h1", "og_type", "jsonld_types", "microdata_types", "rdfa_types"});
  }
  sql += " FROM urls WHERE scan_id = ?";
  std::unordered_map<std::string, std::int64_t> by_label;
  std::unordered_map<std::string, std::uint32_t> segment_index;
  std::unordered_map<std::string_view, std::uint32_t> template_index;
  ScanSummaryParts& parts = facts.parts;
  auto read = storage::for_each_row(db, sql, params, [&](const storage::RowCursor& row) -> Result<void> {
    auto id = row.text(0);
    if (!id) return id.take_error();
    auto url = row.text(1);
    if (!url) return url.take_error();
    auto html = row.i64(2);
    if (!html) return html.take_error();
    auto unread = row.i64(3);
    if (!unread) return unread.take_error();
    auto not_fetched = row.i64(4);
    if (!not_fetched) return not_fetched.take_error();
    auto rowid = row.i64(5);
    if (!rowid) return rowid.take_error();
    const auto number = static_cast<std::uint32_t>(facts.page_urls.size());
    facts.page_by_id.add(*id, number);
    facts.page_urls.push_back(std::move(url).value());
    facts.page_rowids.push_back(*rowid);
    PageGroupsOfPage page;
    page.html = *html == 1;
    page.unread = *unread == 1;
    page.fetch_only = page.unread || *not_fetched == 1;
    if (page.html && !page.unread) facts.scored_pages += 1;
    if (facts.full && page.html) {
      auto indexable = row.i64(6);
      auto no_status = row.i64(7);
      auto status = row.i64(8);
      auto indexability = row.text(9);
      if (!indexable) return indexable.take_error();
      if (!no_status) return no_status.take_error();
      if (!status) return status.take_error();
      if (!indexability) return indexability.take_error();
      std::optional<std::string> texts[6];
      for (int k = 0; k < 6; ++k) {
        auto text = optional_text_at(row, 10 + 2 * k);
        if (!text) return text.take_error();
        texts[k] = std::move(text).value();
      }
      const std::optional<std::int64_t> code =
          *no_status == 1 ? std::nullopt : std::optional<std::int64_t>(*status);
      by_label[code ? std::to_string(*code) : std::string("ERR")] += 1;
      codecs::StatusGroupCounts& groups = parts.status_groups;
      if (!code) {
        groups.error += 1;
      } else if (*code >= 200 && *code <= 299) {
        groups.success += 1;
      } else if (*code >= 300 && *code <= 399) {
        groups.redirect += 1;
      } else if (*code >= 400 && *code <= 499) {
        groups.client_error += 1;
      } else if (*code >= 500) {
        groups.server_error += 1;
      }
      groups.total += 1;
      // An unread page's indexability is unknown: it counts neither way, unless its fetch alone
      // decided it (a header, a redirect). Rows stored before unknown was a status say
      // "indexable" for such a page.
      const std::string_view state = *indexability;
      const bool unknown = page.unread && (state == "indexable" || state == storage::kIndexabilityUnknown);
      if (!unknown && *indexable == 1) parts.indexable += 1;
      if (!unknown && *indexable == 0) parts.non_indexable += 1;
      codecs::IndexabilityStatusCounts& statuses = parts.indexability_statuses;
      if (state == "indexable" && !unknown) statuses.indexable += 1;
      if (state == "noindex") statuses.noindex += 1;
      if (state == "canonicalized") statuses.canonicalized += 1;
      if (state == "redirected") statuses.redirected += 1;
      if (state == "redirect_loop") statuses.redirect_loop += 1;
      if (unknown || state == storage::kIndexabilityUnknown) statuses.unknown += 1;
      statuses.total += 1;

      page.indexable = !unknown && *indexable == 1;
      const std::string& address = facts.page_urls.back();
      std::string label = url_segment_label(address);
      auto [segment, added_segment] =
          segment_index.try_emplace(std::move(label), static_cast<std::uint32_t>(facts.segments.size()));
      if (added_segment) facts.segments.push_back(SegmentEntry{{}, segment->first});
      page.segment = segment->second;
      const std::string_view name = analyzer::classify_page_template(
          address, base::optional_view(texts[0]), base::optional_view(texts[1]),
          base::optional_view(texts[2]), base::optional_view(texts[3]), base::optional_view(texts[4]),
          base::optional_view(texts[5]));
      auto [entry, added_template] =
          template_index.try_emplace(name, static_cast<std::uint32_t>(facts.templates.size()));
      if (added_template) facts.templates.push_back(TemplateEntry{{}, std::string(name)});
      page.template_index = entry->second;
    }
    facts.pages.push_back(page);
    return base::ok();
  });
  if (!read) return read.take_error();
  for (auto& [label, count] : by_label) parts.status_distribution.push_back({label, count});
  std::sort(parts.status_distribution.begin(), parts.status_distribution.end(),
            [](const codecs::StatusCount& a, const codecs::StatusCount& b) {
              if (a.count != b.count) return a.count > b.count;
              return base::compare_bytes(a.status, b.status) < 0;
            });
  for (std::uint32_t k = 0; k < facts.page_urls.size(); ++k) {
    // A page whose address reads like the scan-level marker joins the scan-level signatures.
    if (facts.page_urls[k] != kScanSignatureUrl) facts.page_by_url.emplace(facts.page_urls[k], k);
  }
  return base::ok();
}

// One pass over the scan's issues in the order of the type index: the issue groups (adjacent in
// that order, and within a group the pages adjacent too), the severity counts and weights, each
// page's counts and the signatures.
Result<void> read_issues(storage::Executor& db, std::string_view scan_id, ScanFacts& facts) {
  const Value params[] = {Value(scan_id)};
  const PageFacts& pages = *facts.pages;
  std::vector<PageIssueCounts> per_page(pages.pages.size());
  std::unordered_map<std::string, std::uint16_t> type_index;
  std::uint16_t local_type = 0;
  facts.page_types.assign(pages.page_urls.size(), {});
  facts.page_issue_rows.assign(pages.page_urls.size(), 0);
  facts.page_parsed_issue_rows.assign(pages.page_urls.size(), 0);
  facts.page_issue_weight.assign(pages.page_urls.size(), 0);
  facts.page_crawl_wide_rows.assign(pages.page_urls.size(), 0);
  facts.page_crawl_wide_weight.assign(pages.page_urls.size(), 0);
  ScanSummaryParts& parts = facts.parts;
  std::optional<std::string> last_url_id;
  auto read = storage::for_each_row(
      db,
      "SELECT issue_type, severity, title, url_id IS NULL, COALESCE(url_id, '') FROM issues WHERE scan_id = "
      "? "
      "ORDER BY issue_type, severity, title, url_id",
      params, [&](const storage::RowCursor& row) -> Result<void> {
        auto type = row.text_view(0);
        auto severity = row.text_view(1);
        auto title = row.text_view(2);
        auto no_page = row.i64(3);
        auto url_id = row.text_view(4);
        if (!type) return type.take_error();
        if (!severity) return severity.take_error();
        if (!title) return title.take_error();
        if (!no_page) return no_page.take_error();
        if (!url_id) return url_id.take_error();
        facts.issue_total += 1;
        const std::optional<std::uint32_t> page =
            *no_page == 1 ? std::nullopt : pages.page_by_id.find(*url_id);
        // The issues of a page that was not read weigh nothing in the health score.
        const std::int64_t weight = analyzer::severity_weight(*severity);
        if (!page || !pages.pages[*page].unread) facts.issue_weight += weight;
        if (page) facts.page_issue_weight[*page] += weight;
        if (pages.full) {
          codecs::IssueCounts& counts = parts.issue_counts;
          if (*severity == "critical") counts.critical += 1;
          if (*severity == "warning") counts.warning += 1;
          if (*severity == "notice") counts.notice += 1;
          counts.total += 1;
          std::vector<codecs::TopIssue>& groups = parts.top_issues;
          if (groups.empty() || groups.back().issue_type != *type || groups.back().severity != *severity ||
              groups.back().title != *title) {
            groups.push_back(
                codecs::TopIssue{std::string(*type), std::string(*severity), std::string(*title), 0, 0});
            last_url_id.reset();
          }
          groups.back().count += 1;
          // A row without page counts by its own id: once each.
          if (*no_page == 1) {
            groups.back().affected_url_count += 1;
          } else if (last_url_id != *url_id) {
            groups.back().affected_url_count += 1;
            last_url_id = *url_id;
          }
        }
        // The rows come in type order: the map is asked only where the type changes.
        if (facts.type_names.empty() || facts.type_names[local_type] != *type) {
          auto [known_type, added_type] =
              type_index.try_emplace(std::string(*type), static_cast<std::uint16_t>(facts.type_names.size()));
          if (added_type) {
            facts.type_names.emplace_back(*type);
            facts.fetch_level_types.push_back(analyzer::is_fetch_level_issue_type(*type));
            facts.crawl_wide_types.push_back(analyzer::is_crawl_wide_issue_type(*type));
          }
          local_type = known_type->second;
        }
        const bool crawl_wide = facts.crawl_wide_types[local_type];
        if (!page || pages.page_urls[*page] == kScanSignatureUrl) {
          add_type(facts.scan_types, local_type);
          if (crawl_wide) {
            facts.scan_crawl_wide_rows += 1;
            if (!page || !pages.pages[*page].unread) facts.scan_crawl_wide_weight += weight;
          }
        } else {
          add_type(facts.page_types[*page], local_type);
          facts.page_issue_rows[*page] += 1;
          if (!facts.fetch_level_types[local_type]) facts.page_parsed_issue_rows[*page] += 1;
          if (crawl_wide) {
            facts.page_crawl_wide_rows[*page] += 1;
            facts.page_crawl_wide_weight[*page] += weight;
          }
        }
        if (pages.full && page && pages.pages[*page].html) {
          PageIssueCounts& counts = per_page[*page];
          counts.total += 1;
          if (*severity == "critical") counts.critical += 1;
          if (*severity == "warning") counts.warning += 1;
          if (*severity == "notice") counts.notice += 1;
        }
        return base::ok();
      });
  if (!read) return read.take_error();
  if (facts.type_names.size() > 0xFFFF) return fail("too many issue types in one scan");
  if (!pages.full) return base::ok();

  std::stable_sort(parts.top_issues.begin(), parts.top_issues.end(),
                   [](const codecs::TopIssue& a, const codecs::TopIssue& b) {
                     const int ra = severity_rank(a.severity), rb = severity_rank(b.severity);
                     if (ra != rb) return ra < rb;
                     if (a.count != b.count) return a.count > b.count;
                     return base::compare_bytes(a.title, b.title) < 0;
                   });
  std::vector<SegmentEntry> segments = pages.segments;
  std::vector<TemplateEntry> templates = pages.templates;
  for (std::size_t k = 0; k < pages.pages.size(); ++k) {
    const PageGroupsOfPage& page = pages.pages[k];
    if (!page.html) continue;
    add_page(segments[page.segment], page.indexable, page.unread, per_page[k]);
    add_page(templates[page.template_index], page.indexable, page.unread, per_page[k]);
  }
  base::sort_summary_segments(segments);
  if (segments.size() > kSummarySegments) segments.resize(kSummarySegments);
  for (const SegmentEntry& entry : segments) parts.segments.push_back(aggregate_of(entry.segment, entry));
  base::sort_page_template_rows(templates);
  for (const TemplateEntry& entry : templates)
    parts.page_templates.push_back(aggregate_of(entry.template_name, entry));
  return base::ok();
}

Result<ScanFacts> compute_scan_facts(storage::Executor& db, std::string_view scan_id,
                                     std::shared_ptr<const PageFacts> pages) {
  ScanFacts facts;
  facts.parts = pages->parts;
  facts.pages = std::move(pages);
  if (auto read = read_issues(db, scan_id, facts); !read) return read.take_error();
  return facts;
}

// How a comparison takes a page of one of its scans: whole, by what its fetch gave alone (it was
// not read or not fetched in one of the scans), or not at all (one of the scans did not see it).
enum class PageTaken : std::uint8_t { whole, fetch_only, unseen };

// The types a page or the scan level gives signatures of: of a page taken by its fetch, the
// fetch-level ones alone; when one scan did not complete, none of the crawl-wide ones.
bool type_taken(const ScanFacts& facts, std::uint16_t type, PageTaken taken, bool incomplete) {
  if (incomplete && facts.crawl_wide_types[type]) return false;
  return taken == PageTaken::whole || facts.fetch_level_types[type];
}

std::int64_t types_taken(const ScanFacts& facts, const std::vector<std::uint16_t>& types, PageTaken taken,
                         bool incomplete) {
  if (taken == PageTaken::unseen) return 0;
  std::int64_t count = 0;
  for (std::uint16_t type : types) count += type_taken(facts, type, taken, incomplete) ? 1 : 0;
  return count;
}

// The signatures of the scan the comparison takes.
std::int64_t signature_count(const ScanFacts& facts, const std::vector<PageTaken>& taken, bool incomplete) {
  std::int64_t count = types_taken(facts, facts.scan_types, PageTaken::whole, incomplete);
  for (std::size_t k = 0; k < facts.page_types.size(); ++k) {
    count += types_taken(facts, facts.page_types[k], taken[k], incomplete);
  }
  return count;
}

// Two scans compared: the signature counts, the change of the issue total and the two scores over
// what both scans saw and read.
struct ComparedScans {
  codecs::ScanComparison comparison{};
  std::int64_t issue_total_delta = 0;
  std::optional<std::int64_t> current_alike_score{};
  std::optional<std::int64_t> previous_alike_score{};
};

// The issue rows of the scan the comparison takes: none of a page unseen, the fetch-level ones of a
// page taken by its fetch, and without the crawl-wide ones when one scan did not complete.
std::int64_t issue_rows_compared(const ScanFacts& facts, const std::vector<PageTaken>& taken,
                                 bool incomplete) {
  std::int64_t rows = facts.issue_total;
  if (incomplete) rows -= facts.scan_crawl_wide_rows;
  for (std::size_t k = 0; k < taken.size(); ++k) {
    if (taken[k] == PageTaken::unseen) {
      rows -= facts.page_issue_rows[k];
    } else if (taken[k] == PageTaken::fetch_only) {
      // The crawl-wide types are none of them fetch-level.
      rows -= facts.page_parsed_issue_rows[k];
    } else if (incomplete) {
      rows -= facts.page_crawl_wide_rows[k];
    }
  }
  return rows;
}

// The scan's score with the pages not taken whole taken away, as pages and with their issues (those
// of its own unread pages weigh nothing already), and the crawl-wide issues when one scan did not
// complete.
std::optional<std::int64_t> score_without(const ScanFacts& facts, const std::vector<PageTaken>& taken,
                                          bool incomplete) {
  std::int64_t weight = facts.issue_weight;
  std::int64_t scored = facts.pages->scored_pages;
  if (incomplete) weight -= facts.scan_crawl_wide_weight;
  for (std::size_t k = 0; k < taken.size(); ++k) {
    const PageGroupsOfPage& page = facts.pages->pages[k];
    if (page.unread) continue;
    if (taken[k] != PageTaken::whole) {
      weight -= facts.page_issue_weight[k];
      if (page.html) scored -= 1;
    } else if (incomplete) {
      weight -= facts.page_crawl_wide_weight[k];
    }
  }
  return health_score_of(weight, scored);
}

// Whether the scan's page `k` was stored after its last analysis.
bool unjudged(const ScanFacts& facts, const ScanSeen& seen, std::uint32_t k) {
  return seen.analysed_page_rowid && facts.pages->page_rowids[k] > *seen.analysed_page_rowid;
}

// How a comparison takes each page of `mine` beside `theirs`: unseen when the other scan did not
// complete and lacks it, or when either scan stored it after its analysis; by its fetch when either
// scan did not read or fetch it.
std::vector<PageTaken> pages_taken(const ScanFacts& mine, const ScanSeen& my_seen, const ScanFacts& theirs,
                                   const ScanSeen& their_seen) {
  std::vector<PageTaken> taken(mine.page_types.size(), PageTaken::whole);
  for (std::uint32_t k = 0; k < taken.size(); ++k) {
    const auto other = theirs.pages->page_by_url.find(mine.pages->page_urls[k]);
    const bool missing = other == theirs.pages->page_by_url.end();
    if ((missing && !their_seen.completed) || unjudged(mine, my_seen, k) ||
        (!missing && unjudged(theirs, their_seen, other->second))) {
      taken[k] = PageTaken::unseen;
    } else if (mine.pages->pages[k].fetch_only ||
               (!missing && theirs.pages->pages[other->second].fetch_only)) {
      taken[k] = PageTaken::fetch_only;
    }
  }
  return taken;
}

// The signature counts of two scans: equal pages by normalized URL, equal types by name.
ComparedScans compare_facts(const ScanFacts& current, const ScanSeen& current_seen, const ScanFacts& previous,
                            const ScanSeen& previous_seen) {
  std::unordered_map<std::string_view, std::uint16_t> previous_types;
  for (std::size_t k = 0; k < previous.type_names.size(); ++k) {
    previous_types.emplace(previous.type_names[k], static_cast<std::uint16_t>(k));
  }
  constexpr std::uint32_t kNoType = 0xFFFFFFFFu;
  std::vector<std::uint32_t> mapped(current.type_names.size(), kNoType);
  for (std::size_t k = 0; k < current.type_names.size(); ++k) {
    if (auto found = previous_types.find(current.type_names[k]); found != previous_types.end())
      mapped[k] = found->second;
  }
  const bool incomplete = !current_seen.completed || !previous_seen.completed;
  // The types both have, as the comparison takes the page.
  const auto shared = [&](const std::vector<std::uint16_t>& mine, const std::vector<std::uint16_t>& theirs,
                          PageTaken taken) {
    std::int64_t both = 0;
    if (taken == PageTaken::unseen) return both;
    for (std::uint16_t type : mine) {
      if (mapped[type] == kNoType || !type_taken(current, type, taken, incomplete)) continue;
      if (std::binary_search(theirs.begin(), theirs.end(), static_cast<std::uint16_t>(mapped[type]))) ++both;
    }
    return both;
  };
  const std::vector<PageTaken> current_taken = pages_taken(current, current_seen, previous, previous_seen);
  const std::vector<PageTaken> previous_taken = pages_taken(previous, previous_seen, current, current_seen);
  // Each normalized URL left out once: those of the current scan, then those only the previous has.
  codecs::ScanComparison comparison;
  comparison.scan_incomplete = incomplete;
  const auto count_left_out = [&](PageTaken taken) -> std::int64_t& {
    return taken == PageTaken::unseen ? comparison.unseen_urls_left_out : comparison.unread_urls_left_out;
  };
  for (std::uint32_t k = 0; k < current_taken.size(); ++k) {
    if (current_taken[k] != PageTaken::whole) count_left_out(current_taken[k]) += 1;
  }
  for (std::uint32_t k = 0; k < previous_taken.size(); ++k) {
    if (previous_taken[k] == PageTaken::whole) continue;
    if (current.pages->page_by_url.contains(previous.pages->page_urls[k])) continue;
    count_left_out(previous_taken[k]) += 1;
  }
  comparison.persisting_issues = shared(current.scan_types, previous.scan_types, PageTaken::whole);
  for (std::size_t k = 0; k < current.page_types.size(); ++k) {
    if (current.page_types[k].empty()) continue;
    const auto other = previous.pages->page_by_url.find(current.pages->page_urls[k]);
    if (other == previous.pages->page_by_url.end()) continue;
    comparison.persisting_issues +=
        shared(current.page_types[k], previous.page_types[other->second], current_taken[k]);
  }
  const std::int64_t current_size = signature_count(current, current_taken, incomplete);
  const std::int64_t previous_size = signature_count(previous, previous_taken, incomplete);
  comparison.new_issues = current_size - comparison.persisting_issues;
  comparison.resolved_issues = previous_size - comparison.persisting_issues;
  comparison.total_delta = current_size - previous_size;
  ComparedScans compared;
  compared.issue_total_delta = issue_rows_compared(current, current_taken, incomplete) -
                               issue_rows_compared(previous, previous_taken, incomplete);
  compared.current_alike_score = score_without(current, current_taken, incomplete);
  compared.previous_alike_score = score_without(previous, previous_taken, incomplete);
  compared.comparison = std::move(comparison);
  return compared;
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

// A reason's position among the known ones; another reason comes after them.
std::size_t reason_rank(std::string_view reason) {
  const auto& reasons = codecs::kUrlListParseSkipReasons;
  return static_cast<std::size_t>(std::find(reasons.begin(), reasons.end(), reason) - reasons.begin());
}

// What is read of the scan on every call beside its row: the resource progress and the unread pages.
Result<void> read_live_counts(storage::Executor& db, ScanSummary& summary) {
  if (auto read = read_resource_progress(db, summary.id, summary); !read) return read;
  auto unread = count_unread_pages(db, summary.id);
  if (!unread) return unread.take_error();
  summary.unread_pages = std::move(unread).value();
  return base::ok();
}

void write_unread_pages_field(codecs::JsonObject& object, std::span<const UnreadPageCount> rows) {
  object.key("unreadPages");
  std::string& out = object.out();
  out.push_back('[');
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k > 0) out.push_back(',');
    codecs::JsonObject item(out);
    codecs::write_json_str_field(item, "reason", rows[k].reason);
    codecs::write_json_i64_field(item, "count", rows[k].count);
    item.close();
  }
  out.push_back(']');
}

Result<std::optional<ScanSummary>> read_summarised_scan(storage::Executor& db, std::string_view project_id) {
  auto row = db.fetch_optional(
      "SELECT id, project_id, status, phase, started_at, finished_at, total_discovered, total_crawled, "
      "error_count, current_url, error, " VELDCRAWL_SCAN_ANALYSED
      " AS analysed FROM scans WHERE project_id = ? AND COALESCE(scan_kind, 'full') != "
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
  summary.analysed = read.flag("analysed");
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

// Small kept copies: a scan's facts under its stamp, and the page changes and the comparison of a
// pair of scans under both stamps.

struct FactsKey {
  std::string scan_id;
  ScanRowsStamp stamp;
  bool full = false;
  friend bool operator==(const FactsKey&, const FactsKey&) = default;
};

// The page changes read page rows only: the stamps' issue parts are left out of their key, so that
// an analysis, which replaces issues alone, keeps them. What the two scans saw is in the key of
// their comparison.
struct ChangesKey {
  std::string scan_id;
  ScanRowsStamp stamp;
  std::string previous_id;
  ScanRowsStamp previous_stamp;
  ScanSeen seen{};
  ScanSeen previous_seen{};
  friend bool operator==(const ChangesKey&, const ChangesKey&) = default;
};

// A summarised scan and its previous scan, and the page changes between them, kept; a stamp read
// before the rows it covers, so that a kept copy is never older than its stamp.
constexpr std::size_t kKeptFacts = 6;
constexpr std::size_t kKeptChanges = 4;

KeptCopies<FactsKey, PageFacts>& kept_page_facts() {
  static auto* kept = new KeptCopies<FactsKey, PageFacts>(kKeptFacts);
  return *kept;
}

KeptCopies<FactsKey, ScanFacts>& kept_facts() {
  static auto* kept = new KeptCopies<FactsKey, ScanFacts>(kKeptFacts);
  return *kept;
}

// The issue signature counts of a pair of scans, kept under both whole stamps.
KeptCopies<ChangesKey, ComparedScans>& kept_comparisons() {
  static auto* kept = new KeptCopies<ChangesKey, ComparedScans>(kKeptChanges);
  return *kept;
}

KeptCopies<ChangesKey, codecs::UrlChanges>& kept_changes() {
  static auto* kept = new KeptCopies<ChangesKey, codecs::UrlChanges>(kKeptChanges);
  return *kept;
}

// A scan's page facts are kept under the page part of its stamp, the whole facts under the stamp.
Result<std::shared_ptr<const ScanFacts>> scan_facts(storage::Executor& db, std::string_view scan_id,
                                                    const ScanRowsStamp& stamp, bool full, bool keep) {
  FactsKey key{std::string(scan_id), stamp, full};
  if (keep) {
    if (auto found = kept_facts().find(key)) return found;
  }
  FactsKey page_key{std::string(scan_id), page_rows_part(stamp), full};
  std::shared_ptr<const PageFacts> pages = keep ? kept_page_facts().find(page_key) : nullptr;
  if (!pages) {
    auto read = std::make_shared<PageFacts>();
    read->full = full;
    if (auto done = read_pages(db, scan_id, *read); !done) return done.take_error();
    pages = std::move(read);
    if (keep) kept_page_facts().store(std::move(page_key), pages);
  }
  auto facts = compute_scan_facts(db, scan_id, std::move(pages));
  if (!facts) return facts.take_error();
  auto shared = std::make_shared<const ScanFacts>(std::move(facts).value());
  if (keep) kept_facts().store(std::move(key), shared);
  return shared;
}

Result<codecs::UrlChanges> url_changes(storage::Executor& db, const std::string& scan_id,
                                       const ScanRowsStamp& stamp, const std::string& previous_id,
                                       const ScanRowsStamp& previous_stamp, bool keep) {
  ChangesKey key{scan_id, page_rows_part(stamp), previous_id, page_rows_part(previous_stamp)};
  if (keep) {
    if (auto found = kept_changes().find(key)) return *found;
  }
  auto changes = count_url_changes(db, scan_id, previous_id);
  if (!changes) return changes.take_error();
  if (keep) kept_changes().store(std::move(key), std::make_shared<const codecs::UrlChanges>(*changes));
  return changes;
}

Result<ScanSummaryParts> summary_parts(storage::Executor& db, std::string_view project_id,
                                       std::string_view scan_id, bool keep) {
  auto previous = find_previous_comparable_scan(db, project_id, scan_id);
  if (!previous) return previous.take_error();
  // The summarised scan may be crawling, so its pages' update times count; the previous scan is
  // finished, and what rewrites its pages in place (a selected-URL recrawl merge) counts it.
  auto stamp = read_scan_rows_stamp(db, scan_id, true);
  if (!stamp) return stamp.take_error();
  std::optional<ScanRowsStamp> previous_stamp;
  if (*previous) {
    auto read = read_scan_rows_stamp(db, (*previous)->id, false);
    if (!read) return read.take_error();
    previous_stamp = std::move(read).value();
  }
  auto facts = scan_facts(db, scan_id, *stamp, true, keep);
  if (!facts) return facts.take_error();
  ScanSummaryParts parts = (*facts)->parts;
  if (!*previous) return parts;
  // A scan whose analysis never ran has no findings to set beside another scan's: it is compared
  // with nothing, and the next one that was analysed is compared with the scan before it.
  auto seen = read_scan_seen(db, scan_id);
  if (!seen) return seen.take_error();
  if (!seen->analysed) return parts;

  const PreviousScan& before = **previous;
  auto previous_seen = read_scan_seen(db, before.id);
  if (!previous_seen) return previous_seen.take_error();
  auto previous_facts = scan_facts(db, before.id, *previous_stamp, false, keep);
  if (!previous_facts) return previous_facts.take_error();
  auto changes = url_changes(db, std::string(scan_id), *stamp, before.id, *previous_stamp, keep);
  if (!changes) return changes.take_error();
  const ScanFacts& current = **facts;
  const ScanFacts& earlier = **previous_facts;
  ChangesKey pair{std::string(scan_id), *stamp, before.id, *previous_stamp, *seen, *previous_seen};
  std::shared_ptr<const ComparedScans> counted = keep ? kept_comparisons().find(pair) : nullptr;
  if (!counted) {
    counted = std::make_shared<const ComparedScans>(compare_facts(current, *seen, earlier, *previous_seen));
    if (keep) kept_comparisons().store(std::move(pair), counted);
  }
  codecs::ScanComparison comparison = counted->comparison;
  comparison.previous_scan_id = before.id;
  comparison.previous_finished_at = before.finished_at;
  comparison.url_changes = *changes;
  parts.comparison = std::move(comparison);

  codecs::ScanTrend trend;
  trend.previous_scan_id = before.id;
  trend.previous_finished_at = before.finished_at;
  trend.current_health_score = health_score_of(current.issue_weight, current.pages->scored_pages);
  trend.previous_health_score = health_score_of(earlier.issue_weight, earlier.pages->scored_pages);
  // Like the comparison, the changes leave out what the two scans did not both see and read (the
  // score's change is over the pages both read, the total's keeps the fetch-level issues of the
  // pages only fetched): the scores and the totals are the scans' own.
  if (counted->current_alike_score && counted->previous_alike_score) {
    trend.health_score_delta = *counted->current_alike_score - *counted->previous_alike_score;
  }
  trend.current_issue_total = current.issue_total;
  trend.previous_issue_total = earlier.issue_total;
  trend.issue_total_delta = counted->issue_total_delta;
  trend.unread_urls_left_out = counted->comparison.unread_urls_left_out;
  trend.unseen_urls_left_out = counted->comparison.unseen_urls_left_out;
  trend.scan_incomplete = counted->comparison.scan_incomplete;
  parts.trend = std::move(trend);
  return parts;
}

void write_distribution_members(codecs::JsonObject& object, const ScanSummaryParts& p) {
  codecs::write_status_distribution_field(object, p.status_distribution);
  codecs::write_status_group_distribution_field(object, p.status_groups);
  codecs::write_indexability_distribution_field(object, p.indexable, p.non_indexable);
  codecs::write_indexability_status_distribution_field(object, p.indexability_statuses);
  codecs::write_issue_counts_field(object, p.issue_counts);
  codecs::write_top_issues_field(object, p.top_issues);
}

void write_comparison_members(codecs::JsonObject& object, const ScanSummaryParts& p) {
  codecs::write_scan_comparison_field(object, p.comparison);
  codecs::write_scan_trend_field(object, p.trend);
}

void write_group_members(codecs::JsonObject& object, const ScanSummaryParts& p) {
  codecs::write_segments_field(object, p.segments);
  codecs::write_page_templates_field(object, p.page_templates);
}

// The members one writer gives, without the braces of their object.
std::string members_text(void (*write)(codecs::JsonObject&, const ScanSummaryParts&), const ScanSummaryParts& p) {
  std::string text;
  codecs::JsonObject object(text);
  write(object, p);
  object.close();
  return text.substr(1, text.size() - 2);
}

// The three pieces of a kept figure; none when the text is not of that form.
std::optional<std::array<std::string_view, 3>> figure_pieces(std::string_view body) {
  std::array<std::string_view, 3> pieces;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t end = body.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    pieces[k] = body.substr(0, end);
    body.remove_prefix(end + 1);
  }
  if (body.find('\n') != std::string_view::npos) return std::nullopt;
  pieces[2] = body;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) return std::nullopt;
  }
  return pieces;
}

// Members written elsewhere, appended after the object's earlier ones.
void append_members(codecs::JsonObject& object, std::string_view members) {
  object.out().push_back(',');
  object.out().append(members);
}

// The kept parts of the summarised scan when they were compared with the scan that is its
// previous one now.
Result<std::optional<std::string>> kept_summary_parts(storage::Executor& db, const ScanSummary& summary) {
  auto figure = read_kept_figure(db, summary.id, kSummaryFigure);
  if (!figure) return figure.take_error();
  if (!*figure || !figure_pieces((*figure)->body)) return std::optional<std::string>();
  auto previous = find_previous_comparable_scan(db, summary.project_id, summary.id);
  if (!previous) return previous.take_error();
  const std::optional<std::string> previous_id =
      *previous ? std::optional<std::string>((*previous)->id) : std::nullopt;
  if (previous_id != (*figure)->other_scan_id) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*figure)->body));
}

}  // namespace

Result<std::vector<UnreadPageCount>> count_unread_pages(storage::Executor& db, std::string_view scan_id) {
  // The condition names the partial index of the pages with a reason; the HTML-page rule is then
  // tested on those few rows alone.
  const std::string sql =
      "SELECT parse_skip_reason AS reason, COUNT(*) AS count FROM urls WHERE scan_id = ? AND "
      VELDCRAWL_PAGE_UNREAD " AND " +
      html_page_call_sql() + " GROUP BY parse_skip_reason";
  auto rows = db.fetch_all(sql, {Value(scan_id)});
  if (!rows) return rows.take_error();
  std::vector<UnreadPageCount> counts;
  counts.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    storage::RowReader read(row);
    UnreadPageCount entry{read.text("reason"), read.integer("count")};
    if (auto status = read.status(); !status) return status.take_error();
    counts.push_back(std::move(entry));
  }
  std::sort(counts.begin(), counts.end(), [](const UnreadPageCount& a, const UnreadPageCount& b) {
    const std::size_t ra = reason_rank(a.reason), rb = reason_rank(b.reason);
    if (ra != rb) return ra < rb;
    return base::compare_bytes(a.reason, b.reason) < 0;
  });
  return counts;
}

Result<SummaryFigure> compute_summary_figure(storage::Executor& db, std::string_view project_id,
                                             std::string_view scan_id) {
  auto previous = find_previous_comparable_scan(db, project_id, scan_id);
  if (!previous) return previous.take_error();
  auto parts = summary_parts(db, project_id, scan_id, false);
  if (!parts) return parts.take_error();
  SummaryFigure figure;
  auto seen = read_scan_seen(db, scan_id);
  if (!seen) return seen.take_error();
  // A scan that was not analysed is compared with nothing.
  if (*previous && seen->analysed) figure.previous_scan_id = (*previous)->id;
  // The previous scan the parts were compared with is the one looked up here unless it changed
  // in between; a comparison names its scan, and a figure whose names differ is not kept.
  const std::optional<std::string> compared =
      parts->comparison ? std::optional<std::string>(parts->comparison->previous_scan_id) : std::nullopt;
  if (compared != figure.previous_scan_id) return fail("the previous scan changed while the summary was computed");
  figure.body = members_text(write_distribution_members, *parts) + "\n" +
                members_text(write_comparison_members, *parts) + "\n" + members_text(write_group_members, *parts);
  return figure;
}

Result<ScanSummaryParts> compute_scan_summary_parts(storage::Executor& db, std::string_view project_id,
                                                    std::string_view scan_id) {
  return summary_parts(db, project_id, scan_id, false);
}

Result<std::optional<ScanSummary>> build_scan_summary(storage::DatabasePool& pool,
                                                      std::string_view project_id) {
  auto scan = read_summarised_scan(pool, project_id);
  if (!scan) return scan.take_error();
  if (!*scan) return std::optional<ScanSummary>();
  ScanSummary& summary = **scan;
  auto kept = kept_summary_parts(pool, summary);
  if (!kept) return kept.take_error();
  if (*kept) {
    summary.kept_parts = std::move(*kept);
    if (auto read = read_live_counts(pool, summary); !read) return read.take_error();
    return scan;
  }
  auto parts = summary_parts(pool, summary.project_id, summary.id, true);
  if (!parts) return parts.take_error();
  summary.parts = std::move(parts).value();
  if (auto read = read_live_counts(pool, summary); !read) return read.take_error();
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
  write_unread_pages_field(object, s.unread_pages);
  codecs::write_json_bool_field(object, "analysed", s.analysed);
  const auto pieces = s.kept_parts ? figure_pieces(*s.kept_parts) : std::nullopt;
  if (pieces) {
    for (const std::string_view piece : *pieces) append_members(object, piece);
  } else {
    write_distribution_members(object, s.parts);
    write_comparison_members(object, s.parts);
    write_group_members(object, s.parts);
  }
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::results
