/*
 * Packs lists of findings into a FindingStore and checks that what is read back by index equals
 * what went in. Each test builds Findings, hands them over by move and reads through a
 * caller-owned string that serves many reads. Besides the texts, the tests pin down the numbering
 * of types and pages, moving a store, and the space the packed texts take. The comparisons need a
 * copy taken before the move, since the store empties the list it is given.
 */
#include "analyzer/finding_store.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

// A url_id of std::nullopt makes a finding about the whole scan rather than one page.
IssueFinding finding(std::string_view type, Severity severity, std::string description, std::string evidence,
                     std::optional<std::string> url_id, std::string_view title = "Title",
                     std::string_view recommendation = "Fix it.") {
  IssueFinding f;
  f.issue_type = type;
  f.severity = severity;
  f.title = title;
  f.description = std::move(description);
  f.recommendation = recommendation;
  f.evidence_json = std::move(evidence);
  f.url_id = std::move(url_id);
  return f;
}

TEST(FindingStore, GivesBackEveryFindingAsPackedInOrder) {
  // Texts that fill several blocks, one longer than a block, empty ones, pages shared and not,
  // scan-level findings, and one type raised with two severities and titles.
  const std::string long_text(3u << 20, 'x');
  Findings findings;
  findings.push_back(finding("a", Severity::critical, "first", "{\"k\":\"v\"}", "page-1"));
  findings.push_back(finding("a", Severity::critical, "", "", "page-2"));
  findings.push_back(finding("b", Severity::notice, "scan wide", "{}", std::nullopt));
  findings.push_back(finding("b", Severity::warning, "other severity", "{}", "page-1", "Other title"));
  // The description takes 3 MiB and the evidence another 3 MiB plus the 10 bytes of JSON around
  // it, so both texts of one finding are oversized.
  findings.push_back(finding("c", Severity::warning, long_text, "{\"big\":\"" + long_text + "\"}", "page-3"));
  // Types "a" and "c" alternate and the pages cycle through page-0 to page-6. These overlap
  // page-1, page-2 and page-3 above, so the distinct pages stay at seven and the distinct types at
  // three.
  for (int i = 0; i < 5000; ++i) {
    findings.push_back(finding(i % 2 == 0 ? "a" : "c", Severity::notice, std::string(700, char('a' + i % 26)),
                               "{\"n\":\"" + std::to_string(i) + "\"}", "page-" + std::to_string(i % 7)));
  }
  const Findings expected = findings;

  FindingStore store;
  store.append(std::move(findings));
  // A moved-from container is in general only valid, not empty, so emptying the list is a promise
  // of append itself and is checked as such.
  EXPECT_TRUE(findings.empty());
  ASSERT_EQ(store.size(), expected.size());
  std::string texts;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    testing::expect_packed_as(store.read(i, texts), expected[i], i);
    EXPECT_EQ(store.severity(i), expected[i].severity) << i;
  }

  // One number per type whatever its severity or title, one per page id.
  EXPECT_EQ(store.type_count(), 3u);
  EXPECT_EQ(store.type_of(0), store.type_of(1));
  EXPECT_EQ(store.type_of(2), store.type_of(3));
  EXPECT_NE(store.type_of(0), store.type_of(2));
  EXPECT_EQ(store.find_type("b"), store.type_of(2));
  EXPECT_EQ(store.find_type("d"), std::nullopt);
  EXPECT_EQ(store.page_count(), 7u);  // page-0 .. page-6
  EXPECT_EQ(store.page_of(0), store.page_of(3));
  // Finding 2 was built without a url_id, and such findings share the marker kNoPage and add
  // nothing to page_count.
  EXPECT_EQ(store.page_of(2), FindingStore::kNoPage);
  EXPECT_EQ(store.find_page("page-3"), store.page_of(4));
  EXPECT_EQ(store.page_id(store.page_of(4)), "page-3");
  EXPECT_EQ(store.find_page("page-9"), std::nullopt);
}

TEST(FindingStore, KeepsItsTextsWhenMovedAndAppendedTo) {
  FindingStore store;
  Findings first;
  first.push_back(finding("a", Severity::warning, "one", "{}", "p"));
  store.append(std::move(first));
  FindingStore moved = std::move(store);
  moved.push_back(finding("a", Severity::warning, "two", "{\"x\":\"y\"}", "q"));
  ASSERT_EQ(moved.size(), 2u);
  std::string texts;
  const FindingView one = moved.read(0, texts);
  // Both reads use the same texts string, so everything about the first view is checked before the
  // second read may refill it.
  EXPECT_EQ(one.description, "one");
  EXPECT_EQ(one.url_id, std::optional<std::string_view>("p"));
  const FindingView two = moved.read(1, texts);
  EXPECT_EQ(two.evidence_json, "{\"x\":\"y\"}");
  EXPECT_EQ(two.issue_type, "a");
  EXPECT_EQ(moved.find_page("q"), moved.page_of(1));
}

TEST(FindingStore, DeflatesTheFindingsOfATypeAgainstItsFirstAndReadsThemInAnyOrder) {
  // The shape of a link finding: a sentence, two URLs, and the evidence repeating them.
  const auto link_finding = [](int i) {
    // With i = 60 the source is section-10/page-60 and the target is section-45/page-420, so texts
    // differ in a few digits and share the rest.
    const std::string source = "https://site.localhost/section-" + std::to_string(i % 50) + "/page-" + std::to_string(i);
    const std::string target = "https://site.localhost/section-45/page-" + std::to_string(i * 7 % 100000);
    return finding("broken_internal_link", Severity::warning,
                   "This page links to an internal URL that returns an error. Source: " + source + " Target: " +
                       target + " (status: 404)",
                   "{\"sourceUrl\":\"" + source + "\",\"targetStatus\":\"status: 404\",\"targetUrl\":\"" + target +
                       "\"}",
                   "id-" + std::to_string(i));
  };
  // Bytes that do not deflate, with NUL bytes and broken UTF-8 among them.
  std::string noise;
  // The fixed start value gives the same bytes on each run; the unsigned arithmetic wraps by
  // definition.
  std::uint32_t state = 12345;
  for (int i = 0; i < 5000; ++i) {
    state = state * 1664525u + 1013904223u;
    noise.push_back(static_cast<char>(state >> 24));
  }
  Findings findings;
  // Counts the link findings alone; the noise added below is allowed for separately in the size
  // bound.
  std::size_t raw = 0;
  for (int i = 0; i < 2000; ++i) {
    findings.push_back(link_finding(i));
    raw += findings.back().description.size() + findings.back().evidence_json.size();
  }
  findings.push_back(finding("noise", Severity::notice, noise, noise.substr(100), "id-1"));
  findings.push_back(finding("noise", Severity::notice, noise.substr(7), "", "id-2"));
  const Findings expected = findings;
  FindingStore store;
  store.append(std::move(findings));

  // Read back out of order, so that no read leans on the one before it.
  std::string texts;
  // The decrement sits in the condition so that the unsigned index visits 2001 down to 0 and stops
  // without wrapping.
  for (std::size_t i = expected.size(); i-- > 0;) testing::expect_packed_as(store.read(i, texts), expected[i], i);
  for (std::size_t i = 0; i < expected.size(); i += 3) testing::expect_packed_as(store.read(i, texts), expected[i], i);
  // The link findings take a fraction of their text.
  EXPECT_LT(store.text_bytes(), raw / 3 + 2 * noise.size() + 64);
}

}  // namespace
}  // namespace veldcrawl::analyzer
