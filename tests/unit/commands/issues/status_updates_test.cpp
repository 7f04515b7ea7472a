/*
 * Runs single and bulk triage changes against a test database and reads back what they leave in
 * three places: the issue row, the project's triage policy and the project's update stamp. A
 * change is checked first, then written to the issue, and then carried into a policy found by
 * project, issue type, page and target. The tests hold these writes to be one unit, so a refused
 * or failing change must leave the three as they were. They share one open issue on the home page
 * of scan s1, which the fixture adds before each test.
 */
#include "commands/issues/status_updates.hpp"

#include <gtest/gtest.h>

#include "codecs/json_reader.hpp"
#include "commands/issues/issue_status.hpp"
#include "commands/issues/triage_policies.hpp"
#include "issue_workflow_support.hpp"

namespace veldcrawl::commands::issues {
namespace {

using storage::Value;
using storage::testing::expect_ok;
using testing::IssueWorkflowDatabase;
using testing::kStartStamp;

// The message lists the stored spellings only, although falsePositive is accepted as input too.
constexpr std::string_view kStatusMessage = "Issue status must be open, ignored, false_positive, or fixed.";

// The part of a policy row that the tests compare from one step to the next. An empty issue_note
// stands for a policy without a note.
struct PolicyState {
  std::string id;
  std::string issue_status;
  std::optional<std::string> issue_note;
  bool enabled;
  std::string created_at;
  std::string updated_at;
  std::string normalized_url;
};

class StatusUpdateTest : public IssueWorkflowDatabase {
 protected:
  // The tests rely on the defaults of add_issue here: the issue starts as open, belongs to project
  // p1 through s1 and has the type missing_title.
  void SetUp() override {
    IssueWorkflowDatabase::SetUp();
    home_ = page("s1", "/");
    issue_ = add_issue({.scan_id = "s1", .url_id = home_});
  }
  // Reads the rows through read_issue_triage_policy_row, so a row that function refuses fails the
  // test as well. The query therefore selects more columns than PolicyState keeps. Ordering by id
  // after created_at gives policies with equal stamps a fixed order.
  std::vector<PolicyState> policies() {
    std::vector<PolicyState> out;
    for (const auto& row :
         expect_ok(db().fetch_all("SELECT id, project_id, issue_type, normalized_url, issue_status, "
                                  "issue_note, enabled, created_at, "
                                  "updated_at, target FROM issue_triage_policies ORDER BY created_at, id"))) {
      const IssueTriagePolicy p = expect_ok(read_issue_triage_policy_row(row));
      out.push_back(
          {p.id, p.issue_status, p.issue_note, p.enabled, p.created_at, p.updated_at, p.normalized_url});
    }
    return out;
  }
  std::string home_;
  std::string issue_;
};

// The cases run in turn on the same issue, so each status replaces the one before it. Both the
// answered record and the stored row are checked, because the answer alone would not show that the
// write was kept.
TEST_F(StatusUpdateTest, StoresTheParsedStatusAndAnswersTheRecordReadBack) {
  struct Case {
    const char* sent;
    const char* stored;
  };
  // Surrounding white space is trimmed, so " ignored\n" is stored as ignored, and the camel-case
  // falsePositive is stored as false_positive.
  for (const Case& c : {Case{" ignored\n", "ignored"}, Case{"falsePositive", "false_positive"},
                        Case{"fixed", "fixed"}, Case{"open", "open"}}) {
    const IssueRecord record = expect_ok(update_issue_status(db(), {issue_, c.sent}));
    EXPECT_EQ(record.issue_status, c.stored) << c.sent;
    EXPECT_EQ(record.id, issue_);
    EXPECT_EQ(issue_status(issue_), c.stored);
  }
  // The project is marked with an RFC 3339 stamp in +00:00 form.
  const std::string stamp = project_updated_at("p1");
  // Only the project of the changed issue is marked: p1 leaves its start stamp while p2 still has
  // it.
  EXPECT_NE(stamp, kStartStamp);
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  EXPECT_EQ(project_updated_at("p2"), kStartStamp);
}

// Statuses are matched by exact case and spelling, so "Fixed" and "false-positive" are refused. An
// id is taken as sent: with a leading space it names no issue. The bulk update differs here, as it
// trims its ids.
TEST_F(StatusUpdateTest, RefusesBadStatusesAndUnknownIdsWritingNothing) {
  struct Case {
    std::string id;
    std::string status;
    std::string_view message;
  };
  for (const Case& c :
       {Case{issue_, "Fixed", kStatusMessage}, Case{issue_, "false-positive", kStatusMessage},
        Case{issue_, "", kStatusMessage}, Case{"no-such-issue", "ignored", "Issue not found"},
        Case{" " + issue_, "ignored", "Issue not found"}, Case{"", "ignored", "Issue not found"}}) {
    auto answer = update_issue_status(db(), {c.id, c.status});
    ASSERT_FALSE(answer.ok()) << c.status;
    EXPECT_EQ(answer.error(), c.message) << "[" << c.id << "] " << c.status;
  }
  auto note = update_issue_note(db(), {" " + issue_, "A note"});
  ASSERT_FALSE(note.ok());
  EXPECT_EQ(note.error(), "Issue not found");
  // These checks come after the whole run of refusals, so a write by any one of them would show:
  // the status is still open, no policy was inserted and the project was not marked.
  EXPECT_EQ(issue_status(issue_), "open");
  EXPECT_EQ(policy_count(), 0);
  EXPECT_EQ(project_updated_at("p1"), kStartStamp);
}

// The limit counts characters after trimming, not bytes. The Cyrillic letter takes two bytes in
// UTF-8, so 2000 of them fill 4000 bytes and still pass, and the two spaces and the newline around
// them do not count. One letter more is refused.
TEST_F(StatusUpdateTest, NoteIsTrimmedLimitedToTwoThousandCharactersAndBlankClears) {
  std::string cyrillic;
  for (int k = 0; k < 2000; ++k) cyrillic += "ж";
  IssueRecord record = expect_ok(update_issue_note(db(), {issue_, "  " + cyrillic + "\n"}));
  EXPECT_EQ(record.issue_note, cyrillic);
  auto refused = update_issue_note(db(), {issue_, cyrillic + "ж"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Issue note must be 2000 characters or less.");
  // The refused note must not replace the accepted one, so the row is loaded again rather than
  // judged by the error alone.
  EXPECT_EQ(expect_ok(load_issue_row(db(), issue_)).issue_note, cyrillic);
  record = expect_ok(update_issue_note(db(), {issue_, " \n\t "}));
  EXPECT_FALSE(record.issue_note.has_value());
  // Asks SQL itself whether the column is NULL, so that a cleared note can't be confused with an
  // empty string stored in its place.
  const auto stored = expect_ok(
      db().fetch_one("SELECT issue_note IS NULL AS cleared FROM issues WHERE id = ?", {Value(issue_)}));
  EXPECT_EQ(expect_ok(stored.i64("cleared")), 1);
  std::string reply;
  serialize_issue_record(reply, record);
  EXPECT_TRUE(expect_ok(codecs::read_json(reply))["issueNote"].is_null());
}

// Needs no database, as it covers only the decoding of arguments. The input may be an object,
// whose unknown key "other" is passed over, or an array with the fields in order. A note must be
// present and be a string; clearing one is done with blank text, not with null.
TEST(StatusUpdateRecords, DecodeKeyedAndPositionalAndRefuseANullNote) {
  const auto decode_note = [](std::string_view args) {
    return codecs::decode_command_argument<UpdateIssueNoteInput>(expect_ok(codecs::read_json(args)),
                                                                 "update_issue_note", "input");
  };
  EXPECT_EQ(expect_ok(decode_note(R"({"input":{"issueId":"a","issueNote":"n","other":1}})")),
            (UpdateIssueNoteInput{"a", "n"}));
  EXPECT_EQ(expect_ok(decode_note(R"({"input":["a",""]})")), (UpdateIssueNoteInput{"a", ""}));
  for (const char* refused : {R"({"input":{"issueId":"a","issueNote":null}})", R"({"input":{"issueId":"a"}})",
                              R"({"input":["a"]})", R"({})"}) {
    auto decoded = decode_note(refused);
    ASSERT_FALSE(decoded.ok()) << refused;
    // Only the start of the message is fixed, so the wording of the detail after it may differ for
    // each refused input.
    EXPECT_TRUE(decoded.error().starts_with("invalid args `input` for command `update_issue_note`: "))
        << decoded.error();
  }
  // One id that is not a string refuses the whole list; the valid "a" beside it is not taken
  // alone.
  auto bulk = codecs::decode_command_argument<BulkUpdateIssueStatusInput>(
      expect_ok(codecs::read_json(R"({"input":{"issueIds":["a",1],"issueStatus":"open"}})")),
      "bulk_update_issue_status", "input");
  EXPECT_FALSE(bulk.ok());
}

// One issue through a run of changes: the policy keeps its id and creation time throughout and
// follows the status, carrying the note of the last carried decision.
TEST_F(StatusUpdateTest, PolicyFollowsEachStatusAndNoteChange) {
  // One change and the policy expected after it. While enabled is empty the table must hold no
  // policy, and the two policy fields are not looked at.
  struct Step {
    bool is_note;
    const char* value;
    std::optional<bool> enabled;  // none: no policy yet
    const char* policy_status;
    std::optional<std::string> policy_note;
  };
  // Note A on an open issue creates no policy; ignoring the issue creates one that takes A along.
  // Note B reaches the policy because the issue is false_positive at that moment. Opening only
  // switches the policy off, so it keeps false_positive and B. Note C is then stored on the issue
  // alone, and the last step, ignored, switches the same policy on again and brings C into it.
  const Step steps[] = {
      {true, "A", std::nullopt, "", std::nullopt},
      {false, "ignored", true, "ignored", "A"},
      {false, "false_positive", true, "false_positive", "A"},
      {true, "B", true, "false_positive", "B"},
      {false, "open", false, "false_positive", "B"},
      {true, "C", false, "false_positive", "B"},
      {false, "ignored", true, "ignored", "C"},
  };
  std::optional<PolicyState> first;
  std::string last_update;
  for (const Step& step : steps) {
    if (step.is_note) {
      expect_ok(update_issue_note(db(), {issue_, step.value}));
    } else {
      expect_ok(update_issue_status(db(), {issue_, step.value}));
    }
    const std::vector<PolicyState> now = policies();
    if (!step.enabled) {
      EXPECT_TRUE(now.empty()) << step.value;
      continue;
    }
    ASSERT_EQ(now.size(), 1u) << step.value;
    const PolicyState& policy = now.front();
    // The first policy seen is the measure for the later steps. Right after the insert its two
    // stamps must be equal.
    if (!first) {
      first = policy;
      EXPECT_EQ(policy.created_at, policy.updated_at);
    }
    // An unchanged id and creation stamp show that the row was updated in place; deleting and
    // inserting it again would change them.
    EXPECT_EQ(policy.id, first->id) << step.value;
    EXPECT_EQ(policy.created_at, first->created_at) << step.value;
    EXPECT_EQ(policy.enabled, *step.enabled) << step.value;
    EXPECT_EQ(policy.issue_status, step.policy_status) << step.value;
    EXPECT_EQ(policy.issue_note, step.policy_note) << step.value;
    EXPECT_EQ(policy.normalized_url, "https://site.localhost/");
    // Equal stamps are allowed, since two steps can fall within the clock's resolution. Comparing
    // them as text works because stamps of one format sort by time.
    EXPECT_GE(policy.updated_at, last_update) << step.value;
    last_update = policy.updated_at;
  }
}

// An issue without a page, and one whose page belongs to another scan, have no page of their own
// scan to be kept under. Both go under the fixed key "__scan__". Marking an issue fixed when it
// has no policy does not create one.
TEST_F(StatusUpdateTest, ScanLevelAndForeignPageIssuesKeyTheScanAndFixedWritesNothing) {
  const std::string scan_level = add_issue({.scan_id = "s1", .issue_type = "robots_txt_blocked_urls"});
  const std::string other_scan_page = page("s2", "/elsewhere");
  const std::string foreign = add_issue(
      {.scan_id = "s1", .url_id = other_scan_page, .issue_type = "missing_h1", .title = "Missing H1"});
  expect_ok(update_issue_status(db(), {issue_, "fixed"}));
  EXPECT_EQ(policy_count(), 0);
  expect_ok(update_issue_status(db(), {scan_level, "ignored"}));
  expect_ok(update_issue_status(db(), {foreign, "false_positive"}));
  const auto rows = expect_ok(db().fetch_all(
      "SELECT issue_type, normalized_url, project_id FROM issue_triage_policies ORDER BY issue_type"));
  // The two issues share the key "__scan__" but differ in type, so they make two policies, not
  // one.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(expect_ok(row.text("normalized_url")), "__scan__");
    EXPECT_EQ(expect_ok(row.text("project_id")), "p1");
  }
}

// Two issues with one signature compete for a single policy, and the scan's age settles it. With
// repeats dropped, the list ends in the older issue, so simply letting the last listed id win
// would store "older".
TEST_F(StatusUpdateTest, SyncHandlesAnIdOnceSkipsUnknownOnesAndLetsTheNewestScanDecide) {
  expect_ok(sync_issue_triage_policies(db(), {}));
  // The same page's issue in two scans of the project: one signature, the newer scan's note.
  const std::string later_home = page("s2", "/");
  const std::string later =
      add_issue({.scan_id = "s2", .url_id = later_home, .id = std::string("0-first-by-id")});
  set("issues", issue_, "issue_note", Value("older"));
  set("issues", later, "issue_note", Value("newer"));
  const std::vector<std::string> ids{later, issue_, "missing", later};
  // Of the four ids one is unknown and one is a repeat, so the count is 2.
  EXPECT_EQ(expect_ok(bulk_update_issue_status(db(), {ids, "ignored"})), 2u);
  const std::vector<PolicyState> now = policies();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].issue_note, "newer");
}

// Two broken links of one page are two findings: a decision on one is kept in a policy of its own
// target, and a change of the other leaves it alone. An issue written before targets were kept
// names its target in its evidence.
TEST_F(StatusUpdateTest, APolicyKeepsTheDecisionOfOneLinkOfThePage) {
  // Adds a broken link issue on the home page. With written set to false the target column is not
  // filled and the target appears only in the evidence, like the rows of older scans. The target
  // is pasted into the JSON text, so it must hold no character that needs escaping there.
  const auto link_to = [&](const std::string& target, bool written) {
    const std::string evidence = R"({"sourceUrl":"https://site.localhost/","targetUrl":")" + target + "\"}";
    const std::string id = add_issue({.scan_id = "s1",
                                      .url_id = home_,
                                      .issue_type = "broken_internal_link",
                                      .severity = "critical",
                                      .title = "Broken internal link",
                                      .evidence_json = evidence});
    if (written) set("issues", id, "target", Value(target));
    return id;
  };
  const std::string a = link_to("https://site.localhost/a", true);
  const std::string b = link_to("https://site.localhost/b", false);
  expect_ok(update_issue_status(db(), {a, "ignored"}));
  expect_ok(update_issue_status(db(), {b, "false_positive"}));
  // Gives each policy as "target status" together with its enabled flag, ordered by target so that
  // the expected lists can be written out.
  const auto targets = [&] {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& row :
         expect_ok(db().fetch_all("SELECT target, issue_status, enabled FROM issue_triage_policies "
                                  "WHERE issue_type = 'broken_internal_link' ORDER BY target"))) {
      out.emplace_back(expect_ok(row.text("target")) + " " + expect_ok(row.text("issue_status")),
                       expect_ok(row.i64("enabled")));
    }
    return out;
  };
  using Rows = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(targets(),
            (Rows{{"https://site.localhost/a ignored", 1}, {"https://site.localhost/b false_positive", 1}}));
  // Reopening one link switches off its own policy only.
  expect_ok(update_issue_status(db(), {b, "open"}));
  EXPECT_EQ(targets(),
            (Rows{{"https://site.localhost/a ignored", 1}, {"https://site.localhost/b false_positive", 0}}));
  // A type that names no target keeps its policy under "".
  expect_ok(update_issue_status(db(), {issue_, "ignored"}));
  // Read as an optional, so NULL would fail: the column has to hold an empty string.
  EXPECT_EQ(expect_ok(expect_ok(db().fetch_one("SELECT target FROM issue_triage_policies WHERE issue_type = "
                                               "'missing_title'"))
                          .opt_text("target")),
            "");
}

// A decision made on an issue of a scan stored while the crawl kept a page's escapes as written is
// kept under the page and target as the crawl spells them now, so that it reaches the scans since;
// reopening it finds that same policy.
TEST_F(StatusUpdateTest, ADecisionOnAnOlderScansIssueIsKeptInTheCrawlsOneSpelling) {
  // The page and the target carry lower-case escapes, and the target is given in the evidence
  // alone. The policy is expected with upper-case hex digits, %c5%82 becoming %C5%82, while the
  // issue and page rows were added in the old form.
  const std::string old_page = page("s1", "/miasto-%c5%82");
  const std::string link =
      add_issue({.scan_id = "s1",
                 .url_id = old_page,
                 .issue_type = "broken_internal_link",
                 .severity = "critical",
                 .title = "Broken internal link",
                 .evidence_json = R"({"targetUrl":"https://site.localhost/sesja-%e2%80%a4"})"});
  expect_ok(update_issue_status(db(), {link, "ignored"}));
  const auto kept = [&] {
    const auto row = expect_ok(
        db().fetch_one("SELECT normalized_url, target, enabled FROM issue_triage_policies WHERE issue_type = "
                       "'broken_internal_link'"));
    return expect_ok(row.text("normalized_url")) + " " + expect_ok(row.text("target")) + " " +
           std::to_string(expect_ok(row.i64("enabled")));
  };
  EXPECT_EQ(kept(), "https://site.localhost/miasto-%C5%82 https://site.localhost/sesja-%E2%80%A4 1");
  // The issue still has the old spelling, so opening it must go through the same conversion to
  // find the policy. The flag turning from 1 to 0 under the same two addresses shows that it did.
  expect_ok(update_issue_status(db(), {link, "open"}));
  EXPECT_EQ(kept(), "https://site.localhost/miasto-%C5%82 https://site.localhost/sesja-%E2%80%A4 0");
}

class TransactionMendTest : public StatusUpdateTest {
 protected:
  // Refuses every policy insert after the first.
  void refuse_second_policy_insert() {
    // The condition counts the rows before the insert, so the first one passes and the second
    // raises the error. In SQLite, ABORT takes back only the failing statement and leaves the
    // transaction open; earlier writes disappear only if the code under test rolls back.
    expect_ok(
        db().execute("CREATE TRIGGER refuse_second_policy BEFORE INSERT ON issue_triage_policies "
                     "WHEN (SELECT COUNT(*) FROM issue_triage_policies) >= 1 BEGIN SELECT RAISE(ABORT, "
                     "'policy refused'); END"));
  }
};

// The three issues lie on three pages and so need three policies. The first insert succeeds and
// the second is refused, which leaves status changes and one policy to be undone.
TEST_F(TransactionMendTest, AFailingSyncUndoesTheWholeChange) {
  const std::string b = add_issue({.scan_id = "s1", .url_id = page("s1", "/b")});
  const std::string c = add_issue({.scan_id = "s1", .url_id = page("s1", "/c")});
  refuse_second_policy_insert();
  auto bulk = bulk_update_issue_status(db(), {{issue_, b, c}, "ignored"});
  ASSERT_FALSE(bulk.ok());
  EXPECT_NE(bulk.error().find("policy refused"), std::string::npos) << bulk.error();
  for (const std::string& id : {issue_, b, c}) EXPECT_EQ(issue_status(id), "open");
  // Zero, not one: the policy inserted before the failure has to go with the rest.
  EXPECT_EQ(policy_count(), 0);
  EXPECT_EQ(project_updated_at("p1"), kStartStamp);

  // One status change whose policy insert is refused: a policy exists, so the next insert fails.
  expect_ok(db().execute(
      "INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, enabled, "
      "created_at, updated_at) VALUES ('kept', 'p2', 't', 'u', 'ignored', 1, 'x', 'x')"));
  // The row inserted above belongs to p2, so it can't serve as the policy of b. The change needs
  // an insert, and the trigger refuses it because one row exists.
  auto single = update_issue_status(db(), {b, "false_positive"});
  ASSERT_FALSE(single.ok());
  EXPECT_NE(single.error().find("policy refused"), std::string::npos) << single.error();
  EXPECT_EQ(issue_status(b), "open");
  // The one policy left is the row inserted by hand.
  EXPECT_EQ(policy_count(), 1);
  EXPECT_EQ(project_updated_at("p1"), kStartStamp);
}

// The status is checked before the list: 1001 ids with the status "Fixed" get the status message,
// and an empty list does not excuse a bad status.
TEST_F(StatusUpdateTest, BulkValidatesTheStatusFirstThenTheList) {
  struct Case {
    std::vector<std::string> ids;
    std::string status;
    std::string_view message;
  };
  // All 1001 entries are the same id and are still refused, so the limit applies before repeats
  // are dropped.
  std::vector<std::string> too_many(1001, issue_);
  for (const Case& c : {Case{{}, "bad", kStatusMessage}, Case{too_many, "Fixed", kStatusMessage},
                        Case{too_many, "ignored", "Bulk issue status update is limited to 1000 issues."}}) {
    auto answer = bulk_update_issue_status(db(), {c.ids, c.status});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.message);
  }
  EXPECT_EQ(issue_status(issue_), "open");
  EXPECT_EQ(policy_count(), 0);
  // A list that is empty, or blank after trimming, succeeds with 0 and does not mark the project.
  EXPECT_EQ(expect_ok(bulk_update_issue_status(db(), {{}, "ignored"})), 0u);
  EXPECT_EQ(expect_ok(bulk_update_issue_status(db(), {{" ", "\n"}, "ignored"})), 0u);
  EXPECT_EQ(project_updated_at("p1"), kStartStamp);
  // 1001 ids of which one is blank pass; repeats count once.
  std::vector<std::string> with_blank(1000, " " + issue_ + "\t");
  with_blank.push_back("  ");
  EXPECT_EQ(expect_ok(bulk_update_issue_status(db(), {with_blank, "falsePositive"})), 1u);
  EXPECT_EQ(issue_status(issue_), "false_positive");
  EXPECT_EQ(policy_count(), 1);
  // Trims the ids and drops blank ones, but keeps the order and the repeats; "a" stays in twice.
  // Repeats are dropped at a later point, as the count of 1 above shows.
  EXPECT_EQ(bulk_working_ids({" a ", "", "b", "a"}), (std::vector<std::string>{"a", "b", "a"}));
}

// The answer counts the distinct ids that name a stored issue, whether or not the status changes.
// Projects are marked by the issues found, so ids that match nothing mark none.
TEST_F(StatusUpdateTest, BulkMarksEveryProjectItTouchesAndCountsKnownRows) {
  const std::string other_project = add_issue({.scan_id = "q1"});
  EXPECT_EQ(expect_ok(bulk_update_issue_status(db(), {{issue_, issue_}, "ignored"})), 1u);
  EXPECT_NE(project_updated_at("p1"), kStartStamp);
  EXPECT_EQ(project_updated_at("p2"), kStartStamp);
  EXPECT_EQ(expect_ok(bulk_update_issue_status(db(), {{"nothing", "none"}, "ignored"})), 0u);
  EXPECT_EQ(project_updated_at("p2"), kStartStamp);
  // Already ignored still counts.
  EXPECT_EQ(expect_ok(bulk_update_issue_status(db(), {{issue_, other_project, "nothing"}, "ignored"})), 2u);
  EXPECT_NE(project_updated_at("p2"), kStartStamp);
  EXPECT_EQ(issue_status(other_project), "ignored");
}

}  // namespace
}  // namespace veldcrawl::commands::issues
