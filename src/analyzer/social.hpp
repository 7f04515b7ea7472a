// Social-tag rules: indexable 2xx pages without the Open Graph title, description and image, the
// Twitter card type or the Twitter image that link previews read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct SocialRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::int64_t> status_code;
  bool indexable = false;
  std::optional<std::string> og_title;
  std::optional<std::string> og_description;
  std::optional<std::string> og_image;
  std::optional<std::string> twitter_card;
  std::optional<std::string> twitter_image;
};

// Every page of the scan, by normalized URL; the row check picks the indexable 2xx ones.
[[nodiscard]] Result<void> run_social_rules(storage::Executor& db, std::string_view scan_id,
                                            Findings& findings);

// The same findings handed to `raise` page by page, or the first failing query's error.
[[nodiscard]] Result<void> raise_social_findings(storage::Executor& db, std::string_view scan_id,
                                                 FindingSink raise);

// One notice per blank tag, in the order og:title, og:description, og:image, twitter:card,
// twitter:image; nothing for a page that is not indexable or did not answer 2xx.
void check_social_row(const SocialRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
