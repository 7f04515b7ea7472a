// The corpus of pages that declare no encoding (tests/fixtures/undeclared_pages), read as the crawl
// reads them (parse_page_body: the bytes, their Content-Language, the URL they came from), beside
// the readings recorded of headless Chromium and of the program before its detection weighed the
// pages' hints: a page is read right when its title and H1 are its true ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "parser/page_body.hpp"

namespace veldcrawl::parser {
namespace {

const std::string kFolder = std::string(VELDCRAWL_FIXTURES) + "/undeclared_pages/";

struct CorpusPage {
  std::string id;
  std::string encoding;
  std::string kind;
  std::string content_language;
  std::string url;
  std::string title;
  std::string h1;
  bool browser_right = false;
  bool before_right = false;
  bool right = false;
  std::string read_as;
};

std::vector<std::vector<std::string>> read_rows(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool header = true;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    rows.push_back(std::move(fields));
  }
  return rows;
}

std::string read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

// Every page of the corpus, read once for all the tests of this file.
const std::vector<CorpusPage>& corpus() {
  static const std::vector<CorpusPage> pages = [] {
    std::map<std::string, std::vector<std::string>> readings;
    for (auto& row : read_rows(kFolder + "readings.tsv")) readings[row.at(0)] = row;
    std::vector<CorpusPage> out;
    for (const auto& row : read_rows(kFolder + "pages.tsv")) {
      // id, encoding, language, kind, hint, html_lang, content_language, url, title, h1
      CorpusPage page;
      page.id = row.at(0);
      page.encoding = row.at(1);
      page.kind = row.at(3);
      page.content_language = row.at(6);
      page.url = row.at(7);
      page.title = row.at(8);
      page.h1 = row.at(9);
      const auto reading = readings.find(page.id);
      if (reading == readings.end()) {
        ADD_FAILURE() << page.id << " has no recorded reading";
        continue;
      }
      page.browser_right = reading->second.at(2) == "1";
      page.before_right = reading->second.at(4) == "1";
      const std::string bytes = read_bytes(kFolder + "pages/" + page.id + ".html");
      const auto url = base::Url::parse(page.url, nullptr);
      if (bytes.empty() || !url) {
        ADD_FAILURE() << page.id << " cannot be read";
        continue;
      }
      const std::optional<std::string_view> content_language =
          page.content_language.empty() ? std::nullopt
                                        : std::optional<std::string_view>(page.content_language);
      const DecodedPage decoded = parse_page_body(*url, url->host(), CrawlScope::host_with_www,
                                                  DataLayers::all(), bytes, "text/html", content_language);
      page.read_as = std::string(decoded.encoding);
      const std::optional<std::string> h1 =
          page.h1.empty() ? std::nullopt : std::optional<std::string>(page.h1);
      page.right = decoded.page.title == page.title && decoded.page.h1 == h1;
      out.push_back(std::move(page));
    }
    return out;
  }();
  return pages;
}

bool is_short(const CorpusPage& page) {
  return page.kind == "short";
}

struct Tally {
  int pages = 0;
  int browser = 0;
  int before = 0;
  int program = 0;
};

// The figures per encoding and size: the pages, and how many the browser, the program before and
// the program read right.
std::map<std::pair<std::string, bool>, Tally> tallies() {
  std::map<std::pair<std::string, bool>, Tally> out;
  for (const CorpusPage& page : corpus()) {
    Tally& tally = out[{page.encoding, is_short(page)}];
    ++tally.pages;
    tally.browser += page.browser_right;
    tally.before += page.before_right;
    tally.program += page.right;
  }
  return out;
}

TEST(UndeclaredPages, EveryPageReadRightBeforeStillIs) {
  ASSERT_FALSE(corpus().empty());
  for (const CorpusPage& page : corpus()) {
    if (page.before_right) EXPECT_TRUE(page.right) << page.id << " is now read as " << page.read_as;
  }
  // The figures, for the record of a run.
  std::printf("%-14s %-6s %5s %8s %7s %8s\n", "encoding", "size", "pages", "browser", "before", "program");
  for (const auto& [key, tally] : tallies()) {
    std::printf("%-14s %-6s %5d %8d %7d %8d\n", key.first.c_str(), key.second ? "short" : "long", tally.pages,
                tally.browser, tally.before, tally.program);
  }
}

// Of the pages in the windows-1252 languages, at least as many as the browser reads right.
TEST(UndeclaredPages, WesternPagesAtLeastAsTheBrowserReadsThem) {
  Tally western;
  std::string missed;
  for (const CorpusPage& page : corpus()) {
    if (page.encoding != "windows-1252") continue;
    ++western.pages;
    western.browser += page.browser_right;
    western.program += page.right;
    if (!page.right) missed += " " + page.id + " (" + page.read_as + ")";
  }
  ASSERT_GT(western.pages, 0);
  EXPECT_GE(western.program, western.browser)
      << "of " << western.pages << " windows-1252 pages; missed:" << missed;
}

// Short Cyrillic, Chinese and Japanese pages (a title of a word or two, with or without a heading
// as short): at least the browser's count in each encoding, and more over them all.
TEST(UndeclaredPages, ShortCyrillicChineseAndJapanesePagesAtLeastAsTheBrowserReadsThem) {
  const auto figures = tallies();
  Tally all;
  for (const char* encoding : {"windows-1251", "KOI8-R", "GBK", "Big5", "Shift_JIS", "EUC-JP"}) {
    const auto found = figures.find({encoding, true});
    ASSERT_NE(found, figures.end()) << encoding;
    EXPECT_GE(found->second.program, found->second.browser) << encoding;
    all.browser += found->second.browser;
    all.program += found->second.program;
  }
  EXPECT_GT(all.program, all.browser);
}

// The encodings in which the program read undeclared pages better than the browser before: at
// least as many right as before in each (a Vietnamese and a Turkish article among them).
TEST(UndeclaredPages, OtherScriptsAtLeastAsRightAsBefore) {
  std::map<std::string, Tally> by_encoding;
  for (const auto& [key, tally] : tallies()) {
    Tally& total = by_encoding[key.first];
    total.before += tally.before;
    total.program += tally.program;
  }
  for (const char* encoding : {"Shift_JIS", "EUC-JP", "GBK", "Big5", "EUC-KR", "windows-1251", "KOI8-R",
                               "windows-1254", "windows-1258"}) {
    ASSERT_TRUE(by_encoding.contains(encoding)) << encoding;
    EXPECT_GE(by_encoding[encoding].program, by_encoding[encoding].before) << encoding;
  }
  for (const char* article : {"vi-1258-article-01", "tr-1254-article-01"}) {
    bool found = false;
    for (const CorpusPage& page : corpus()) {
      if (page.id != article) continue;
      found = true;
      EXPECT_TRUE(page.right) << article << " read as " << page.read_as;
    }
    EXPECT_TRUE(found) << article;
  }
}

}  // namespace
}  // namespace veldcrawl::parser
