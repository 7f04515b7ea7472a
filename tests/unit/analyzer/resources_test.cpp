/*
 * Checks the findings for resources that a page references: broken ones, and images, scripts and
 * stylesheets over their size limits. The fixture stores a page with its references, then writes
 * the probe results onto those rows by position, and run_resource_rules reads the joined outcome
 * from the database. The rows must exist before the results are written, since the update finds
 * them by page and dom_order.
 */
#include "analyzer/resources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

// One reference as the resource audit leaves it.
struct Probed {
  std::string type;
  // Absent when no response came; the finding then shows "-" for it, as it does for an absent
  // length.
  std::optional<std::int64_t> status;
  std::optional<std::int64_t> length;
  std::optional<std::string> error;
  std::string url = "https://site/asset";
  // When false, the row gets no normalized URL and the finding says "not resolved" in place of the
  // raw text.
  bool resolved = true;
  // Zero means unknown: the evidence then has no sourceLine, while 12 is reported as "12".
  std::int64_t source_line = 0;
};

class ResourceRules : public testing::AnalyzerDatabase {
 protected:
  std::string add_referencing(const std::string& url, const std::vector<Probed>& references) {
    const std::string id = add_page(testing::html_page(url));
    std::vector<storage::ResourceRow> rows;
    for (const Probed& p : references) {
      storage::ResourceRow row;
      row.resource_url = p.url;
      if (p.resolved) row.normalized_resource_url = p.url;
      row.resource_type = p.type;
      row.source_line = p.source_line;
      rows.push_back(row);
    }
    expect_ok(storage::replace_resources(db(), {"s1", id}, rows));
    // Many references here share one URL, so only the position tells the rows apart. This relies
    // on dom_order counting from 0 in the order the rows were passed.
    for (std::size_t i = 0; i < references.size(); ++i) {
      const Probed& p = references[i];
      expect_ok(db().execute(
          "UPDATE resources SET status_code = ?, content_length = ?, error = ? WHERE source_url_id = ? AND "
          "dom_order = ?",
          {Value(p.status), Value(p.length), Value(p.error), Value(id),
           Value(static_cast<std::int64_t>(i))}));
    }
    return id;
  }
  Findings findings() { return testing::run_step(run_resource_rules, db()); }
};

TEST_F(ResourceRules, BrokenBeforeLargeAndTheLimits) {
  // The limits themselves pass: an image of 500000 bytes is fine and 500001 is large, a script of
  // 300000 is fine and a stylesheet of 300001 is large. A font of 5000000 bytes has no limit, and
  // a 301 is not broken.
  add_referencing("https://site/a", {{"image", 200, 500000, {}},
                                     {"image", 200, 500001, {}},
                                     {"js", 404, 400000, {}},
                                     {"css", 200, 300001, {}},
                                     {"js", 200, 300000, {}},
                                     {"font", 200, 5000000, {}},
                                     {"font", 500, 100, {}},
                                     {"js", 301, 100, {}},
                                     {"css", 200, 10, ""},
                                     {"image", {}, {}, "Could not resolve host"}});
  const Findings found = findings();
  // Findings follow the order of the references: the 2nd, 3rd, 4th, 7th, 9th and 10th. The 404
  // script of 400000 bytes is over its limit too but is reported only as broken. A font has no
  // broken type of its own and gets the general one.
  ASSERT_EQ(types_of(found),
            (std::vector<std::string>{"large_image_resource", "broken_js_resource", "large_js_css_resource",
                                      "broken_resource", "broken_css_resource", "broken_image_resource"}));
  EXPECT_EQ(found[0].severity, Severity::notice);
  EXPECT_EQ(found[1].severity, Severity::warning);
  EXPECT_EQ(found[2].title, "Large JS/CSS resource");
  EXPECT_EQ(found[3].title, "Broken resource");
  EXPECT_EQ(found[1].description,
            "Source: https://site/a Resource: https://site/asset Type: js Status: 404 Size: 400000 Error: -");
  // An empty error text is an error: nothing after " Error: ", and no resourceError.
  EXPECT_EQ(found[4].description,
            "Source: https://site/a Resource: https://site/asset Type: css Status: 200 Size: 10 Error: ");
  EXPECT_EQ(
      found[4].evidence_json,
      R"({"resourceSize":"10","resourceStatus":"200","resourceType":"css","resourceUrl":"https://site/asset",)"
      R"("sourceUrl":"https://site/a"})");
  EXPECT_EQ(
      found[5].description,
      "Source: https://site/a Resource: https://site/asset Type: image Status: - Size: - Error: Could not "
      "resolve host");
  EXPECT_EQ(found[5].evidence_json,
            R"({"resourceError":"Could not resolve host","resourceSize":"-","resourceStatus":"-",)"
            R"("resourceType":"image","resourceUrl":"https://site/asset","sourceUrl":"https://site/a"})");
}

TEST_F(ResourceRules, OneFindingPerReferenceInPageOrder) {
  Probed broken{"image", 404, 10, {}, "https://site/missing.png"};
  // The raw text "::" must not appear in the finding; the error and the source line are what is
  // left to locate the reference.
  Probed unresolved{"js", {}, {}, "bad URL", "::", false, 12};
  // The same broken image referenced twice gives two findings, as references are not merged by
  // URL. Page b is stored first, yet the finding of page a is expected before its two.
  const std::string b = add_referencing("https://site/b", {broken, broken});
  const std::string a = add_referencing("https://site/a", {unresolved});
  const Findings found = findings();
  ASSERT_EQ(types_of(found), (std::vector<std::string>{"broken_js_resource", "broken_image_resource",
                                                       "broken_image_resource"}));
  EXPECT_EQ(found[0].url_id, a);
  EXPECT_EQ(found[0].description,
            "Source: https://site/a Resource: not resolved Type: js Status: - Size: - Error: bad URL");
  EXPECT_EQ(found[0].evidence_json,
            R"({"resourceError":"bad URL","resourceSize":"-","resourceStatus":"-","resourceType":"js",)"
            R"("resourceUrl":"not resolved","sourceLine":"12","sourceUrl":"https://site/a"})");
  EXPECT_EQ(found[1].url_id, b);
  EXPECT_EQ(found[2].url_id, b);
}

}  // namespace
}  // namespace veldcrawl::analyzer
