// Every issue type of the catalogue raised from a real crawl of the fixture site, topped up with
// page rows for what the crawl cannot show, and a clean HTTPS site that raises nothing at all.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../crawler/engine/engine_test_support.hpp"
#include "analyzer/catalogue.hpp"
#include "analyzer/rule_pass.hpp"
#include "analyzer_test_support.hpp"
#include "codecs/json_reader.hpp"
#include "crawler/run.hpp"
#include "raw_server.hpp"
#include "site_server.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::analyzer {
namespace {

using fixtures::Page;
using namespace std::chrono_literals;

std::string fixture_page(const std::string& name) {
  std::ifstream in(std::string(VELDCRAWL_FIXTURES) + "/site_server/audit_site/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> types_in(const Findings& findings) {
  std::set<std::string> types;
  for (const IssueFinding& finding : findings) types.emplace(finding.issue_type);
  return types;
}

// The types a crawl of the fixture site raises while the crawl stores page rows only (no links,
// images, hreflang annotations, resources, redirect hops or sitemap entries yet).
const std::set<std::string> kShownByTheCrawl = {
    // accessibility, crawl diagnostics, meta
    "form_control_missing_label", "empty_button", "empty_link", "robots_txt_blocked_urls", "missing_title",
    "missing_meta_description", "missing_h1", "duplicate_title", "duplicate_meta_description", "duplicate_h1",
    "title_too_short", "title_too_long", "meta_description_too_short", "meta_description_too_long",
    "multiple_h1",
    // links, content
    "page_without_internal_outlinks", "empty_body_content", "duplicate_content", "low_word_count",
    "low_text_to_code_ratio", "title_matches_h1", "missing_h2",
    // indexability, canonicals
    "noindex_page", "nofollow_page", "redirected_indexability_status", "canonicalized_indexability_status",
    "canonical_missing", "canonical_mismatch", "canonical_target_redirect", "canonical_target_non_200",
    // redirects, mobile, security, sitemaps, social
    "redirect_loop", "redirect_chain", "redirect_final_url_error", "missing_viewport_tag",
    "invalid_viewport_tag", "http_page", "indexable_url_missing_from_sitemap", "missing_og_title",
    "missing_og_description", "missing_og_image", "missing_twitter_card", "missing_twitter_image",
    // status, structured data
    "http_4xx_page", "http_5xx_page", "network_error", "timeout_error", "http_3xx_page", "invalid_jsonld",
    "empty_jsonld_block"};

class AuditCrawl : public crawler::testing::EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    ASSERT_TRUE(server_.start());
    app_.connect_timeout = 2s;
    app_.analyze_scan = crawl_analysis_step;
    app_.request_timeout = 2s;
  }
  void TearDown() override {
    server_.stop();
    cut_short_.stop();
    EngineDatabaseTest::TearDown();
  }

  void serve(const std::string& target, Page page) {
    server_.route("site.localhost", target, std::move(page));
    if (target != "/robots.txt") list_.push_back(server_.url("site.localhost", target));
  }
  void serve_file(const std::string& target, const std::string& file, int status = 200) {
    Page page = Page::html(fixture_page(file));
    page.status = status;
    serve(target, std::move(page));
  }

  // Crawls every served target as the URL list of a new scan and gives the scan id.
  std::string crawl_fixture_site() {
    serve_file("/", "home.html");
    serve_file("/meta/missing", "meta-missing.html");
    serve_file("/meta/short", "meta-short.html");
    serve_file("/meta/long", "meta-long.html");
    serve_file("/dup/one", "dup-one.html");
    serve_file("/dup/two", "dup-two.html");
    serve_file("/content/thin", "content-thin.html");
    serve_file("/content/empty", "content-empty.html");
    serve_file("/content/code", "content-code.html");
    serve_file("/a11y", "a11y.html");
    serve_file("/robots/noindex", "robots-noindex.html");
    serve_file("/canonical/other", "canonical-other.html");
    serve_file("/canonical/redirect", "canonical-redirect.html");
    serve_file("/canonical/404", "canonical-404.html");
    serve_file("/viewport/invalid", "viewport-invalid.html");
    serve_file("/jsonld/broken", "jsonld-broken.html");
    serve_file("/jsonld/empty", "jsonld-empty.html");
    serve_file("/status/404", "not-found.html", 404);
    serve_file("/status/500", "not-found.html", 500);
    serve_file("/status/301-no-location", "not-found.html", 301);
    Page hanging = Page::html("<html></html>");
    hanging.never_answers = true;
    serve("/status/timeout", hanging);
    // A response cut short: the fetch ends with a transfer error.
    EXPECT_TRUE(cut_short_.start());
    list_.push_back(cut_short_.url("site.localhost", "/status/cut-short"));
    serve("/redirect/chain-1", Page::redirect(301, "/redirect/chain-2"));
    server_.route("site.localhost", "/redirect/chain-2", Page::redirect(302, "/"));
    serve("/redirect/to-404", Page::redirect(301, "/status/404"));
    serve("/redirect/loop", Page::redirect(301, "/redirect/loop"));
    // More redirects than a fetch follows, without a loop: the fetch fails (a network error).
    serve("/redirect/long-0", Page::redirect(301, "/redirect/long-1"));
    for (int i = 1; i <= 11; ++i) {
      server_.route("site.localhost", "/redirect/long-" + std::to_string(i),
                    Page::redirect(301, "/redirect/long-" + std::to_string(i + 1)));
    }
    serve("/private/page", Page::html(fixture_page("home.html")));
    serve("/robots.txt", Page::text("User-agent: *\nDisallow: /private/\n", "text/plain"));

    codecs::CrawlSettingsInput settings = crawler::testing::crawl_settings();
    settings.respect_robots_txt = true;
    settings.crawl_url_list = list_;
    const crawler::CrawlRunContext context =
        make_scan(make_project(server_.url("site.localhost", "/"), settings));
    expect_ok(crawler::run_crawl_inner(app_, pool(), context));
    return context.scan_id;
  }

  // The issue types the crawl's final analysis stored for the scan.
  std::set<std::string> stored_issue_types(const std::string& scan_id) {
    std::set<std::string> types;
    for (const storage::Row& row :
         expect_ok(pool().fetch_all("SELECT DISTINCT issue_type FROM issues WHERE scan_id = ?", {scan_id}))) {
      types.insert(expect_ok(row.text("issue_type")));
    }
    return types;
  }

  std::string origin() const { return server_.origin("site.localhost"); }
  std::string id_of(const std::string& scan_id, const std::string& url) {
    return expect_ok(
        expect_ok(
            pool().fetch_one("SELECT id FROM urls WHERE scan_id = ? AND normalized_url = ?", {scan_id, url}))
            .text("id"));
  }

  fixtures::SiteServer server_;
  fixtures::RawServer cut_short_{
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4000\r\n\r\n<html><head><title>Cut"};
  crawler::CrawlApp app_;
  std::vector<std::string> list_;
};

// Page rows for the types the crawl above cannot show: HTTPS pages with their headers and mixed
// content, sitemap entries, and the child rows (links, images, hreflang, resources, redirect hops).
void add_stored_rows(storage::Executor& db, const std::string& scan_id, const std::string& origin) {
  const auto page = [&](const std::string& url) {
    storage::UrlRecord record = testing::html_page(url);
    record.scan_id = scan_id;
    return record;
  };
  const auto add = [&](const storage::UrlRecord& record) {
    return expect_ok(storage::upsert_url_record(db, record));
  };

  // An HTTPS page without headers, one whose HTML cache lasts two days, with a plain-HTTP script.
  const std::string bare = add(page("https://secure.localhost/bare"));
  storage::UrlRecord cached = page("https://secure.localhost/cached");
  cached.cache_control = "public, max-age=172800";
  const std::string cached_id = add(cached);
  storage::ResourceRow script{"http://cdn.localhost/lib.js", "http://cdn.localhost/lib.js", "js", 4};
  storage::ResourceRow missing_js{"/assets/missing.js", origin + "/assets/missing.js", "js", 5};
  storage::ResourceRow missing_css{"/assets/site.css", origin + "/assets/site.css", "css", 6};
  storage::ResourceRow missing_image{"/img/gone.png", origin + "/img/gone.png", "image", 7};
  storage::ResourceRow font{"/fonts/a.woff2", origin + "/fonts/a.woff2", "font", 8};
  storage::ResourceRow big_image{"/img/big.jpg", origin + "/img/big.jpg", "image", 9};
  storage::ResourceRow big_js{"/assets/big.js", origin + "/assets/big.js", "js", 10};
  expect_ok(
      storage::replace_resources(db, {scan_id, cached_id},
                                 std::vector<storage::ResourceRow>{script, missing_js, missing_css,
                                                                   missing_image, font, big_image, big_js}));
  // The probe results, as the resource audit copies them into the references.
  for (const auto& [url, status, length] :
       std::vector<std::tuple<std::string, int, std::int64_t>>{{"http://cdn.localhost/lib.js", 200, 1000},
                                                               {origin + "/assets/missing.js", 404, 10},
                                                               {origin + "/assets/site.css", 404, 10},
                                                               {origin + "/img/gone.png", 404, 10},
                                                               {origin + "/fonts/a.woff2", 500, 10},
                                                               {origin + "/img/big.jpg", 200, 2500000},
                                                               {origin + "/assets/big.js", 200, 400000}}) {
    expect_ok(db.execute(
        "UPDATE resources SET status_code = ?, content_length = ? WHERE normalized_resource_url = ?",
        {Value(status), Value(length), Value(url)}));
  }
  expect_ok(storage::update_page_resource_totals(db, {scan_id, cached_id}));
  (void)bare;

  // Sitemap entries: non-canonical, redirected, failing.
  storage::UrlRecord listed = page(origin + "/sitemap/listed-404");
  listed.found_in_sitemap = true;
  listed.status_code = 404;
  add(listed);
  storage::UrlRecord listed_copy = page(origin + "/sitemap/listed-copy");
  listed_copy.found_in_sitemap = true;
  listed_copy.canonical = origin + "/";
  listed_copy.canonical_is_different = true;
  add(listed_copy);
  storage::UrlRecord listed_moved = page(origin + "/sitemap/listed-moved");
  listed_moved.found_in_sitemap = true;
  listed_moved.redirect_chain_length = 1;
  listed_moved.redirect_final_url = origin + "/";
  const std::string moved_id = add(listed_moved);
  expect_ok(storage::replace_redirect_chain(
      db, {scan_id, moved_id}, std::vector<storage::RedirectHopRow>{{.hop_url = "a", .status_code = 307}}));

  // The home page's links, images and hreflang annotations as its HTML holds them.
  const std::string home = origin + "/";
  const std::string home_id = expect_ok(
      expect_ok(db.fetch_one("SELECT id FROM urls WHERE scan_id = ? AND normalized_url = ?", {scan_id, home}))
          .text("id"));
  const auto internal = [&](const std::string& target, std::optional<std::string> anchor,
                            bool nofollow = false) {
    storage::LinkRow link;
    link.target_url = target;
    link.normalized_target_url = origin + target;
    link.link_type = "internal";
    link.anchor_text = std::move(anchor);
    link.nofollow = nofollow;
    return link;
  };
  storage::LinkRow files;
  files.target_url = "ftp://files.site.localhost/catalogue.pdf";
  files.link_type = "non_http";
  files.anchor_text = "Catalogue";
  expect_ok(storage::replace_links(
      db, {scan_id, home_id},
      std::vector<storage::LinkRow>{internal("/meta/long", "Long page"),
                                    internal("/status/404", "Old offers"),
                                    internal("/status/301-no-location", "Moved offers"), files,
                                    internal("/content/thin", "Thin page", true),
                                    internal("/dup/one", "click here"), internal("/dup/two", std::nullopt)}));
  expect_ok(storage::replace_images(db, {scan_id, home_id},
                                    std::vector<storage::ImageRow>{{"/img/logo.png", "", true},
                                                                   {"/img/photo.jpg", std::nullopt, false},
                                                                   {"/img/spacer.gif", "", true}}));
  // en_US to itself (invalid, and not the html lang en), de to a page that declares nothing back,
  // one to the 404 page and one to the canonicalized page.
  expect_ok(storage::replace_hreflang_links(
      db, {scan_id, home_id},
      std::vector<storage::HreflangRow>{{"en_US", "/", home},
                                        {"de", "/meta/long", origin + "/meta/long"},
                                        {"fr", "/status/404", origin + "/status/404"},
                                        {"it", "/canonical/other", origin + "/canonical/other"}}));
  expect_ok(storage::recompute_scan_link_counts(db, scan_id));
}

TEST_F(AuditCrawl, EveryCatalogueTypeIsRaised) {
  const std::string scan_id = crawl_fixture_site();
  const std::set<std::string> crawled = stored_issue_types(scan_id);
  for (const std::string& type : kShownByTheCrawl) EXPECT_TRUE(crawled.contains(type)) << "crawl: " << type;

  add_stored_rows(pool(), scan_id, origin());
  const std::set<std::string> raised = types_in(expect_ok(run_issue_rules(pool(), scan_id)));
  std::set<std::string> catalogue;
  for (const IssueType& type : issue_catalogue()) catalogue.emplace(type.key);
  for (const std::string& type : catalogue) EXPECT_TRUE(raised.contains(type)) << "never raised: " << type;
  EXPECT_EQ(raised.size(), catalogue.size());
}

// The scan analysis runs the pass packed: every finding of every type comes back from the store
// as the modules raised it, in the same order.
TEST_F(AuditCrawl, ThePackedPassHoldsEveryFindingAsRaised) {
  const std::string scan_id = crawl_fixture_site();
  add_stored_rows(pool(), scan_id, origin());
  const Findings raised = expect_ok(run_issue_rules(pool(), scan_id));
  const FindingStore packed = expect_ok(run_issue_rules_packed(pool(), scan_id));
  ASSERT_EQ(packed.size(), raised.size());
  std::string texts;
  for (std::size_t i = 0; i < raised.size(); ++i) testing::expect_packed_as(packed.read(i, texts), raised[i], i);
}

// Every finding of a type that names a target carries each of its target members in its evidence,
// as its module writes it, and the packed pass keeps the target beside it.
TEST_F(AuditCrawl, EveryFindingThatNamesATargetCarriesItsTargetMembers) {
  const std::string scan_id = crawl_fixture_site();
  add_stored_rows(pool(), scan_id, origin());
  const Findings raised = expect_ok(run_issue_rules(pool(), scan_id));
  const FindingStore packed = expect_ok(run_issue_rules_packed(pool(), scan_id));
  ASSERT_EQ(packed.size(), raised.size());
  std::set<std::string> named;
  std::string texts;
  for (std::size_t i = 0; i < raised.size(); ++i) {
    const IssueFinding& finding = raised[i];
    const auto members = target_evidence_members(finding.issue_type);
    EXPECT_EQ(packed.read(i, texts).target, issue_target(finding.issue_type, finding.evidence_json)) << i;
    if (members.empty()) continue;
    named.emplace(finding.issue_type);
    const codecs::Json evidence = expect_ok(codecs::read_json(finding.evidence_json));
    for (const std::string_view member : members) {
      EXPECT_TRUE(evidence.contains(std::string(member)))
          << finding.issue_type << " lacks " << member << ": " << finding.evidence_json;
    }
  }
  // Every one of them is raised here.
  int expected = 0;
  for (const IssueType& type : issue_catalogue())
    expected += target_evidence_members(type.key).empty() ? 0 : 1;
  EXPECT_EQ(static_cast<int>(named.size()), expected);
}

// Two HTTPS pages that link to each other and have every header, tag, canonical, sitemap entry,
// alt text and reciprocal hreflang: no module raises anything.
class CleanSite : public testing::AnalyzerDatabase {};

TEST_F(CleanSite, RaisesNoFindingOfAnyModule) {
  const std::vector<std::string> urls = {"https://site.localhost/", "https://site.localhost/about"};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    storage::UrlRecord page = testing::html_page(urls[i]);
    page.title = i == 0 ? "Garden shop home with tools and seeds" : "About the garden shop and its people";
    page.title_length = 37;
    page.title_key = page.title;
    page.meta_description =
        i == 0 ? "Tools, seeds and pots for home gardens, sent within two days across the country."
               : "Who runs the garden shop, where the seeds come from and how to reach the team.";
    page.meta_description_length = 80;
    page.meta_description_key = page.meta_description;
    page.h1 = i == 0 ? "Garden shop" : "About us";
    page.h1_key = page.h1;
    page.text_hash = "text-" + std::to_string(i);
    page.html_lang = "en";
    page.canonical = urls[i];
    page.canonical_is_self = true;
    page.found_in_sitemap = true;
    page.viewport_content = "width=device-width, initial-scale=1";
    page.viewport_valid = true;
    page.og_title = page.title;
    page.og_description = page.meta_description;
    page.og_image = "https://site.localhost/img/share.png";
    page.twitter_card = "summary_large_image";
    page.twitter_image = "https://site.localhost/img/share.png";
    page.jsonld_count = 1;
    page.content_type = "text/html; charset=utf-8";
    page.cache_control = "max-age=600";
    page.strict_transport_security = "max-age=63072000; includeSubDomains";
    page.content_security_policy = "default-src 'self'";
    page.x_content_type_options = "nosniff";
    page.referrer_policy = "strict-origin-when-cross-origin";
    ids.push_back(add_page(page));
  }
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string& other = urls[1 - i];
    storage::LinkRow link;
    link.target_url = other;
    link.normalized_target_url = other;
    link.link_type = "internal";
    link.anchor_text = i == 0 ? "About the shop" : "Back to the shop";
    link.placement = "nav";
    add_links(ids[i], {link});
    expect_ok(storage::replace_images(
        db(), {"s1", ids[i]},
        std::vector<storage::ImageRow>{{"/img/pots.jpg", "Clay pots", true}, {"/img/spacer.gif", "", true}}));
    expect_ok(storage::replace_hreflang_links(
        db(), {"s1", ids[i]},
        std::vector<storage::HreflangRow>{{"en", urls[i], urls[i]}, {"x-default", other, other}}));
    expect_ok(storage::replace_resources(
        db(), {"s1", ids[i]},
        std::vector<storage::ResourceRow>{{"/app.js", "https://site.localhost/app.js", "js", 12}}));
    expect_ok(
        db().execute("UPDATE resources SET status_code = 200, content_length = 90000 WHERE source_url_id = ?",
                     {Value(ids[i])}));
    expect_ok(storage::update_page_resource_totals(db(), {"s1", ids[i]}));
  }
  expect_ok(storage::recompute_scan_link_counts(db(), "s1"));
  const Findings findings = rules();
  for (const IssueFinding& finding : findings)
    ADD_FAILURE() << finding.issue_type << ": " << finding.description;
  EXPECT_TRUE(findings.empty());
}

}  // namespace
}  // namespace veldcrawl::analyzer
