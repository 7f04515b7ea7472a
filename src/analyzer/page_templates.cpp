/*
 * Guesses a page's template from its URL path and stored fields, then combines that template with
 * an issue's severity into a score and a label. The guess is a chain of substring tests in which
 * the first match returns, so the order of the tests is part of the rule. Some tests look only at
 * the first path segment, others at one lower-cased text joined from the fields and all segments.
 * The functions share no state.
 */
#include "analyzer/page_templates.hpp"

#include <initializer_list>
#include <vector>

#include "base/unicode.hpp"
#include "base/url.hpp"

namespace veldcrawl::analyzer {
namespace {

// Matches substrings, not whole words: "workshop" contains "shop". Case matters here, so callers
// pass lowered text and the word lists must stay in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string_view classify_page_template(std::string_view url, std::optional<std::string_view> title,
                                        std::optional<std::string_view> h1,
                                        std::optional<std::string_view> og_type,
                                        std::optional<std::string_view> jsonld_types,
                                        std::optional<std::string_view> microdata_types,
                                        std::optional<std::string_view> rdfa_types) {
  // An unparsable URL ends as "other" even when the title or the types would match a later test.
  auto parsed = base::Url::parse(url);
  if (!parsed.ok()) return "other";
  // Path segments as the URL parser serializes them (still percent-encoded); the query and the
  // fragment play no part.
  std::vector<std::string> segments;
  const std::string_view path = parsed->pathname();
  if (path.starts_with('/')) {
    std::string_view rest = path.substr(1);
    while (true) {
      // With no slash left, find gives npos and substr takes the whole remainder, so the last
      // piece is handled before the loop ends. "/Blog//a/" yields the segments "blog" and "a", the
      // empty pieces being dropped.
      const std::size_t slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      std::string lowered = base::to_lower_full(base::trim_white_space(piece));
      if (!lowered.empty()) segments.push_back(std::move(lowered));
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
    }
  }
  // Decided before the fields are looked at, so a root page with "product" in its title is still
  // the homepage.
  if (segments.empty()) return "homepage";

  std::string combined;
  for (const std::optional<std::string_view>& part :
       {title, h1, og_type, jsonld_types, microdata_types, rdfa_types}) {
    // The space after each part stops a word from forming across two fields; an absent field adds
    // only the space.
    combined.append(part.value_or("")).push_back(' ');
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) combined.push_back(' ');
    combined.append(segments[i]);
  }
  const std::string text = base::to_lower_full(combined);
  const std::string_view first = segments.front();
  const std::size_t count = segments.size();

  // Runs ahead of the section tests, so "/blog/product-news" is a product, not an article.
  if (contains_any(text, {"product", "schema.org/product", "товар", "продукт", "sku", "offer", "offers"})) {
    return "product";
  }
  if (contains_any(first, {"item", "goods", "tovar"})) return "product";
  // Only a lone segment is settled this early: "/shop" is a category even if its title says
  // "article", while "/shop/x" must first pass the article and service tests.
  if (count == 1 && contains_any(first, {"catalog", "category", "categories", "shop", "store"}))
    return "category";
  if (contains_any(
          text, {"article", "blogposting", "newsarticle", "schema.org/article", "schema.org/blogposting"})) {
    return "article";
  }
  // "/blog" is the blog itself and "/blog/my-post" an article, unless the text matched a test
  // above.
  if (contains_any(first, {"blog", "news", "posts", "journal"})) return count >= 2 ? "article" : "blog";
  if (contains_any(first, {"service", "services", "solutions", "uslugi", "услуги"})) return "service";
  // The word may stand in any field or segment, and this comes before the wider category test:
  // "/catalog/service-kit" is a service.
  if (contains_any(text, {"service", "услуга", "услуги"})) return "service";
  if (contains_any(first, {"catalog", "category", "categories", "collection", "collections", "katalog",
                           "shop", "store"})) {
    return "category";
  }
  if (contains_any(text, {"collectionpage", "category", "категория"})) return "category";
  return "other";
}

std::int64_t page_template_weight(std::string_view page_template) {
  if (page_template == "homepage") return 5;
  if (page_template == "category" || page_template == "product" || page_template == "service") return 4;
  if (page_template == "blog" || page_template == "article") return 2;
  return 1;
}

// Both ends of each range belong to it: 89 is "high", 90 is "urgent". Scores from issue_priority
// run from 15 (10 + 5 * 1) to 95 (70 + 5 * 5).
std::string_view priority_label(std::int64_t score) {
  if (score >= 90 && score <= 100) return "urgent";
  if (score >= 65 && score <= 89) return "high";
  if (score >= 40 && score <= 64) return "medium";
  return "low";
}

IssuePriority issue_priority(std::string_view severity, std::optional<std::string_view> url,
                             std::optional<std::string_view> title, std::optional<std::string_view> h1,
                             std::optional<std::string_view> og_type,
                             std::optional<std::string_view> jsonld_types,
                             std::optional<std::string_view> microdata_types,
                             std::optional<std::string_view> rdfa_types) {
  // Without a URL the other fields are not consulted at all.
  const std::string_view page_template =
      url ? classify_page_template(*url, title, h1, og_type, jsonld_types, microdata_types, rdfa_types)
          : "other";
  std::int64_t points = 10;
  if (severity == "critical") {
    points = 70;
  } else if (severity == "warning") {
    points = 45;
  } else if (severity == "notice") {
    points = 20;
  }
  const std::int64_t weight = page_template_weight(page_template);
  // A critical issue on a product page gives 70 + 5 * 4 = 90, "urgent"; on an article it gives 70
  // + 5 * 2 = 80, "high". A notice on the homepage reaches 20 + 5 * 5 = 45, "medium".
  const std::int64_t score = points + 5 * weight;
  return IssuePriority{std::string(page_template), std::string(priority_label(score)), weight, score};
}

}  // namespace veldcrawl::analyzer
