// The tracker tasks document: provider choice, filters, descriptions, labels, keys, and the
// pretty-printed JSON text.
#include "commands/reports/tracker.hpp"

#include <gtest/gtest.h>

#include "codecs/json_writer.hpp"
#include "shown_urls.hpp"

namespace veldcrawl::commands::reports {
namespace {

// The aggregate is filled by position: the 9 is read back as totalDiscovered and the 8 as
// totalCrawled in the JSON test below, so swapping them would still compile. The id ends up inside
// the external keys, and the Cyrillic name makes the text comparison cover non-ASCII output.
ReportScan scan() {
  return {"0b6f-uuid", "completed", 9, 8, 1, "Сайт", "https://site.localhost/"};
}

// Only the title and the examples vary. The other values are repeated literally in the expected
// descriptions, labels and JSON below, so a change here has to be made there as well.
TechnicalTask task(std::string title, std::vector<std::string> examples) {
  TechnicalTask t;
  t.title = std::move(title);
  // The quotes around "one" are deliberate: they must reach the description unchanged but come out
  // as \" in the serialized JSON.
  t.description =
      "Priority high with impact 70 and effort 26. Affected pages: 2. Recommendation: Add \"one\".";
  t.owner = "SEO/content";
  t.priority_label = "high";
  t.acceptance_criteria = {"A", "B", "C"};
  t.example_urls = std::move(examples);
  t.priority_score = 80;
  t.impact_score = 70;
  t.effort_score = 26;
  return t;
}

// A name is trimmed first and then compared exactly. Trimming covers the newline and the no-break
// space U+00A0 as well as plain spaces, while case is kept, so " jira " is accepted and "Jira"
// falls back to "generic". An absent, empty or unknown name falls back the same way and is not an
// error.
TEST(TrackerProvider, TrimmedExactNamesElseGeneric) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {" jira ", "jira"}, {"Jira", "generic"},       {"clickup", "clickup"}, {"\u00A0linear\n", "linear"},
      {"", "generic"},    {std::nullopt, "generic"}, {"asana", "generic"},   {"linear x", "generic"}};
  for (const auto& [requested, provider] : cases) {
    EXPECT_EQ(tracker_provider(requested), provider) << requested.value_or("(absent)");
  }
}

// One task has examples and the other has none, so both shapes of the description are checked
// against the same scan and provider.
TEST(TrackerTasksDocument, TasksLabelsKeysAndDescriptions) {
  codecs::ReportExportFilters filters;
  filters.issue_severity = "critical";
  const TrackerTasksDocument document = build_tracker_tasks_document(
      scan(), filters, "linear",
      {task("First", {"https://site.localhost/a", "https://site.localhost/b"}), task("Second", {})},
      "2026-03-05T10:00:00+00:00");
  // Only the severity was set; a filter left unset is reported as "all", not as empty or missing.
  EXPECT_EQ(document.url_status_group, "all");
  EXPECT_EQ(document.indexability, "all");
  EXPECT_EQ(document.issue_severity, "critical");
  ASSERT_EQ(document.tasks.size(), 2u);
  // The key is a fixed prefix, the scan id and the task's position counted from 1. It follows from
  // the order of the tasks, so reordering them gives the same title a different key.
  EXPECT_EQ(document.tasks[0].external_key, "marrowfield-0b6f-uuid-task-1");
  EXPECT_EQ(document.tasks[1].external_key, "marrowfield-0b6f-uuid-task-2");
  // Two fixed labels come first, then the provider, then the task's own priority label.
  EXPECT_EQ(document.tasks[1].labels,
            (std::vector<std::string>{"seo-audit", "technical-task", "linear", "high"}));
  // The parts are joined by blank lines: the task's text, the criteria as a list, then the
  // examples as a list.
  EXPECT_EQ(document.tasks[0].description,
            "Priority high with impact 70 and effort 26. Affected pages: 2. Recommendation: Add \"one\".\n\n"
            "Acceptance criteria:\n- A\n- B\n- C\n\nExample URLs:\n- https://site.localhost/a\n- "
            "https://site.localhost/b");
  // Without examples their heading is dropped too, and the text ends at the last criterion with no
  // trailing newline.
  EXPECT_EQ(document.tasks[1].description,
            "Priority high with impact 70 and effort 26. Affected pages: 2. Recommendation: Add \"one\".\n\n"
            "Acceptance criteria:\n- A\n- B\n- C");
}

// A description is read by people, so its examples read as people read them; "exampleUrls" and the
// project's "startUrl" are for the tools that import the file and keep the stored URLs exactly.
TEST(TrackerTasksDocument, DescriptionsReadTheUrlsWhileTheFieldsKeepThemStored) {
  using namespace testing;
  ReportScan greek = scan();
  greek.start_url = kGreekHostStored;
  // The third URL has the same shown and stored form: the expected description below uses the one
  // constant for both, so the readable form must leave it as it is.
  const std::vector<std::string> stored{std::string(kGreekPathStored), std::string(kCyrillicStored),
                                        std::string(kFullWidthSolidus)};
  const TrackerTasksDocument document =
      build_tracker_tasks_document(greek, {}, "jira", {task("First", stored)}, "t");
  ASSERT_EQ(document.tasks.size(), 1u);
  // The expected ending begins at the blank line before the heading, so a missing, extra or
  // reordered example fails here too.
  EXPECT_TRUE(document.tasks[0].description.ends_with("\n\nExample URLs:\n- " + std::string(kGreekPathShown) +
                                                      "\n- " + std::string(kCyrillicShown) + "\n- " +
                                                      std::string(kFullWidthSolidus)))
      << document.tasks[0].description;
  EXPECT_EQ(document.tasks[0].example_urls, stored);
  // Parsing the serialized text back shows that the two forms also survive the JSON step: the
  // readable one in the description, the stored ones in the other fields.
  const codecs::Json json = codecs::Json::parse(serialize_tracker_tasks_document(document).value());
  EXPECT_EQ(json["tasks"][0]["description"], document.tasks[0].description);
  EXPECT_EQ(json["tasks"][0]["exampleUrls"], codecs::Json(stored));
  EXPECT_EQ(json["project"]["startUrl"], std::string(kGreekHostStored));
}

// The whole text is compared, which fixes the order of the members, the two-space indent, the
// unescaped Cyrillic name, null for an absent note and [] for an empty list. Adding, renaming or
// moving a member means editing this literal.
TEST(TrackerTasksDocument, PrettyJsonText) {
  const TrackerTasksDocument document = build_tracker_tasks_document(
      scan(), {}, std::nullopt, {task("Fix H1 on 2 affected pages", {})}, "2026-03-05T10:00:00+00:00");
  EXPECT_EQ(serialize_tracker_tasks_document(document).value(),
            R"({
  "format": "marrowfield-tracker-tasks-v1",
  "provider": "generic",
  "generatedAt": "2026-03-05T10:00:00+00:00",
  "project": {
    "name": "Сайт",
    "startUrl": "https://site.localhost/"
  },
  "scan": {
    "id": "0b6f-uuid",
    "status": "completed",
    "totalCrawled": 8,
    "totalDiscovered": 9,
    "errorCount": 1,
    "unreadPages": 0
  },
  "filters": {
    "urlStatusGroup": "all",
    "indexability": "all",
    "issueSeverity": "all"
  },
  "unreadPagesNote": null,
  "tasks": [
    {
      "title": "Fix H1 on 2 affected pages",
      "description": "Priority high with impact 70 and effort 26. Affected pages: 2. Recommendation: Add \"one\".\n\nAcceptance criteria:\n- A\n- B\n- C",
      "owner": "SEO/content",
      "priorityScore": 80,
      "priorityLabel": "high",
      "impactScore": 70,
      "effortScore": 26,
      "acceptanceCriteria": [
        "A",
        "B",
        "C"
      ],
      "exampleUrls": [],
      "labels": [
        "seo-audit",
        "technical-task",
        "generic",
        "high"
      ],
      "externalKey": "marrowfield-0b6f-uuid-task-1"
    }
  ]
})");
  // With no tasks the member stays, as an empty array on one line, so a reader of the document can
  // rely on it being there.
  const TrackerTasksDocument empty = build_tracker_tasks_document(scan(), {}, "jira", {}, "t");
  const std::string text = serialize_tracker_tasks_document(empty).value();
  EXPECT_NE(text.find("\n  \"tasks\": []\n}"), std::string::npos);
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');
}

// A scan with pages that could not be read says how many and why, in the export's language: in the
// document and at the end of every task, which a tracker holds without the document.
TEST(TrackerTasksDocument, SaysHowManyPagesWereNotRead) {
  struct Case {
    bool russian;
    std::string note;
  };
  // The reasons in both notes add up to the total, 1 + 2 = 3, and follow the order of the counts
  // passed in below.
  const Case cases[] = {
      {false,
       "Pages that could not be read: 3. They were fetched, but their HTML was not read, so nothing on them "
       "was checked. By reason: Pages that could not be parsed: 1; Pages on which the parser stopped "
       "answering: 2."},
      {true,
       "Страницы, которые не удалось прочитать: 3. Они загружены, но их HTML не прочитан, поэтому их "
       "содержимое не проверялось. По причинам: Страницы, которые не удалось разобрать: 1; Страницы, на "
       "которых разбор перестал отвечать: 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.russian ? "ru" : "en");
    // One task has an example and the other has none, because the note has to follow whichever
    // section comes last.
    const TrackerTasksDocument document = build_tracker_tasks_document(
        scan(), {}, "jira", {task("First", {"https://site.localhost/a"}), task("Second", {})}, "t",
        {{"parse_failed", 1}, {"parser_stopped", 2}}, c.russian);
    EXPECT_EQ(document.unread_pages, 3);
    EXPECT_EQ(document.unread_pages_note, c.note);
    ASSERT_EQ(document.tasks.size(), 2u);
    // After the examples the note is a paragraph of its own, set off by a blank line; in the
    // second task it follows the last criterion in the same way.
    EXPECT_TRUE(document.tasks[0].description.ends_with("\n- https://site.localhost/a\n\n" + c.note))
        << document.tasks[0].description;
    EXPECT_TRUE(document.tasks[1].description.ends_with("\n- C\n\n" + c.note))
        << document.tasks[1].description;
    // The count sits under "scan" while the note is a top-level member, and both must match what
    // the document struct holds.
    const codecs::Json json = codecs::Json::parse(serialize_tracker_tasks_document(document).value());
    EXPECT_EQ(json["scan"]["unreadPages"], 3);
    EXPECT_EQ(json["unreadPagesNote"], c.note);
    EXPECT_EQ(json["tasks"][1]["description"], document.tasks[1].description);
  }
  // Every page read: no note anywhere, whatever the counts given say of no page.
  const TrackerTasksDocument read =
      build_tracker_tasks_document(scan(), {}, "jira", {task("Only", {})}, "t", {{"parse_failed", 0}}, false);
  // A reason with a count of 0 adds nothing to the total, so the note is absent, not an empty
  // string, and the description ends as it does without any counts.
  EXPECT_EQ(read.unread_pages, 0);
  EXPECT_EQ(read.unread_pages_note, std::nullopt);
  EXPECT_TRUE(read.tasks[0].description.ends_with("\n- C")) << read.tasks[0].description;
}

}  // namespace
}  // namespace veldcrawl::commands::reports
