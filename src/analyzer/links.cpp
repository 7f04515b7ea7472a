#include "analyzer/links.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// Query 1: one row per page and broken or redirecting internal target, however often it links.
// SQLite's CROSS JOIN is an inner join that keeps the written order: the few failing targets are
// read first and their links found through the (scan, target) index, instead of every link of the
// scan being joined to its target.
//
// The targets are the scan's page rows and, beside them, the files that are no pages: a URL the
// crawl fetched (its frontier row is done) whose answer was not HTML is kept as a resource of the
// scan's inventory with its status, and an answer of 400 to 599 there, or a failed fetch, is as
// broken a link as a page's (a stock 500 in text/plain, a JSON 404). A URL with a page row is left
// to the first half, and the inventory's 3xx answers (redirects that could not be followed) to
// nothing. The one scan id is bound once, as ?1. The links are the source page's as its parse found
// them; a target is judged by its fetch alone, so a link to a page that could not be read stands.
//
// The row of a URL that redirected holds the response its chain ended at (a 200, most often): such
// a target is judged by its first hop, whose status its chain rows keep, so that a link to it is a
// link to a redirect, whatever the page it led to answered.
constexpr std::string_view kTargetsQuery =
    "SELECT l.source_url_id, source.normalized_url AS source_url, l.normalized_target_url AS target_url, "
    VELDCRAWL_FIRST_ANSWER_STATUS_OF("target") " AS target_status_code, "
    "target.error AS target_error, target.redirect_chain_length > 0 AS target_redirected FROM urls target "
    "CROSS JOIN links l ON l.normalized_target_url = target.normalized_url AND l.scan_id = target.scan_id "
    "INNER JOIN urls source ON source.id = l.source_url_id AND source.scan_id = l.scan_id "
    "WHERE target.scan_id = ?1 AND l.link_type = 'internal' AND " VELDCRAWL_PAGE_READ_OF("source") " "
    "AND (target.error IS NOT NULL OR target.status_code BETWEEN 300 AND 599 OR target.redirect_chain_length > 0) "
    "GROUP BY l.source_url_id, source.normalized_url, l.normalized_target_url, target_status_code, "
    "target.error, target_redirected "
    "UNION ALL "
    "SELECT l.source_url_id, source.normalized_url AS source_url, l.normalized_target_url AS target_url, "
    "ri.status_code AS target_status_code, ri.error AS target_error, 0 AS target_redirected "
    "FROM resource_inventory ri "
    "CROSS JOIN crawl_frontier f ON f.scan_id = ri.scan_id AND f.normalized_url = ri.normalized_resource_url "
    "CROSS JOIN links l ON l.normalized_target_url = ri.normalized_resource_url AND l.scan_id = ri.scan_id "
    "INNER JOIN urls source ON source.id = l.source_url_id AND source.scan_id = l.scan_id "
    "WHERE ri.scan_id = ?1 AND f.state = 'done' AND l.link_type = 'internal' "
    "AND " VELDCRAWL_PAGE_READ_OF("source") " "
    "AND (ri.status_code BETWEEN 400 AND 599 OR (ri.error IS NOT NULL "
    "AND (ri.status_code IS NULL OR ri.status_code NOT BETWEEN 300 AND 399))) "
    "AND NOT EXISTS (SELECT 1 FROM urls page WHERE page.scan_id = ri.scan_id "
    "AND page.normalized_url = ri.normalized_resource_url) "
    "GROUP BY l.source_url_id, source.normalized_url, l.normalized_target_url, ri.status_code, ri.error "
    "ORDER BY source_url ASC, target_url ASC";

// Query 2: the links of the scan that can raise a link-level finding, page by page in document
// order. The pages are walked in the order of the (scan, normalized URL) index (CROSS JOIN keeps it
// first), so only each page's own links are sorted, not all links of the scan at once. The filter
// keeps every link check_link may flag and drops most others before they are read into memory: a
// non-HTTP or internal nofollow link, a link without anchor text, and an anchor that is blank or
// generic. Whether an anchor is generic is decided by check_link alone; SQL only passes on every
// anchor that could be: one with a character outside printable ASCII (other white space, or
// letters whose full lower-casing SQL cannot do), or a printable-ASCII anchor that, trimmed of
// spaces (its only white space) and with its ASCII letters lowered, is empty or one of the ASCII
// phrases of kGenericAnchors. A page whose parse failed (parse_skip_reason) has no `links` rows: its
// row is stored without them, and whatever an earlier fetch of it left goes with that store. The
// pages stay out of the filter, which would read every page row instead of the address index alone.
constexpr std::string_view kLinksQuery =
    "SELECT l.source_url_id, source.normalized_url AS source_url, l.target_url, l.normalized_target_url, "
    "l.anchor_text, l.has_child_elements, l.link_type, l.nofollow, l.placement, l.source_line, l.dom_order "
    "FROM urls source CROSS JOIN links l ON l.source_url_id = source.id AND l.scan_id = source.scan_id "
    "WHERE source.scan_id = ? AND (l.link_type = 'non_http' OR (l.link_type = 'internal' AND l.nofollow = 1) "
    "OR l.anchor_text IS NULL OR l.anchor_text GLOB '*[^ -~]*' "
    "OR lower(trim(l.anchor_text)) IN ('', 'here', 'more', 'read more', 'click here', 'learn more')) "
    "ORDER BY source.normalized_url ASC, l.dom_order ASC";

// Query 3: indexable 2xx pages with no internal link of their own. The page's `links` rows are
// tested, not its stored internal_outlinks_count, which the crawl recomputes only before the final
// analysis and which is still 0 for a new page at a live checkpoint. A page whose parse failed
// (parse_skip_reason) was never read for its links: it has none to count.
constexpr std::string_view kNoOutlinksQuery =
    "SELECT id, normalized_url FROM urls u WHERE u.scan_id = ? AND u.indexable = 1 "
    "AND " VELDCRAWL_PAGE_READ_OF("u") " AND u.status_code BETWEEN 200 AND 299 "
    "AND NOT EXISTS (SELECT 1 FROM links l WHERE l.scan_id = u.scan_id "
    "AND l.source_url_id = u.id AND l.link_type = 'internal') ORDER BY u.normalized_url ASC";

// Query 4: indexable 2xx pages whose internal inlinks are all nofollow. A page with one followed
// internal inlink is passed over at its first such link (NOT EXISTS), so only the few candidates
// have all their inlinks counted. The inlinks are other pages' links: a page that could not be read
// is judged by them as any other. The copies a redirect's row holds of its target's links are no
// inlinks (storage/redirected_rows.hpp): the target's row holds the same links and they count there.
constexpr std::string_view kNofollowInlinksQuery =
    "SELECT target.id, target.normalized_url, COUNT(*) AS inlink_count FROM urls target "
    "INNER JOIN links l ON l.scan_id = target.scan_id AND l.normalized_target_url = target.normalized_url "
    "AND l.link_type = 'internal' AND NOT " VELDCRAWL_COPIED_LINK_OF("l") " "
    "WHERE target.scan_id = ? AND target.indexable = 1 AND target.status_code BETWEEN 200 AND 299 "
    "AND NOT EXISTS (SELECT 1 FROM links followed WHERE followed.scan_id = target.scan_id "
    "AND followed.normalized_target_url = target.normalized_url AND followed.link_type = 'internal' "
    "AND followed.nofollow = 0 AND NOT " VELDCRAWL_COPIED_LINK_OF("followed") ") "
    "GROUP BY target.id, target.normalized_url ORDER BY target.normalized_url ASC";

// The phrases of the ASCII ones are repeated in kLinksQuery's filter.
constexpr std::array<std::string_view, 8> kGenericAnchors = {"here",       "more", "read more", "click here",
                                                             "learn more", "тут",  "здесь",     "подробнее"};

struct LinkTargetRow {
  std::string source_url_id;
  std::string source_url;
  std::string target_url;
  std::optional<std::int64_t> target_status_code;
  std::optional<std::string> target_error;
  // The target's fetch followed a redirect (its status is then its first hop's).
  bool target_redirected = false;
};

struct LinkRow {
  std::string source_url_id;
  std::string source_url;
  std::string target_url;
  std::optional<std::string> normalized_target_url;
  std::optional<std::string> anchor_text;
  std::int64_t has_child_elements = 0;
  std::string link_type;
  std::int64_t nofollow = 0;
  std::string placement;
  std::int64_t source_line = 0;
  std::int64_t dom_order = 0;
};

struct PageRow {
  std::string id;
  std::string normalized_url;
  std::int64_t inlink_count = 0;
};

std::string target_status_text(const LinkTargetRow& row) {
  if (row.target_error) {
    const std::string_view error = base::trim_white_space(*row.target_error);
    if (!error.empty()) return "error: " + std::string(error);
  }
  if (row.target_status_code) return "status: " + std::to_string(*row.target_status_code);
  return "unavailable target";
}

void push_link_target_issue(const LinkTargetRow& row, FindingSink raise, std::string_view issue_key,
                            std::string_view sentence) {
  const std::string status = target_status_text(row);
  std::string description(sentence);
  description.append(" Source: ").append(row.source_url).append(" Target: ").append(row.target_url);
  description.append(" (").append(status).append(")");
  raise(make_finding(
      issue_type(issue_key), row.source_url_id, std::move(description),
      issue_evidence_object(
          {{"sourceUrl", row.source_url}, {"targetUrl", row.target_url}, {"targetStatus", status}})));
}

// The evidence of a link finding: its fields, "sourceLine" when the line is known, then the raw
// href and the link's position exactly as stored.
std::string link_evidence(std::vector<EvidenceField> fields, const LinkRow& link,
                          std::string_view source_line, std::string_view link_index) {
  if (link.source_line >= 1) fields.push_back({"sourceLine", source_line});
  const EvidenceField raw[] = {{"rawHref", link.target_url}, {"linkIndex", link_index}};
  return issue_evidence_object(fields, raw);
}

void check_link(const LinkRow& link, FindingSink raise) {
  const std::string_view target = link.normalized_target_url ? *link.normalized_target_url : link.target_url;
  const bool non_http = link.link_type == "non_http" && !is_allowed_non_http_scheme(target);
  const bool blank_anchor = detail::is_blank(link.anchor_text);
  const bool missing_anchor = blank_anchor && link.has_child_elements == 0;
  const bool generic_anchor = !blank_anchor && is_non_descriptive_anchor(*link.anchor_text);
  const bool internal_nofollow = link.link_type == "internal" && link.nofollow == 1;
  if (!non_http && !missing_anchor && !generic_anchor && !internal_nofollow) return;

  const std::string source_line = std::to_string(link.source_line);
  const std::string link_index = std::to_string(link.dom_order);
  std::string source_target = " Source: ";
  source_target.append(link.source_url).append(" Target: ").append(target);
  if (non_http) {
    raise(make_finding(issue_type("non_http_link"), link.source_url_id,
                                    "This page contains a non-HTTP link." + source_target,
                                    link_evidence({{"sourceUrl", link.source_url},
                                                   {"targetUrl", target},
                                                   {"linkType", link.link_type},
                                                   {"placement", link.placement}},
                                                  link, source_line, link_index)));
  }
  if (missing_anchor) {
    raise(make_finding(issue_type("link_missing_anchor_text"), link.source_url_id,
                                    "This page contains a textless link with no nested HTML elements." +
                                        source_target + " Placement: " + link.placement,
                                    link_evidence({{"sourceUrl", link.source_url},
                                                   {"targetUrl", target},
                                                   {"anchorText", "missing"},
                                                   {"placement", link.placement}},
                                                  link, source_line, link_index)));
  } else if (generic_anchor) {
    raise(
        make_finding(issue_type("link_non_descriptive_anchor"), link.source_url_id,
                     "This page uses generic anchor text." + source_target + " Anchor: " + *link.anchor_text,
                     link_evidence({{"sourceUrl", link.source_url},
                                    {"targetUrl", target},
                                    {"anchorText", *link.anchor_text},
                                    {"placement", link.placement}},
                                   link, source_line, link_index)));
  }
  if (internal_nofollow) {
    raise(make_finding(issue_type("internal_nofollow_link"), link.source_url_id,
                                    "This page has a nofollow internal link." + source_target,
                                    link_evidence({{"sourceUrl", link.source_url},
                                                   {"targetUrl", target},
                                                   {"rel", "nofollow"},
                                                   {"placement", link.placement}},
                                                  link, source_line, link_index)));
  }
}

}  // namespace

bool is_allowed_non_http_scheme(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = base::ascii_lower(trimmed.substr(0, colon));
  return scheme == "mailto" || scheme == "tel";
}

bool is_non_descriptive_anchor(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  // The longest phrase has 18 bytes, and no character's lower-case form has less than a third of its
  // bytes (the Kelvin sign's 3 become the 1 of "k"), so a longer text need not be lower-cased.
  if (trimmed.size() > 3 * 18) return false;
  const std::string lower = base::to_lower_full(trimmed);
  for (const std::string_view phrase : kGenericAnchors) {
    if (lower == phrase) return true;
  }
  return false;
}

Result<void> raise_link_findings(storage::Executor& db, std::string_view scan_id, FindingSink raise) {
  auto targets = detail::read_rows<LinkTargetRow>(db, kTargetsQuery, scan_id, [](detail::RowReader& r) {
    return LinkTargetRow{r.text("source_url_id"), r.text("source_url"), r.text("target_url"),
                         r.opt_i64("target_status_code"), r.opt_text("target_error"), r.i64("target_redirected") == 1};
  });
  if (!targets.ok()) return targets.take_error();
  for (const LinkTargetRow& row : *targets) {
    if (row.target_redirected ||
        (row.target_status_code && *row.target_status_code >= 300 && *row.target_status_code <= 399)) {
      push_link_target_issue(row, raise, "internal_link_to_redirect",
                             "This page links to an internal URL that returns a redirect.");
    } else {
      push_link_target_issue(row, raise, "broken_internal_link",
                             "This page links to an internal URL that returns an error.");
    }
  }

  // Each link is judged by itself, so the rows are checked as they arrive instead of being held.
  const storage::Value params[] = {storage::Value(scan_id)};
  auto walked = db.for_each_row(kLinksQuery, params, [&](const storage::Row& row) -> Result<void> {
    detail::RowReader r(row);
    LinkRow link;
    link.source_url_id = r.text("source_url_id");
    link.source_url = r.text("source_url");
    link.target_url = r.text("target_url");
    link.normalized_target_url = r.opt_text("normalized_target_url");
    link.anchor_text = r.opt_text("anchor_text");
    link.has_child_elements = r.i64("has_child_elements");
    link.link_type = r.text("link_type");
    link.nofollow = r.i64("nofollow");
    link.placement = r.text("placement");
    link.source_line = r.i64("source_line");
    link.dom_order = r.i64("dom_order");
    auto checked = r.finish(std::move(link));
    if (!checked.ok()) return checked.take_error();
    check_link(*checked, raise);
    return base::ok();
  });
  if (!walked.ok()) return walked.take_error();

  auto lonely = detail::read_rows<PageRow>(db, kNoOutlinksQuery, scan_id, [](detail::RowReader& r) {
    return PageRow{r.text("id"), r.text("normalized_url"), 0};
  });
  if (!lonely.ok()) return lonely.take_error();
  for (const PageRow& page : *lonely) {
    raise(make_finding(
        issue_type("page_without_internal_outlinks"), page.id,
        "This indexable page does not link to any internal URL. URL: " + page.normalized_url,
        issue_evidence_object({{"sourceUrl", page.normalized_url}, {"targetUrl", "none"}, {"count", "0"}})));
  }

  auto nofollowed = detail::read_rows<PageRow>(db, kNofollowInlinksQuery, scan_id, [](detail::RowReader& r) {
    return PageRow{r.text("id"), r.text("normalized_url"), r.i64("inlink_count")};
  });
  if (!nofollowed.ok()) return nofollowed.take_error();
  for (const PageRow& page : *nofollowed) {
    const std::string count = std::to_string(page.inlink_count);
    raise(make_finding(
        issue_type("page_only_nofollow_internal_inlinks"), page.id,
        "This indexable page has " + count +
            " internal inlinks, but all are nofollow. URL: " + page.normalized_url,
        issue_evidence_object({{"sourceUrl", page.normalized_url}, {"rel", "nofollow"}, {"count", count}})));
  }
  return base::ok();
}

Result<Findings> run_link_rules(storage::Executor& db, std::string_view scan_id) {
  Findings findings;
  auto raised =
      detail::append_raised(findings, [&](FindingSink raise) { return raise_link_findings(db, scan_id, raise); });
  if (!raised.ok()) return raised.take_error();
  return findings;
}

}  // namespace veldcrawl::analyzer
