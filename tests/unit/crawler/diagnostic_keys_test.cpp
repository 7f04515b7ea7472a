// The codes and error texts a crawl stores for the interface to put in words: the crawler's
// tables, what its sources record and the fixture list the interface tests against agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crawler/run.hpp"
#include "crawler/url_policy.hpp"

namespace {

using veldcrawl::crawler::kNoPageRead;
using veldcrawl::crawler::kScanErrorOpenings;
using veldcrawl::crawler::kSkipReasons;

struct FixtureList {
  std::set<std::string> skip_reasons;
  std::vector<std::string> scan_errors;
};

FixtureList read_fixture() {
  std::ifstream in(std::filesystem::path(VELDCRAWL_FIXTURES) / "crawler" / "diagnostic_keys.tsv");
  EXPECT_TRUE(in.good());
  FixtureList list;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    const auto tab = line.find('\t');
    const std::string kind = line.substr(0, tab);
    const std::string rest = line.substr(tab + 1);
    if (kind == "skip") {
      list.skip_reasons.insert(rest);
    } else if (kind == "scan_error") {
      list.scan_errors.push_back(rest.substr(0, rest.find('\t')));
    } else {
      ADD_FAILURE() << "unknown line: " << line;
    }
  }
  return list;
}

// Every reason literal the crawler's sources hand to the tally: the recording calls, the
// frontier's refusals, the candidates that carry their out-of-scope reason, the link checks'
// answers and the parse failures' codes.
std::set<std::string> recorded_in_sources() {
  const std::vector<std::regex> shapes{
      std::regex(R"re(record_(?:distinct_)?skip_reasons?\(\s*[\w.]+,\s*"([a-z_]+)")re"),
      std::regex(R"re(refuse\("([a-z_]+)"\))re"),
      std::regex(R"re(Candidate\{[^{}]*,\s*"([a-z_]+)"\})re"),
      std::regex(R"re(\{std::nullopt, "([a-z_]+)",)re"),
      std::regex(R"re(_reason = "([a-z_]+)";)re"),
      std::regex(R"re(return "(parser?_[a-z_]+)";)re"),
      std::regex(R"re(std::string_view k\w*Reason = "([a-z_]+)";)re"),
  };
  std::set<std::string> found;
  const auto root = std::filesystem::path(VELDCRAWL_FIXTURES) / ".." / ".." / "src" / "crawler";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    if (entry.path().filename() == "url_policy.hpp") continue;  // the table itself
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (const auto& shape : shapes) {
      for (auto it = std::sregex_iterator(source.begin(), source.end(), shape); it != std::sregex_iterator(); ++it) {
        found.insert((*it)[1].str());
      }
    }
  }
  return found;
}

TEST(DiagnosticKeys, TheSkipReasonTableIsWhatTheSourcesRecord) {
  const std::set<std::string> table(kSkipReasons.begin(), kSkipReasons.end());
  EXPECT_EQ(table.size(), kSkipReasons.size());
  EXPECT_EQ(recorded_in_sources(), table);
}

TEST(DiagnosticKeys, TheFixtureListHoldsEverySkipReason) {
  const std::set<std::string> table(kSkipReasons.begin(), kSkipReasons.end());
  EXPECT_EQ(read_fixture().skip_reasons, table);
}

TEST(DiagnosticKeys, TheFixtureListHasAnExampleOfEveryScanErrorOpening) {
  const FixtureList list = read_fixture();
  EXPECT_EQ(list.scan_errors.size(), kScanErrorOpenings.size());
  for (const std::string_view opening : kScanErrorOpenings) {
    // The count of pages follows the opening of a run that read no page; the cause, in
    // parentheses, follows every other.
    const std::string head = std::string(opening) + (opening == kNoPageRead ? "" : " (");
    const auto matches = std::count_if(list.scan_errors.begin(), list.scan_errors.end(),
                                       [&](const std::string& text) { return text.starts_with(head); });
    EXPECT_EQ(matches, 1) << opening;
  }
}

// The example of a run that read no page is the text such a run stores.
TEST(DiagnosticKeys, TheExampleOfARunThatReadNoPageIsTheTextARunWrites) {
  const FixtureList list = read_fixture();
  const std::string written = veldcrawl::crawler::no_page_read_error(
      5, {{"parser_stopped", 2, std::nullopt},
          {"parse_failed", 3, "the parse helper ended by signal 6 before it answered (tried twice)"}});
  EXPECT_EQ(std::count(list.scan_errors.begin(), list.scan_errors.end(), written), 1) << written;
}

// How a run that read no page says why: each reason as the start page's message gives it, with
// its count when there are several, the most frequent first.
TEST(NoPageReadError, NamesTheCountAndEachReason) {
  using veldcrawl::crawler::no_page_read_error;
  using veldcrawl::crawler::UnreadReason;
  const std::vector<std::pair<std::vector<UnreadReason>, std::string>> cases{
      {{{"parse_failed", 5, "the parse helper ended by signal 6"}},
       "None of the 5 pages fetched could be read: parse_failed: the parse helper ended by signal 6"},
      // A resumed run fetched none of them: the reason alone.
      {{{"parse_time_limit", 5, std::nullopt}},
       "None of the 5 pages fetched could be read: parse_time_limit"},
      {{{"parse_memory_limit", 1, "x"}, {"parser_stopped", 2, std::nullopt}, {"parse_failed", 2, "y"}},
       "None of the 5 pages fetched could be read: parse_failed on 2 pages: y; parser_stopped on 2 pages; "
       "parse_memory_limit on 1 page: x"},
  };
  for (const auto& [reasons, text] : cases) EXPECT_EQ(no_page_read_error(5, reasons), text);
  EXPECT_EQ(no_page_read_error(1, {{"parser_stopped", 1, "the parse helper used no CPU time for 120000 ms"}}),
            "None of the 1 page fetched could be read: parser_stopped: the parse helper used no CPU time for "
            "120000 ms");
}

}  // namespace
