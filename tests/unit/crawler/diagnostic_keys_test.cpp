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
      std::regex(R"re(return "(parse_[a-z_]+)";)re"),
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
    const auto matches = std::count_if(list.scan_errors.begin(), list.scan_errors.end(), [&](const std::string& text) {
      return text.starts_with(std::string(opening) + " (");
    });
    EXPECT_EQ(matches, 1) << opening;
  }
}

}  // namespace
