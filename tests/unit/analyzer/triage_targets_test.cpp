// A finding's target (the link, resource, canonical, hreflang or redirect it names) in the triage
// of the scan analysis: a decision carried to the next scan, a policy, and a stored row of the scan
// itself reach only the finding of the same type, page and target.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/analysis.hpp"
#include "analyzer/catalogue.hpp"
#include "analyzer/triage_policies.hpp"
#include "analyzer_test_support.hpp"
#include "base/uuid.hpp"

namespace veldcrawl::analyzer {
namespace {

using Decision = std::pair<std::string, std::optional<std::string>>;

TEST(IssueTarget, IsTheTargetMembersOfTheEvidenceOfTheTypesThatNameOne) {
  struct Case {
    const char* type;
    const char* evidence;
    std::string target;
  };
  const Case cases[] = {
      {"broken_internal_link",
       R"({"sourceUrl":"https://a/","targetStatus":"status: 404","targetUrl":"https://a/x"})", "https://a/x"},
      {"link_non_descriptive_anchor", R"({"anchorText":"here","targetUrl":"https://a/y"})", "https://a/y"},
      {"broken_image_resource", R"({"resourceUrl":"https://a/i.png","sourceUrl":"https://a/"})",
       "https://a/i.png"},
      {"image_missing_alt", R"({"resourceUrl":"https://a/j.png"})", "https://a/j.png"},
      {"mixed_content_resource", R"({"resourceUrl":"http://cdn/lib.js"})", "http://cdn/lib.js"},
      {"canonical_target_non_200", R"({"canonical":"https://a/c","url":"https://a/"})", "https://a/c"},
      {"redirect_chain", R"({"finalUrl":"https://a/end","url":"https://a/start"})", "https://a/end"},
      // An hreflang annotation is its code and its URL.
      {"hreflang_target_non_200", R"({"hreflang":"de","targetUrl":"https://a/de"})", "de\nhttps://a/de"},
      {"invalid_hreflang_code", R"({"hreflang":"xx-yy-zz"})", "xx-yy-zz\n"},
      // A type about its page alone names nothing, whatever its evidence holds.
      {"missing_title", R"({"field":"title","url":"https://a/"})", ""},
      {"page_without_internal_outlinks", R"({"targetUrl":"none"})", ""},
      // Evidence that is no object gives the members as absent.
      {"broken_internal_link", "not json", ""},
      {"broken_internal_link", R"(["https://a/x"])", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(issue_target(c.type, c.evidence), c.target) << c.type << " " << c.evidence;
  }
}

TEST(IssueTarget, EveryTypeThatNamesATargetIsInTheCatalogue) {
  int named = 0;
  for (const IssueType& type : issue_catalogue()) {
    if (!target_evidence_members(type.key).empty()) ++named;
  }
  // Every link-level finding, every resource and image, canonical target, hreflang annotation and
  // redirect: 6 + 9 + 3 + 5 + 4.
  EXPECT_EQ(named, 27);
  for (const std::string_view key : crawl_wide_issue_types()) EXPECT_NE(find_issue_type(key), nullptr) << key;
}

TEST(IssueTarget, IsPartOfTheTriageKeyOfAFindingThatNamesOne) {
  const std::unordered_map<std::string, std::string> urls{{"u1", "https://a/"}};
  IssueFinding link;
  link.issue_type = "broken_internal_link";
  link.url_id = "u1";
  link.evidence_json = R"({"targetUrl":"https://a/x"})";
  EXPECT_EQ(issue_triage_key(link, urls), "broken_internal_link::https://a/\nhttps://a/x");
  IssueFinding title;
  title.issue_type = "missing_title";
  title.url_id = "u1";
  title.evidence_json = R"({"field":"title"})";
  EXPECT_EQ(issue_triage_key(title, urls), "missing_title::https://a/");
}

// A home page whose links go to 404 pages, in scans s0 (earlier) and s1.
class TriageTargets : public testing::AnalyzerDatabase {
 public:
  static constexpr const char* kHome = "https://site/";

  // Scan `scan` holds the home page linking to each of `targets`, each a 404 page.
  void write_scan(const std::string& scan, const std::vector<std::string>& targets) {
    write_scan_of(scan, kHome, targets);
  }
  void write_scan_of(const std::string& scan, const std::string& page,
                     const std::vector<std::string>& targets) {
    storage::UrlRecord home = testing::html_page(page);
    home.scan_id = scan;
    const std::string home_id = add_page(home);
    std::vector<storage::LinkRow> links;
    for (const std::string& target : targets) {
      storage::UrlRecord gone = testing::html_page(target);
      gone.scan_id = scan;
      gone.status_code = 404;
      add_page(gone);
      storage::LinkRow link;
      link.target_url = target;
      link.normalized_target_url = target;
      link.link_type = "internal";
      link.anchor_text = "A page";
      links.push_back(link);
    }
    add_links(home_id, links, scan);
  }
  void add_earlier_scan() {
    storage::testing::insert_scan(db(), "s0", "p1", "completed", std::nullopt, "2025-01-01T00:00:00+00:00");
  }
  // The id of the scan's broken link to `target`.
  std::string broken_link(const std::string& scan, const std::string& target) {
    for (const storage::Row& row : expect_ok(db().fetch_all(
             "SELECT id, evidence_json FROM issues WHERE scan_id = ? AND issue_type = 'broken_internal_link'",
             {Value(scan)}))) {
      if (issue_target("broken_internal_link", expect_ok(row.text("evidence_json"))) == target) {
        return expect_ok(row.text("id"));
      }
    }
    ADD_FAILURE() << "no broken link to " << target << " in " << scan;
    return {};
  }
  Decision decision_of(const std::string& scan, const std::string& target) {
    const storage::Row row = expect_ok(db().fetch_one(
        "SELECT issue_status, issue_note FROM issues WHERE id = ?", {Value(broken_link(scan, target))}));
    return {expect_ok(row.text("issue_status")), expect_ok(row.opt_text("issue_note"))};
  }
  void decide(const std::string& id, const std::string& status, std::optional<std::string> note) {
    expect_ok(db().execute("UPDATE issues SET issue_status = ?, issue_note = ? WHERE id = ?",
                           {Value(status), Value(note), Value(id)}));
  }
  // A policy as the user's decision stores it, naming `target`, or none (stored before targets were
  // kept).
  void add_policy(const std::string& status, std::optional<std::string> note,
                  std::optional<std::string> target, const std::string& id = base::new_uuid_v4(),
                  const std::string& page = kHome) {
    expect_ok(
        db().execute("INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, "
                     "issue_status, issue_note, "
                     "enabled, created_at, updated_at, target) VALUES (?, 'p1', 'broken_internal_link', ?, "
                     "?, ?, 1, ?, ?, ?)",
                     {Value(id), Value(page), Value(status), Value(note), Value("2027-01-01T00:00:00+00:00"),
                      Value("2027-01-01T00:00:00+00:00"), Value(target)}));
  }
  std::optional<std::string> policy_target(const std::string& id) {
    return expect_ok(
        expect_ok(db().fetch_one("SELECT target FROM issue_triage_policies WHERE id = ?", {Value(id)}))
            .opt_text("target"));
  }
};

// The home page's link to /blad-serwera was fixed with a note in the earlier scan; the next scan
// finds it broken again beside a link broken only now. Only the first carries the decision, however
// it was stored.
TEST_F(TriageTargets, ADecisionCarriedToTheNextScanReachesOnlyTheLinkItWasMadeOn) {
  const std::string old_link = "https://site/blad-serwera";
  const std::string new_link = "https://site/aktualnosci/sesja-rady-miasta-9";
  struct Case {
    const char* name;
    void (*arrange)(TriageTargets&, const std::string& decided_issue);
    Decision expected;
  };
  const Case cases[] = {
      {"an earlier scan's fixed",
       [](TriageTargets& t, const std::string& issue) { t.decide(issue, "fixed", "repaired"); },
       {"fixed", "repaired"}},
      {"a policy naming the link",
       [](TriageTargets& t, const std::string&) {
         t.add_policy("ignored", "known", "https://site/blad-serwera");
       },
       {"ignored", "known"}},
      {"a policy stored before targets were kept, made on that link",
       [](TriageTargets& t, const std::string& issue) {
         t.decide(issue, "false_positive", "not ours");
         t.add_policy("false_positive", "not ours", std::nullopt, "legacy");
       },
       {"false_positive", "not ours"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_ok(
        db().execute_script("DELETE FROM issue_triage_policies; DELETE FROM issues; DELETE FROM urls; DELETE "
                            "FROM scans WHERE id = 's0'"));
    add_earlier_scan();
    write_scan("s0", {old_link});
    expect_ok(analyze_scan(db(), "s0"));
    c.arrange(*this, broken_link("s0", old_link));
    write_scan("s1", {old_link, new_link});
    expect_ok(analyze_scan(db(), "s1"));
    EXPECT_EQ(decision_of("s1", old_link), c.expected);
    EXPECT_EQ(decision_of("s1", new_link), (Decision{"open", std::nullopt}));
  }
  // The policy stored before now names the link it was made on.
  EXPECT_EQ(policy_target("legacy"), old_link);
}

// A policy stored before targets were kept whose issue is found nowhere any more (its scans
// deleted) names no link: it reaches none of the page's links, and stays for the user to see.
TEST_F(TriageTargets, AnOldPolicyWhoseFindingIsGoneReachesNoLink) {
  add_policy("ignored", "gone", std::nullopt, "orphan");
  write_scan("s1", {"https://site/a", "https://site/b"});
  expect_ok(analyze_scan(db(), "s1"));
  EXPECT_EQ(decision_of("s1", "https://site/a"), (Decision{"open", std::nullopt}));
  EXPECT_EQ(decision_of("s1", "https://site/b"), (Decision{"open", std::nullopt}));
  EXPECT_EQ(policy_target("orphan"), std::nullopt);
}

// An old policy that covered several links of the page at once (each set to the same decision in
// the scan it was made on) keeps covering those, each through a policy of its own, and no other.
TEST_F(TriageTargets, AnOldPolicyOfSeveralLinksDecidedTogetherKeepsEachOfThem) {
  add_earlier_scan();
  write_scan("s0", {"https://site/a", "https://site/b", "https://site/c"});
  expect_ok(analyze_scan(db(), "s0"));
  decide(broken_link("s0", "https://site/a"), "ignored", "batch");
  decide(broken_link("s0", "https://site/b"), "ignored", "batch");
  add_policy("ignored", "batch", std::nullopt, "legacy");
  expect_ok(resolve_untargeted_triage_policies(db(), "p1"));
  const auto targets = expect_ok(db().fetch_all(
      "SELECT target FROM issue_triage_policies WHERE issue_status = 'ignored' ORDER BY target"));
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(expect_ok(targets[0].opt_text("target")), "https://site/a");
  EXPECT_EQ(expect_ok(targets[1].opt_text("target")), "https://site/b");
  write_scan("s1", {"https://site/a", "https://site/b", "https://site/c"});
  expect_ok(analyze_scan(db(), "s1"));
  EXPECT_EQ(decision_of("s1", "https://site/a"), (Decision{"ignored", "batch"}));
  EXPECT_EQ(decision_of("s1", "https://site/b"), (Decision{"ignored", "batch"}));
  EXPECT_EQ(decision_of("s1", "https://site/c"), (Decision{"open", std::nullopt}));
}

// A policy stored before targets were kept, made on a scan that wrote a page's escapes in lower
// case, whose page the stored key now spells in upper case as the crawl does: it is read as the
// decision on the link it was made on, in the spelling of the scans stored since, and reaches that
// link there and no other.
TEST_F(TriageTargets, AnOldPolicyMadeOnAPageStoredWithLowerCaseEscapesReachesItsLinkInTheNewSpelling) {
  add_earlier_scan();
  write_scan_of("s0", "https://site/miasto-%c5%82", {"https://site/blad-%c5%82", "https://site/x"});
  expect_ok(analyze_scan(db(), "s0"));
  decide(broken_link("s0", "https://site/blad-%c5%82"), "ignored", "known");
  add_policy("ignored", "known", std::nullopt, "legacy", "https://site/miasto-%C5%82");
  write_scan_of("s1", "https://site/miasto-%C5%82", {"https://site/blad-%C5%82", "https://site/x"});
  expect_ok(analyze_scan(db(), "s1"));
  EXPECT_EQ(policy_target("legacy"), "https://site/blad-%C5%82");
  EXPECT_EQ(decision_of("s1", "https://site/blad-%C5%82"), (Decision{"ignored", "known"}));
  EXPECT_EQ(decision_of("s1", "https://site/x"), (Decision{"open", std::nullopt}));
  // Another page whose address differs in more than its escapes' case shares nothing with it.
  add_policy("ignored", "known", std::nullopt, "other-page", "https://site/MIASTO-%C5%82");
  expect_ok(resolve_untargeted_triage_policies(db(), "p1"));
  EXPECT_EQ(policy_target("other-page"), std::nullopt);
}

// Within one scan, analysed again (a live checkpoint, a recrawl merge), each stored row stays with
// the finding of its own link, whatever order the findings come in now and whichever links are new.
TEST_F(TriageTargets, AScansOwnRowsStayWithTheirOwnLinksWhenItIsAnalysedAgain) {
  write_scan("s1", {"https://site/a", "https://site/b"});
  expect_ok(analyze_scan(db(), "s1"));
  const std::string kept_b = broken_link("s1", "https://site/b");
  decide(kept_b, "ignored", "later");
  // The link to /a goes, one to /c comes before /b.
  expect_ok(
      db().execute_script("DELETE FROM links; DELETE FROM urls WHERE normalized_url = 'https://site/a'"));
  write_scan("s1", {"https://site/c", "https://site/b"});
  expect_ok(analyze_scan(db(), "s1"));
  EXPECT_EQ(broken_link("s1", "https://site/b"), kept_b);
  EXPECT_EQ(decision_of("s1", "https://site/b"), (Decision{"ignored", "later"}));
  EXPECT_EQ(decision_of("s1", "https://site/c"), (Decision{"open", std::nullopt}));
  // The stored rows name their targets.
  EXPECT_EQ(expect_ok(expect_ok(db().fetch_one("SELECT target FROM issues WHERE id = ?", {Value(kept_b)}))
                          .opt_text("target")),
            "https://site/b");
}

// An analysis stores what it judged: when, and the last page row it could read.
TEST_F(TriageTargets, AnAnalysisStoresWhatItJudged) {
  const storage::Row before =
      expect_ok(db().fetch_one("SELECT analysed_at, analysed_page_rowid FROM scans WHERE id = 's1'"));
  EXPECT_EQ(expect_ok(before.opt_text("analysed_at")), std::nullopt);
  write_scan("s1", {"https://site/a"});
  expect_ok(analyze_scan(db(), "s1"));
  const storage::Row after =
      expect_ok(db().fetch_one("SELECT analysed_at, analysed_page_rowid FROM scans WHERE id = 's1'"));
  EXPECT_TRUE(expect_ok(after.opt_text("analysed_at")).has_value());
  const std::int64_t last =
      expect_ok(expect_ok(db().fetch_one("SELECT MAX(rowid) AS n FROM urls WHERE scan_id = 's1'")).i64("n"));
  EXPECT_EQ(expect_ok(after.opt_i64("analysed_page_rowid")), last);
  // A page stored afterwards lies past it.
  storage::UrlRecord late = testing::html_page("https://site/late");
  add_page(late);
  EXPECT_GT(expect_ok(expect_ok(db().fetch_one(
                                    "SELECT rowid AS n FROM urls WHERE normalized_url = 'https://site/late'"))
                          .i64("n")),
            last);
}

}  // namespace
}  // namespace veldcrawl::analyzer
