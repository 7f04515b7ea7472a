/*
 * Pins the text that build_url_checks derives from one UrlTableRow: which lines there are, in what
 * order, and what each shows. The tests need no database; each fills a row in memory, setting just
 * the fields that matter, and reads the resulting checks by position or by label. The table of
 * values addresses lines by number, so it leans on the label order that the first test fixes:
 * moving a line means changing both. The last test covers a page whose HTML was not read, where a
 * skip reason replaces the values the parser would have given.
 */
#include "commands/results/url_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace veldcrawl::commands::results {
namespace {

TEST(UrlChecks, FortyTwoLabelsInOrderForEveryRow) {
  const std::vector<std::string> labels = {"Status",
                                           "Content-Type",
                                           "X-Robots-Tag",
                                           "Last-Modified",
                                           "Content-Length",
                                           "Content-Encoding",
                                           "Server",
                                           "Cache-Control",
                                           "Strict-Transport-Security",
                                           "Content-Security-Policy",
                                           "X-Content-Type-Options",
                                           "Referrer-Policy",
                                           "Indexable",
                                           "Indexability status",
                                           "Robots directives",
                                           "Canonical state",
                                           "Sitemap",
                                           "Redirect chain",
                                           "Crawl depth",
                                           "URL depth",
                                           "Response time",
                                           "Words",
                                           "Content metrics",
                                           "Content hash",
                                           "Headings",
                                           "Social preview",
                                           "JSON-LD",
                                           "Microdata/RDFa",
                                           "HTML language",
                                           "Viewport",
                                           "Accessibility basics",
                                           "Resource sizes",
                                           "AMP URL",
                                           "Title metrics",
                                           "Meta description metrics",
                                           "H1 length",
                                           "Link counts",
                                           "Render required",
                                           "Render status",
                                           "JavaScript errors",
                                           "Error",
                                           "Created"};
  UrlTableRow fetched;
  fetched.status_code = 200;
  fetched.content_type = "text/html";
  // An untouched row and a partly filled one must give the same labels, because a line without
  // data is still listed and only its value changes.
  for (const UrlTableRow& row : {UrlTableRow{}, fetched}) {
    const std::vector<UrlCheck> checks = build_url_checks(row);
    // Stops the test on a wrong count, since the loop below indexes checks by position.
    ASSERT_EQ(checks.size(), kUrlCheckCount);
    for (std::size_t k = 0; k < labels.size(); ++k) EXPECT_EQ(checks[k].label, labels[k]) << k;
  }
}

// One row, the 1-based line and the value it shows.
struct CheckCase {
  // Printed when the case fails; it has no part in the comparison.
  const char* name;
  // Changes a default row, so whatever the case does not set keeps its unset or zero value.
  std::function<void(UrlTableRow&)> set;
  std::size_t line;
  std::string value;
};

TEST(UrlChecks, ValuesOfTheLines) {
  // Several cases come in pairs that tell an unset field from an empty one: an absent content type
  // shows a dash, while a stored empty string is shown as it is.
  const CheckCase cases[] = {
      {"no status", [](UrlTableRow&) {}, 1, "ERR"},
      {"status", [](UrlTableRow& r) { r.status_code = 301; }, 1, "301"},
      {"absent header", [](UrlTableRow&) {}, 2, "—"},
      {"empty header", [](UrlTableRow& r) { r.content_type = ""; }, 2, ""},
      {"stored header", [](UrlTableRow& r) { r.server = "nginx"; }, 7, "nginx"},
      {"indexable", [](UrlTableRow& r) { r.indexable = true; }, 13, "Yes"},
      {"not indexable", [](UrlTableRow&) {}, 13, "No"},
      {"indexability status", [](UrlTableRow& r) { r.indexability_status = "noindex"; }, 14, "noindex"},
      {"robots", [](UrlTableRow& r) { r.robots_noindex = true; }, 15, "noindex yes · nofollow no"},
      {"canonical", [](UrlTableRow& r) { r.canonical_is_different = true; }, 16,
       "self no · missing no · different yes"},
      {"sitemap source",
       [](UrlTableRow& r) {
         // The flag decides first and the source only refines it. With both set the source is
         // shown, with the flag alone the text is "Found in sitemap", and a source without the
         // flag still reads "Not found in sitemap".
         r.found_in_sitemap = true;
         r.sitemap_source = "https://a.test/sitemap.xml";
       },
       17, "https://a.test/sitemap.xml"},
      {"sitemap without source", [](UrlTableRow& r) { r.found_in_sitemap = true; }, 17, "Found in sitemap"},
      {"not in sitemap with a source", [](UrlTableRow& r) { r.sitemap_source = "x"; }, 17,
       "Not found in sitemap"},
      {"no redirects despite a final URL", [](UrlTableRow& r) { r.redirect_final_url = "https://a.test/"; },
       18, "No redirects"},
      {"redirect loop without final URL",
       [](UrlTableRow& r) {
         // The chain length decides whether there is a redirect at all: at zero the line reads "No
         // redirects" even if a final URL is stored. With 2 hops and no final URL the middle part
         // becomes "final unknown", and the loop flag adds the last part.
         r.redirect_chain_length = 2;
         r.redirect_loop = true;
       },
       18, "2 hops · final unknown · loop"},
      {"redirect with final URL",
       [](UrlTableRow& r) {
         // The word "hops" does not change with the number, so one redirect reads "1 hops".
         r.redirect_chain_length = 1;
         r.redirect_final_url = "https://a.test/b";
       },
       18, "1 hops · final https://a.test/b"},
      {"crawl depth", [](UrlTableRow& r) { r.depth = -2; }, 19, "-2"},
      {"no response time", [](UrlTableRow&) {}, 21, "—"},
      {"response time", [](UrlTableRow& r) { r.response_time_ms = 87; }, 21, "87 ms"},
      {"ratio",
       [](UrlTableRow& r) {
         // The ratio is a stored fraction shown as a percentage with one decimal: 0.1234 becomes
         // 12.3%. It is not worked out from the two lengths, as the half ratio case shows with
         // 50.0% beside lengths of zero.
         r.text_length = 10;
         r.html_length = 81;
         r.text_to_code_ratio = 0.1234;
       },
       23, "Text 10 chars · HTML 81 chars · ratio 12.3%"},
      {"zero ratio", [](UrlTableRow&) {}, 23, "Text 0 chars · HTML 0 chars · ratio 0.0%"},
      {"half ratio", [](UrlTableRow& r) { r.text_to_code_ratio = 0.5; }, 23,
       "Text 0 chars · HTML 0 chars · ratio 50.0%"},
      {"text hash first",
       [](UrlTableRow& r) {
         // When both hashes are stored the text hash wins. The content hash is shown only without
         // it, and a dash stands for neither.
         r.text_hash = "t";
         r.content_hash = "c";
       },
       24, "t"},
      {"content hash", [](UrlTableRow& r) { r.content_hash = "c"; }, 24, "c"},
      {"no hash", [](UrlTableRow&) {}, 24, "—"},
      {"headings",
       [](UrlTableRow& r) {
         // The second H2 length is left unset on purpose: it must hold its place as 0, giving
         // 12/0/4, so that the third length is not taken for the second.
         r.h1_count = 1;
         r.h2_count = 3;
         r.h2_first_length = 12;
         r.h2_third_length = 4;
       },
       25, "H1 1 · H2 3 · H3 0 · H4 0 · H5 0 · H6 0 · H2 lengths 12/0/4"},
      {"social", [](UrlTableRow& r) { r.og_type = "article"; }, 26,
       "OG type article · OG site — · Twitter card —"},
      {"json-ld",
       [](UrlTableRow& r) {
         // Unset counts are written as 0 and missing types as words, so the line keeps its four
         // parts whatever the row holds.
         r.jsonld_count = 2;
         r.jsonld_parse_errors = 1;
       },
       27, "2 blocks · 0 empty · 1 parse errors · no schema types"},
      {"microdata", [](UrlTableRow& r) { r.rdfa_types = "Person"; }, 28,
       "Microdata 0 · no microdata types · RDFa 0 · Person"},
      {"stored viewport", [](UrlTableRow& r) { r.viewport_content = "width=100"; }, 30, "width=100"},
      {"valid viewport without text", [](UrlTableRow& r) { r.viewport_valid = true; }, 30, "Valid"},
      {"no viewport", [](UrlTableRow&) {}, 30, "Missing or invalid"},
      {"resources",
       [](UrlTableRow& r) {
         // Each kind shows its count, then its bytes. The total is its own stored field and not a
         // sum: it reads 300 here although CSS has 100 bytes and the other kinds none.
         r.resource_total_size = 300;
         r.css_resource_count = 1;
         r.css_total_size = 100;
       },
       32, "Total 300 bytes · CSS 1 / 100 bytes · JS 0 / 0 bytes · Images 0 / 0 bytes"},
      {"title metrics", [](UrlTableRow& r) { r.title_length = 44; }, 34, "count 0 · length 44"},
      {"links", [](UrlTableRow& r) { r.inlinks_count = 7; }, 37,
       "Inlinks 7 · Outlinks 0 · Internal 0 · External 0"},
      {"render required with an empty reason",
       [](UrlTableRow& r) {
         // A stored reason replaces "Yes" even when it is empty, so the value is an empty text.
         // The flag still comes first: a reason without it gives "No".
         r.render_required = true;
         r.render_reason = "";
       },
       38, ""},
      {"render required without a reason", [](UrlTableRow& r) { r.render_required = true; }, 38, "Yes"},
      {"render not required", [](UrlTableRow& r) { r.render_reason = "spa"; }, 38, "No"},
      {"render status in full",
       [](UrlTableRow& r) {
         // The parts follow in a fixed order: status, time, DOM change, error count. A part with
         // nothing to tell is left out, which is why the status alone gives just "not_rendered".
         r.render_status = "rendered";
         r.render_time_ms = 1200;
         r.rendered_dom_changed = true;
         r.js_error_count = 3;
       },
       39, "rendered · 1200 ms · rendered DOM differs · 3 JS errors"},
      {"render status alone", [](UrlTableRow& r) { r.render_status = "not_rendered"; }, 39, "not_rendered"},
      {"empty render error keeps its separator",
       [](UrlTableRow& r) {
         // The error is set, though empty, so its part is still joined and the text ends in the
         // separator.
         r.render_status = "failed";
         r.render_error = "";
       },
       39, "failed · "},
      {"errors without summary", [](UrlTableRow& r) { r.js_error_count = 3; }, 40, "3 errors · No summary"},
      {"no errors despite a summary", [](UrlTableRow& r) { r.js_error_summary = "x"; }, 40,
       "No captured JS errors"},
      {"errors with summary",
       [](UrlTableRow& r) {
         // The count decides here as well. A summary beside a zero count is ignored, and a count
         // without a summary says "No summary".
         r.js_error_count = 2;
         r.js_error_summary = "a | b";
       },
       40, "2 errors · a | b"},
      {"fetch error", [](UrlTableRow& r) { r.error = "timed out"; }, 41, "timed out"},
      {"created", [](UrlTableRow& r) { r.created_at = "2026-01-01T00:00:00+00:00"; }, 42,
       "2026-01-01T00:00:00+00:00"},
  };
  for (const CheckCase& c : cases) {
    // A fresh row for each case keeps the fields of one from leaking into the next.
    UrlTableRow row;
    c.set(row);
    const std::vector<UrlCheck> checks = build_url_checks(row);
    ASSERT_EQ(checks.size(), kUrlCheckCount);
    EXPECT_EQ(checks[c.line - 1].value, c.value) << c.name;
  }
}

// A page that was not read: each line of what only its HTML could tell says so with the skip
// reason, in place of zeros and dashes; what the fetch and the crawl gave still shows.
TEST(UrlChecks, UnreadPageSaysNotReadInPlaceOfWhatItsHtmlWouldTell) {
  UrlTableRow row;
  // The reason is repeated word for word after "Not read: ", so the texts below depend on this
  // string.
  row.parse_skip_reason = "parse_time_limit";
  row.status_code = 200;
  row.server = "nginx";
  row.response_time_ms = 87;
  row.inlinks_count = 7;
  // This value matters for the "Indexable" line, which counts as not read only while the status is
  // "unknown".
  row.indexability_status = "unknown";
  row.error = "timed out";
  // "Link counts" is missing from this set because only part of its text is replaced; it is
  // checked on its own below.
  const std::set<std::string> parsed = {"Indexable", "Canonical state", "Words", "Content metrics", "Content hash",
                                        "Headings", "Social preview", "JSON-LD", "Microdata/RDFa",
                                        "HTML language", "Viewport", "Accessibility basics",
                                        "Resource sizes", "AMP URL", "Title metrics",
                                        "Meta description metrics", "H1 length"};
  const std::vector<UrlCheck> checks = build_url_checks(row);
  ASSERT_EQ(checks.size(), kUrlCheckCount);
  std::set<std::string> not_read;
  for (const UrlCheck& check : checks) {
    // Compares the whole value, so a line that merely contains the phrase is not collected. The
    // set comparison then fails for a label too many as well as for one too few.
    if (check.value == "Not read: parse_time_limit") not_read.insert(check.label);
  }
  EXPECT_EQ(not_read, parsed);
  const auto value_of = [&](const std::string& label) {
    for (const UrlCheck& check : checks) {
      if (check.label == label) return check.value;
    }
    // A label that is not found gives a text no expectation uses, so the test fails with a
    // readable message.
    return std::string("(no line)");
  };
  EXPECT_EQ(value_of("Status"), "200");
  EXPECT_EQ(value_of("Server"), "nginx");
  EXPECT_EQ(value_of("Response time"), "87 ms");
  EXPECT_EQ(value_of("Indexability status"), "unknown");
  // Inlinks are counted from other pages and stay known. The three counts that need this page's
  // own links give way to one reason.
  EXPECT_EQ(value_of("Link counts"), "Inlinks 7 · Not read: parse_time_limit");
  EXPECT_EQ(value_of("Error"), "timed out");

  // A status its fetch decided is shown as it is.
  row.indexability_status = "noindex";
  // Index 12 is "Indexable". With a decided "noindex" the answer is known without the HTML, so the
  // line says "No" again.
  EXPECT_EQ(build_url_checks(row)[12].value, "No");

  // The same row read shows its values.
  row.parse_skip_reason.reset();
  // Index 21 is "Words". Once the reason is cleared, the default count of 0 is shown as a real
  // value.
  EXPECT_EQ(build_url_checks(row)[21].value, "0");
}

}  // namespace
}  // namespace veldcrawl::commands::results
