#include "analyzer/images.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "base/unicode.hpp"

namespace veldcrawl::analyzer {
namespace {

// Only images without an alt or with a blank one can raise a finding, so the query leaves out
// those whose alt holds anything but white space: trim() removes every character with the Unicode
// White_Space property (the set trim_white_space uses), and the row check decides as before. The
// pages are walked in normalized-URL order (CROSS JOIN keeps them first) and each page's images
// read through the (scan, page) index. A page whose parse failed (parse_skip_reason) has no `images`
// rows (its store leaves none), so the walk, which reads the address index alone, need not test it.
constexpr std::string_view kImagesQuery =
    "SELECT i.id, i.source_url_id, u.normalized_url AS page_url, i.src, i.alt, i.alt_present "
    "FROM urls u CROSS JOIN images i ON i.source_url_id = u.id AND i.scan_id = u.scan_id "
    "WHERE u.scan_id = ? AND (i.alt_present != 1 OR i.alt IS NULL OR trim(i.alt, "
    "char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, 8195, 8196, 8197, 8198, 8199, 8200, "
    "8201, 8202, 8232, 8233, 8239, 8287, 12288)) = '') "
    "ORDER BY u.normalized_url ASC, i.dom_order ASC";

// Lower-case pieces of a source URL that mark an image as decorative.
constexpr std::string_view kDecorativeImageMarkers[] = {"spacer", "pixel",   "tracking",    "analytics",
                                                        "beacon", "blank",   "transparent", "icon",
                                                        "sprite", "favicon", "logo.svg"};

bool is_decorative(std::string_view src) {
  const std::string lower = base::to_lower_full(src);
  for (const std::string_view marker : kDecorativeImageMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

void push_image_issue(Findings& findings, const ImageRow& row, std::string_view issue_key,
                      std::string_view sentence) {
  const std::string_view trimmed = row.alt ? base::trim_white_space(*row.alt) : std::string_view();
  const std::string_view alt = trimmed.empty() ? std::string_view("missing") : trimmed;
  std::string description(sentence);
  description.append(" Page: ")
      .append(row.page_url)
      .append(" Image: ")
      .append(row.src)
      .append(" Image ID: ")
      .append(row.id);
  findings.push_back(make_finding(
      issue_type(issue_key), row.source_url_id, std::move(description),
      issue_evidence_object(
          {{"sourceUrl", row.page_url}, {"resourceUrl", row.src}, {"resourceType", "image"}, {"alt", alt}})));
}

}  // namespace

void check_image_row(const ImageRow& row, Findings& findings) {
  if (!row.alt_present) {
    push_image_issue(findings, row, "image_missing_alt", "This image does not have an alt attribute.");
    return;
  }
  if (!detail::is_blank(row.alt) || is_decorative(row.src)) return;
  push_image_issue(findings, row, "important_image_empty_alt",
                   "This image has an empty alt attribute but appears likely to be meaningful content.");
}

Result<void> run_image_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto rows = detail::read_rows<ImageRow>(db, kImagesQuery, scan_id, [](detail::RowReader& r) {
    ImageRow row;
    row.id = r.text("id");
    row.source_url_id = r.text("source_url_id");
    row.page_url = r.text("page_url");
    row.src = r.text("src");
    row.alt = r.opt_text("alt");
    row.alt_present = r.i64("alt_present") == 1;
    return row;
  });
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const ImageRow& row : *rows) check_image_row(row, found);
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
