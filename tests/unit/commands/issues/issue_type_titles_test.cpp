#include "commands/issues/issue_type_titles.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "codecs/json_reader.hpp"

namespace veldcrawl::commands::issues {
namespace {

// The interface's "issueTypes.<type>" texts of one language's block of its main dictionary.
std::map<std::string, std::string> dictionary_titles(const std::string& block) {
  static const std::regex entry(R"re("issueTypes\.([a-z0-9_]+)": ("(?:[^"\\]|\\.)*"))re");
  std::map<std::string, std::string> titles;
  for (auto it = std::sregex_iterator(block.begin(), block.end(), entry); it != std::sregex_iterator(); ++it) {
    auto text = codecs::read_json((*it)[2].str());
    EXPECT_TRUE(text.ok()) << (*it)[1].str();
    if (text.ok()) titles[(*it)[1].str()] = text->get<std::string>();
  }
  return titles;
}

// The search matches the titles the interface shows: the table holds every type of both
// dictionaries with the same texts, and no other.
TEST(IssueTypeTitles, AgreeWithTheInterfaceDictionaries) {
  std::ifstream in(std::string(VELDCRAWL_FIXTURES) + "/../../web/src/i18n/mainDictionary.ts", std::ios::binary);
  ASSERT_TRUE(in) << "the interface's main dictionary";
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const std::size_t english_block = source.find("\n  en: {");
  ASSERT_NE(english_block, std::string::npos);
  const auto russian = dictionary_titles(source.substr(0, english_block));
  const auto english = dictionary_titles(source.substr(english_block));
  ASSERT_FALSE(english.empty());

  std::map<std::string, std::string> table_english;
  std::map<std::string, std::string> table_russian;
  for (const IssueTypeTitles& titles : issue_type_titles()) {
    table_english[std::string(titles.issue_type)] = std::string(titles.english);
    table_russian[std::string(titles.issue_type)] = std::string(titles.russian);
  }
  EXPECT_EQ(table_english, english);
  EXPECT_EQ(table_russian, russian);
}

TEST(IssueTypeTitles, FindsATypeByName) {
  const IssueTypeTitles* thin = find_issue_type_titles("low_word_count");
  ASSERT_NE(thin, nullptr);
  EXPECT_EQ(thin->english, "Low word count");
  EXPECT_EQ(thin->russian, "Мало текста");
  EXPECT_EQ(find_issue_type_titles("low_word_coun"), nullptr);
  EXPECT_EQ(find_issue_type_titles("no_such_type"), nullptr);
}

}  // namespace
}  // namespace veldcrawl::commands::issues
