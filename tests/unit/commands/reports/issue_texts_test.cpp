// The issue types' titles and section texts of the reports: every type the analyzer raises has both,
// in both languages, the titles are the interface's own, and each type's text is its own.
#include "commands/reports/issue_texts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "analyzer/catalogue.hpp"
#include "commands/issues/issue_type_titles.hpp"

namespace veldcrawl::commands::reports {
namespace {

// Whether the text holds a letter of the Cyrillic block (U+0400 to U+04FF: lead bytes 0xD0-0xD3).
bool has_cyrillic(std::string_view text) {
  for (std::size_t k = 0; k + 1 < text.size(); ++k) {
    const auto lead = static_cast<unsigned char>(text[k]);
    const auto next = static_cast<unsigned char>(text[k + 1]);
    if (lead >= 0xD0 && lead <= 0xD3 && (next & 0xC0) == 0x80) return true;
  }
  return false;
}

TEST(ReportIssueTexts, EveryRaisedTypeHasItsTitleAndSectionTextInBothLanguages) {
  std::set<std::string> raised;
  for (const analyzer::IssueType& type : analyzer::issue_catalogue()) raised.insert(std::string(type.key));
  ASSERT_FALSE(raised.empty());
  // The generic texts of a type without a text of its own.
  const std::set<std::string_view> generic = {
      "The issue was found by an automated technical check and needs review on the affected pages.",
      "Проблема обнаружена автоматической технической проверкой и требует проверки на затронутых страницах.",
      "Проверьте примеры URL, устраните общую причину проблемы и подтвердите результат повторным "
      "сканированием."};
  std::map<std::string_view, std::string> description_of[2];
  for (const std::string& type : raised) {
    SCOPED_TRACE(type);
    const issues::IssueTypeTitles* titles = issues::find_issue_type_titles(type);
    ASSERT_NE(titles, nullptr);
    for (const bool russian : {false, true}) {
      const std::optional<IssueText> text = report_issue_text(type, russian);
      ASSERT_TRUE(text.has_value()) << (russian ? "ru" : "en");
      // The title is the one the interface shows for the type.
      EXPECT_EQ(text->title, russian ? titles->russian : titles->english);
      EXPECT_EQ(report_issue_title(type, russian), text->title);
      for (const std::string_view part : {text->title, text->description, text->recommendation}) {
        EXPECT_FALSE(part.empty());
        EXPECT_EQ(has_cyrillic(part), russian) << part;
        EXPECT_FALSE(generic.contains(part)) << part;
      }
      EXPECT_NE(text->description, text->recommendation);
      EXPECT_NE(text->description, text->title);
      // A section text of its own: no other type says the same.
      const auto [other, added] = description_of[russian].emplace(text->description, type);
      EXPECT_TRUE(added) << "the same description as " << other->second;
    }
  }
  // Nothing beyond the raised types: no text of a type that no longer exists.
  std::set<std::string> texts;
  for (const IssueSectionText& text : issue_section_texts()) texts.insert(std::string(text.issue_type));
  EXPECT_EQ(texts, raised);
  std::set<std::string> titled;
  for (const issues::IssueTypeTitles& titles : issues::issue_type_titles())
    titled.insert(std::string(titles.issue_type));
  EXPECT_EQ(titled, raised);
}

TEST(ReportIssueTexts, KeysAreMatchedExactly) {
  EXPECT_EQ(report_issue_title("broken_resource", true), "Битый ресурс");
  EXPECT_EQ(report_issue_title("broken_resource", false), "Broken resource");
  EXPECT_EQ(report_issue_text("timeout_error", true)->title, "Превышено время ожидания");
  EXPECT_EQ(report_issue_text("http_5xx_page", false)->recommendation,
            "Fix the server error and verify the URL with a follow-up crawl.");
  for (const char* key : {"Missing_title", "missing_title ", " missing_title", "", "made_up_type"}) {
    EXPECT_FALSE(report_issue_text(key, false).has_value()) << key;
    EXPECT_FALSE(report_issue_text(key, true).has_value()) << key;
    EXPECT_FALSE(report_issue_title(key, true).has_value()) << key;
  }
}

}  // namespace
}  // namespace veldcrawl::commands::reports
