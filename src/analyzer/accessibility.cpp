#include "analyzer/accessibility.hpp"

#include <optional>
#include <unordered_map>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// The counts are the parser's: a page whose parse failed (parse_skip_reason) has none to judge.
constexpr std::string_view kPagesQuery =
    "SELECT id, normalized_url, form_missing_label_count, empty_button_count, empty_link_count FROM urls "
    "WHERE scan_id = ? AND status_code BETWEEN 200 AND 299 AND " VELDCRAWL_PAGE_READ " "
    "AND (form_missing_label_count > 0 OR empty_button_count > 0 OR empty_link_count > 0) "
    "ORDER BY normalized_url ASC";

// The first textless link without nested elements of every selected page, in one query over the
// scan's links: per page the first by source line, then document order.
constexpr std::string_view kFirstEmptyLinksQuery =
    "SELECT source_url_id, primary_value, secondary_value, source_line FROM ("
    "SELECT l.source_url_id, l.target_url AS primary_value, l.normalized_target_url AS secondary_value, "
    "l.source_line, ROW_NUMBER() OVER (PARTITION BY l.source_url_id ORDER BY l.source_line ASC, l.dom_order "
    "ASC) "
    "AS position FROM links l INNER JOIN urls u ON u.id = l.source_url_id AND u.scan_id = l.scan_id "
    "WHERE l.scan_id = ? AND l.has_child_elements = 0 AND (l.anchor_text IS NULL OR TRIM(l.anchor_text) = "
    "'') "
    "AND u.status_code BETWEEN 200 AND 299 AND " VELDCRAWL_PAGE_READ_OF("u") " "
    "AND (u.form_missing_label_count > 0 OR u.empty_button_count > 0 OR u.empty_link_count > 0)"
    ") WHERE position = 1";

struct PageRow {
  std::string id;
  std::string normalized_url;
  std::int64_t form_missing_label_count = 0;
  std::int64_t empty_button_count = 0;
  std::int64_t empty_link_count = 0;
};

struct EmptyLinkRow {
  std::string source_url_id;
  std::string primary_value;
  std::optional<std::string> secondary_value;
  std::int64_t source_line = 0;
};

}  // namespace

void push_accessibility_issue(Findings& findings, std::string_view url_id, std::string_view normalized_url,
                              std::int64_t count, std::string_view issue_key, std::string_view sentence,
                              std::span<const EvidenceField> extra_fields) {
  if (count < 1) return;
  const std::string count_text = std::to_string(count);
  std::vector<EvidenceField> fields = {{"url", normalized_url}, {"count", count_text}, {"field", issue_key}};
  fields.insert(fields.end(), extra_fields.begin(), extra_fields.end());
  std::string description(sentence);
  description.append(" URL: ").append(normalized_url).append(" Count: ").append(count_text);
  findings.push_back(make_finding(issue_type(issue_key), std::string(url_id), std::move(description),
                                  issue_evidence_object(fields)));
}

Result<void> run_accessibility_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto pages = detail::read_rows<PageRow>(db, kPagesQuery, scan_id, [](detail::RowReader& r) {
    return PageRow{r.text("id"), r.text("normalized_url"), r.i64("form_missing_label_count"),
                   r.i64("empty_button_count"), r.i64("empty_link_count")};
  });
  if (!pages.ok()) return pages.take_error();
  if (pages->empty()) return base::ok();
  auto links = detail::read_rows<EmptyLinkRow>(db, kFirstEmptyLinksQuery, scan_id, [](detail::RowReader& r) {
    return EmptyLinkRow{r.text("source_url_id"), r.text("primary_value"), r.opt_text("secondary_value"),
                        r.i64("source_line")};
  });
  if (!links.ok()) return links.take_error();
  std::unordered_map<std::string_view, const EmptyLinkRow*> first_empty_link;
  for (const EmptyLinkRow& link : *links) first_empty_link.emplace(link.source_url_id, &link);

  Findings found;
  for (const PageRow& page : *pages) {
    push_accessibility_issue(found, page.id, page.normalized_url, page.form_missing_label_count,
                             "form_control_missing_label",
                             "Some form controls do not have an obvious accessible label.", {});
    push_accessibility_issue(found, page.id, page.normalized_url, page.empty_button_count, "empty_button",
                             "Some buttons have no visible or accessible text.", {});
    std::vector<EvidenceField> extra;
    std::string source_line;
    if (const auto it = first_empty_link.find(page.id); it != first_empty_link.end()) {
      const EmptyLinkRow& link = *it->second;
      if (link.source_line >= 1) {
        source_line = std::to_string(link.source_line);
        extra.push_back({"sourceLine", source_line});
      }
      const std::string_view target = link.secondary_value ? *link.secondary_value : link.primary_value;
      if (!detail::is_blank(target)) extra.push_back({"targetUrl", target});
    }
    push_accessibility_issue(found, page.id, page.normalized_url, page.empty_link_count, "empty_link",
                             "Some links have no text and no nested HTML elements.", extra);
  }
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
