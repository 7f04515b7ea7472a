#include "analyzer/catalogue.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "codecs/json_reader.hpp"

namespace veldcrawl::analyzer {
namespace {

constexpr Severity critical = Severity::critical;
constexpr Severity warning = Severity::warning;
constexpr Severity notice = Severity::notice;

constexpr std::array<IssueType, 81> kCatalogue = {{
    // accessibility
    {"form_control_missing_label", notice, "Form control missing label",
     "Add visible labels, aria-label, aria-labelledby, or title attributes to form controls.",
     "accessibility"},
    {"empty_button", notice, "Empty button",
     "Add button text or an accessible label so users understand the control.", "accessibility"},
    {"empty_link", notice, "Empty link", "Add anchor text, image alt text, or an accessible label for links.",
     "accessibility"},
    // crawl_diagnostics
    {"robots_txt_blocked_urls", warning, "Robots.txt blocked URLs",
     "Review robots.txt rules for important sections. If blocked URLs should be audited and indexed, update "
     "robots.txt or run a separate crawl with the correct access policy.",
     "crawl_diagnostics"},
    // meta
    {"missing_title", warning, "Missing title",
     "Add a unique title tag that describes the page and includes the primary search intent.", "meta"},
    {"title_too_short", notice, "Title too short",
     "Expand the title with useful context while keeping it readable and specific.", "meta"},
    {"title_too_long", notice, "Title too long",
     "Shorten the title so the most important wording is less likely to be truncated in search results.",
     "meta"},
    {"missing_meta_description", warning, "Missing meta description",
     "Add a unique meta description that summarizes the page and encourages the right click-through.",
     "meta"},
    {"meta_description_too_short", notice, "Meta description too short",
     "Add a clearer summary of the page value, keeping it specific and useful.", "meta"},
    {"meta_description_too_long", notice, "Meta description too long",
     "Shorten the description so the main message is less likely to be truncated in search results.", "meta"},
    {"multiple_h1", notice, "Multiple H1 headings",
     "Keep one primary H1 and move secondary section headings to H2-H6 where appropriate.", "meta"},
    {"missing_h1", warning, "Missing H1", "Add one clear H1 that describes the main topic of the page.",
     "meta"},
    {"duplicate_title", warning, "Duplicate title",
     "Write a unique, descriptive title that reflects this page's primary topic.", "meta"},
    {"duplicate_meta_description", warning, "Duplicate meta description",
     "Write a unique description that summarizes this page and helps distinguish it in search results.",
     "meta"},
    {"duplicate_h1", warning, "Duplicate H1",
     "Use a unique H1 that matches the specific content and intent of this page.", "meta"},
    // links
    {"broken_internal_link", critical, "Broken internal link",
     "Update or remove the internal link, or restore the target URL so it returns a stable 200 response.",
     "links"},
    {"internal_link_to_redirect", notice, "Internal link points to redirect",
     "Update the internal link to point directly to the final destination URL.", "links"},
    {"non_http_link", notice, "Non-HTTP link",
     "Review non-HTTP links and keep only useful mail, phone, file, or app links.", "links"},
    {"link_missing_anchor_text", warning, "Link missing anchor text",
     "Add descriptive text or image alt text so users and crawlers understand the link target.", "links"},
    {"link_non_descriptive_anchor", notice, "Non-descriptive anchor text",
     "Use anchor text that describes the destination page instead of generic wording.", "links"},
    {"internal_nofollow_link", notice, "Internal nofollow link",
     "Remove nofollow from internal links unless this is an intentional crawl signal.", "links"},
    {"page_without_internal_outlinks", notice, "Page without internal outlinks",
     "Add useful internal links to help users and crawlers continue through the site.", "links"},
    {"page_only_nofollow_internal_inlinks", warning, "Page has only nofollow internal inlinks",
     "Make at least one relevant internal inlink follow if this page should receive internal link signals.",
     "links"},
    // indexability
    {"noindex_page", notice, "Noindex page",
     "Confirm this page should be excluded from search results. If it should rank, remove the noindex "
     "directive "
     "and make sure the page is crawlable.",
     "indexability"},
    {"nofollow_page", warning, "Nofollow page",
     "Confirm links on this page should not pass crawl signals. If internal links should be followed, remove "
     "the "
     "nofollow directive from meta robots.",
     "indexability"},
    {"redirected_indexability_status", notice, "Redirected URL",
     "Point internal links, canonicals, and sitemap entries directly to the final indexable URL.",
     "indexability"},
    {"canonicalized_indexability_status", notice, "Canonicalized URL",
     "Confirm the canonical target is intentional and that this URL should not be indexed independently.",
     "indexability"},
    // canonicals
    {"canonical_missing", notice, "Canonical missing",
     "Add a canonical link element that points to the preferred version of this page.", "canonicals"},
    {"canonical_mismatch", warning, "Canonical points to different URL",
     "Confirm that the canonical target is intentional, indexable, and not causing important pages to "
     "consolidate incorrectly.",
     "canonicals"},
    {"canonical_target_redirect", warning, "Canonical target redirects",
     "Point canonical directly to the final preferred 200 URL instead of a redirecting URL.", "canonicals"},
    // The module gives a target that answered with a status outside 2xx its own recommendation.
    {"canonical_target_non_200", warning, "Canonical target is not a valid 200 page",
     "Update the canonical to a stable indexable 200 URL, or fix the canonical target so it can be crawled "
     "successfully.",
     "canonicals"},
    // content
    {"low_word_count", notice, "Low word count",
     "Review whether the page needs more useful main content or should be excluded/canonicalized.",
     "content"},
    {"empty_body_content", warning, "Very low visible text",
     "Check whether content is missing, blocked, or requires JavaScript rendering.", "content"},
    {"low_text_to_code_ratio", notice, "Low text-to-code ratio",
     "Review template bloat, hidden content, and whether important copy is available in raw HTML.",
     "content"},
    {"title_matches_h1", notice, "Title and H1 are identical",
     "This can be acceptable, but consider making title and H1 complementary for important pages.",
     "content"},
    {"missing_h2", notice, "Missing H2",
     "Add useful H2 sections if the page has enough content to benefit from subheadings.", "content"},
    {"duplicate_content", warning, "Duplicate content",
     "Consolidate duplicate pages, add canonical tags, or make the page content meaningfully unique.",
     "content"},
    // hreflang
    {"invalid_hreflang_code", warning, "Invalid hreflang code",
     "Use ISO language codes such as en, ru, en-US, or x-default.", "hreflang"},
    {"hreflang_target_non_200", warning, "Hreflang target is not 200",
     "Point hreflang to a live canonical URL that returns 200.", "hreflang"},
    {"hreflang_to_non_canonical", warning, "Hreflang target is non-canonical",
     "Point hreflang to canonical URLs only.", "hreflang"},
    {"hreflang_missing_return_tag", warning, "Hreflang missing return tag",
     "Make hreflang annotations reciprocal between alternate pages.", "hreflang"},
    {"html_lang_hreflang_mismatch", notice, "HTML lang differs from hreflang",
     "Review html lang and hreflang annotations for consistency.", "hreflang"},
    // images
    {"image_missing_alt", warning, "Image without alt",
     "Add useful alt text for meaningful images, or use an empty alt attribute only for decorative images.",
     "images"},
    {"important_image_empty_alt", notice, "Important image has empty alt",
     "Add descriptive alt text if the image communicates product, content, navigation, or conversion "
     "information.",
     "images"},
    // redirects
    {"redirect_loop", critical, "Redirect loop",
     "Fix the redirect rules so the URL resolves to one final canonical 200 URL.", "redirects"},
    {"redirect_chain", warning, "Redirect chain",
     "Update internal links, canonicals, and sitemap entries to point directly to the final URL.",
     "redirects"},
    {"temporary_redirect", notice, "Temporary redirect",
     "Use a permanent 301/308 redirect when the target URL is the long-term canonical destination.",
     "redirects"},
    {"redirect_final_url_error", critical, "Redirect final URL returns an error",
     "Fix the final destination so the redirect resolves to a stable 2xx URL, or update the redirect target.",
     "redirects"},
    // mobile
    {"missing_viewport_tag", warning, "Missing viewport tag",
     "Add a viewport meta tag such as width=device-width, initial-scale=1.", "mobile"},
    {"invalid_viewport_tag", warning, "Invalid viewport tag",
     "Add a viewport meta tag such as width=device-width, initial-scale=1.", "mobile"},
    // performance
    {"heavy_page_resources", notice, "Heavy page resources",
     "Prioritize the largest resource first, then compress images, split JS/CSS, lazy-load non-critical "
     "assets, "
     "and remove unused files.",
     "performance"},
    // resources
    {"broken_css_resource", warning, "Broken CSS resource",
     "Fix broken resources and compress or resize large assets that slow the page down.", "resources"},
    {"broken_js_resource", warning, "Broken JS resource",
     "Fix broken resources and compress or resize large assets that slow the page down.", "resources"},
    {"broken_image_resource", warning, "Broken image resource",
     "Fix broken resources and compress or resize large assets that slow the page down.", "resources"},
    {"broken_resource", warning, "Broken resource",
     "Fix broken resources and compress or resize large assets that slow the page down.", "resources"},
    {"large_image_resource", notice, "Large image resource",
     "Fix broken resources and compress or resize large assets that slow the page down.", "resources"},
    {"large_js_css_resource", notice, "Large JS/CSS resource",
     "Fix broken resources and compress or resize large assets that slow the page down.", "resources"},
    // security
    {"http_page", warning, "HTTP page", "Serve the page over HTTPS and redirect HTTP to HTTPS.", "security"},
    {"mixed_content_resource", warning, "Mixed content resource",
     "Load page resources over HTTPS or remove insecure resource references.", "security"},
    {"missing_hsts_header", notice, "Missing HSTS header",
     "Add an HSTS policy for HTTPS pages after confirming the site is fully available over HTTPS.",
     "security"},
    {"missing_csp_header", notice, "Missing Content-Security-Policy header",
     "Add a Content-Security-Policy that fits the application and test it before enforcing it in production.",
     "security"},
    {"missing_referrer_policy_header", notice, "Missing Referrer-Policy header",
     "Add a Referrer-Policy that matches analytics and privacy requirements, such as "
     "strict-origin-when-cross-origin.",
     "security"},
    {"missing_x_content_type_options_header", notice, "Missing X-Content-Type-Options header",
     "Send X-Content-Type-Options: nosniff to reduce MIME sniffing risk.", "security"},
    {"missing_cache_control_header", notice, "Missing Cache-Control header",
     "Add an explicit Cache-Control policy for HTML pages so browsers and intermediaries do not cache "
     "important "
     "page updates unpredictably.",
     "security"},
    {"html_cache_too_aggressive", notice, "HTML cache policy may be too aggressive",
     "Use a shorter max-age for HTML or add a revalidation directive such as no-cache or must-revalidate.",
     "security"},
    // sitemaps
    {"sitemap_error_url", critical, "Error URL in sitemap",
     "Remove or fix this sitemap URL so search engines receive only valid indexable pages.", "sitemaps"},
    {"sitemap_non_canonical_url", warning, "Non-canonical URL in sitemap",
     "Update the sitemap so it only lists canonical indexable URLs.", "sitemaps"},
    {"sitemap_redirect_url", warning, "Redirect URL in sitemap",
     "Replace this sitemap entry with the final canonical URL.", "sitemaps"},
    {"indexable_url_missing_from_sitemap", notice, "Indexable URL missing from sitemap",
     "Add important canonical indexable URLs to the XML sitemap.", "sitemaps"},
    // social
    {"missing_og_title", notice, "Missing Open Graph title",
     "Add an og:title value that matches the page's share headline.", "social"},
    {"missing_og_description", notice, "Missing Open Graph description",
     "Add an og:description value that gives shared links a useful summary.", "social"},
    {"missing_og_image", notice, "Missing Open Graph image",
     "Add an og:image asset with a stable absolute URL and appropriate share dimensions.", "social"},
    {"missing_twitter_card", notice, "Missing Twitter card",
     "Add a twitter:card value such as summary_large_image for important shareable pages.", "social"},
    {"missing_twitter_image", notice, "Missing Twitter image",
     "Add twitter:image or rely on a complete Open Graph image strategy for social previews.", "social"},
    // status
    {"http_4xx_page", critical, "4xx page",
     "Fix the page, restore the URL, or update internal links and sitemap entries that point to it.",
     "status"},
    {"http_5xx_page", critical, "5xx page",
     "Investigate application/server errors and make sure the URL returns a stable 200 response if it should "
     "be "
     "indexable.",
     "status"},
    {"network_error", critical, "Network error",
     "Check DNS, TLS, firewall, redirects, and server availability for this URL.", "status"},
    {"timeout_error", critical, "Timeout error",
     "Check server response time, blocking rules, and whether the page is available to crawlers.", "status"},
    {"http_3xx_page", notice, "3xx page",
     "Review whether internal links and canonical targets should point directly to the final destination "
     "URL.",
     "status"},
    // structured_data
    {"invalid_jsonld", warning, "JSON-LD structured data has syntax errors",
     "Open the JSON-LD script tag, validate it with a structured data validator, and fix JSON syntax such as "
     "missing commas, quotes, brackets, or trailing commas.",
     "structured_data"},
    {"empty_jsonld_block", warning, "Empty JSON-LD structured data block",
     "Remove the empty JSON-LD script tag or fill it with valid schema markup that matches the page content.",
     "structured_data"},
}};

const std::unordered_map<std::string_view, const IssueType*>& catalogue_index() {
  static const auto* index = [] {
    auto* built = new std::unordered_map<std::string_view, const IssueType*>();
    for (const IssueType& type : kCatalogue) built->emplace(type.key, &type);
    return built;
  }();
  return *index;
}

}  // namespace

std::span<const IssueType> issue_catalogue() {
  return kCatalogue;
}

const IssueType* find_issue_type(std::string_view key) {
  const auto& index = catalogue_index();
  const auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

bool speaks_of_redirect(std::string_view key) {
  static constexpr std::string_view kTypes[] = {
      "redirect_loop",  "redirect_chain", "temporary_redirect", "redirect_final_url_error",
      "redirected_indexability_status", "http_3xx_page", "http_4xx_page", "http_5xx_page",
      "network_error", "timeout_error", "sitemap_redirect_url", "sitemap_error_url"};
  return std::find(std::begin(kTypes), std::end(kTypes), key) != std::end(kTypes);
}

namespace {

constexpr std::string_view kFetchLevelTypes[] = {
    // status
    "http_3xx_page", "http_4xx_page", "http_5xx_page", "network_error", "timeout_error",
    // redirects
    "redirect_loop", "redirect_chain", "temporary_redirect", "redirect_final_url_error",
    // security: the scheme and the response headers
    "http_page", "missing_hsts_header", "missing_csp_header", "missing_referrer_policy_header",
    "missing_x_content_type_options_header", "missing_cache_control_header", "html_cache_too_aggressive",
    // sitemaps: a listed URL that answered an error or redirected (its status and the sitemap's list)
    "sitemap_error_url", "sitemap_redirect_url"};

}  // namespace

std::span<const std::string_view> fetch_level_issue_types() {
  return kFetchLevelTypes;
}

bool is_fetch_level_issue_type(std::string_view key) {
  return std::find(std::begin(kFetchLevelTypes), std::end(kFetchLevelTypes), key) != std::end(kFetchLevelTypes);
}

namespace {

constexpr std::string_view kCrawlWideTypes[] = {
    // meta and content: pages that share a title, description, H1 or text
    "duplicate_title", "duplicate_meta_description", "duplicate_h1", "duplicate_content",
    // links: the target's answer, and the links other pages give
    "broken_internal_link", "internal_link_to_redirect", "page_only_nofollow_internal_inlinks",
    // canonicals and hreflang: the target's answer and its own annotations
    "canonical_target_redirect", "canonical_target_non_200", "hreflang_target_non_200",
    "hreflang_to_non_canonical", "hreflang_missing_return_tag",
    // the resource audit: the probed status and size of each resource
    "broken_css_resource", "broken_js_resource", "broken_image_resource", "broken_resource",
    "large_image_resource", "large_js_css_resource", "heavy_page_resources"};

struct TargetMembers {
  std::string_view key;
  std::span<const std::string_view> members;
};

constexpr std::string_view kLinkTarget[] = {"targetUrl"};
constexpr std::string_view kResourceTarget[] = {"resourceUrl"};
constexpr std::string_view kCanonicalTarget[] = {"canonical"};
constexpr std::string_view kRedirectTarget[] = {"finalUrl"};
constexpr std::string_view kHreflangTarget[] = {"hreflang", "targetUrl"};

constexpr TargetMembers kTargets[] = {
    {"broken_internal_link", kLinkTarget},
    {"internal_link_to_redirect", kLinkTarget},
    {"non_http_link", kLinkTarget},
    {"link_missing_anchor_text", kLinkTarget},
    {"link_non_descriptive_anchor", kLinkTarget},
    {"internal_nofollow_link", kLinkTarget},
    {"canonical_mismatch", kCanonicalTarget},
    {"canonical_target_redirect", kCanonicalTarget},
    {"canonical_target_non_200", kCanonicalTarget},
    {"invalid_hreflang_code", kHreflangTarget},
    {"hreflang_target_non_200", kHreflangTarget},
    {"hreflang_to_non_canonical", kHreflangTarget},
    {"hreflang_missing_return_tag", kHreflangTarget},
    {"html_lang_hreflang_mismatch", kHreflangTarget},
    {"image_missing_alt", kResourceTarget},
    {"important_image_empty_alt", kResourceTarget},
    {"redirect_loop", kRedirectTarget},
    {"redirect_chain", kRedirectTarget},
    {"temporary_redirect", kRedirectTarget},
    {"redirect_final_url_error", kRedirectTarget},
    {"broken_css_resource", kResourceTarget},
    {"broken_js_resource", kResourceTarget},
    {"broken_image_resource", kResourceTarget},
    {"broken_resource", kResourceTarget},
    {"large_image_resource", kResourceTarget},
    {"large_js_css_resource", kResourceTarget},
    {"mixed_content_resource", kResourceTarget},
};

}  // namespace

std::span<const std::string_view> crawl_wide_issue_types() {
  return kCrawlWideTypes;
}

bool is_crawl_wide_issue_type(std::string_view key) {
  return std::find(std::begin(kCrawlWideTypes), std::end(kCrawlWideTypes), key) != std::end(kCrawlWideTypes);
}

std::span<const std::string_view> target_evidence_members(std::string_view key) {
  for (const TargetMembers& entry : kTargets) {
    if (entry.key == key) return entry.members;
  }
  return {};
}

std::string issue_target(std::string_view key, std::string_view evidence_json) {
  const std::span<const std::string_view> members = target_evidence_members(key);
  if (members.empty()) return {};
  auto evidence = codecs::read_json(evidence_json);
  const codecs::Json* object = evidence.ok() && evidence->is_object() ? &*evidence : nullptr;
  std::string target;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k > 0) target.push_back('\n');
    if (object == nullptr) continue;
    const auto member = object->find(std::string(members[k]));
    if (member != object->end() && member->is_string()) target += member->get_ref<const std::string&>();
  }
  return target;
}

const IssueType& issue_type(std::string_view key) {
  const IssueType* type = find_issue_type(key);
  if (type == nullptr) {
    std::fprintf(stderr, "issue type %.*s is not in the catalogue\n", static_cast<int>(key.size()),
                 key.data());
    std::abort();
  }
  return *type;
}

IssueFinding make_finding(const IssueType& type, std::optional<std::string> url_id, std::string description,
                          std::string evidence_json) {
  IssueFinding finding;
  finding.issue_type = type.key;
  finding.severity = type.severity;
  finding.title = type.title;
  finding.description = std::move(description);
  finding.recommendation = type.recommendation;
  finding.evidence_json = std::move(evidence_json);
  finding.url_id = std::move(url_id);
  return finding;
}

}  // namespace veldcrawl::analyzer
