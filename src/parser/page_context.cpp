#include "parser/page_context.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "parser/selector.hpp"
#include "base/text_utils.hpp"

namespace veldcrawl::parser {

const std::string& PageContext::body_text() const {
  if (!body_text_) {
    body_text_.emplace();
    for (std::uint32_t i = 0; i < document_.size(); ++i) {
      if (document_.name(i) == "body") {
        *body_text_ = document_.element_text(i);
        break;
      }
    }
  }
  return *body_text_;
}

const std::optional<std::string>& PageContext::anchor_text(std::uint32_t element) const {
  if (const auto it = anchor_texts_.find(element); it != anchor_texts_.end()) return it->second;
  if (anchor_texts_.size() >= kMaxPageLinks) {
    anchor_text_ = link_anchor_text(document_, element);
    return anchor_text_;
  }
  return anchor_texts_.emplace(element, link_anchor_text(document_, element)).first->second;
}

const std::vector<HtmlSourceTag>& PageContext::tags() const {
  if (!tags_) {
    HtmlReader reader(html_, HtmlReadLimits{});
    reader.record_tags(kSourceTagNames);
    reader.scan();
    tags_ = std::move(reader.tags());
  }
  return *tags_;
}

std::uint64_t PageContext::line_of(std::uint64_t offset) const {
  if (!lines_) lines_.emplace(html_);
  return lines_->line_of(offset);
}

std::vector<std::string> rel_tokens(std::string_view rel) {
  const std::string lowered = base::to_lower_full(rel);
  const std::string collapsed = base::collapse_whitespace(lowered);
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start < collapsed.size()) {
    std::size_t end = collapsed.find(' ', start);
    if (end == std::string::npos) end = collapsed.size();
    tokens.push_back(collapsed.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

bool has_rel_token(std::string_view rel, std::string_view token) {
  for (const std::string& candidate : rel_tokens(rel)) {
    if (candidate == token) return true;
  }
  return false;
}

std::vector<std::string> meta_content_by_name(const HtmlDocument& document, std::string_view key) {
  std::vector<std::string> out;
  for (const std::uint32_t element : document.elements_named("meta")) {
    if (document.in_shadow_tree(element)) continue;
    std::optional<std::string_view> name = document.attribute(element, "name");
    if (!name) name = document.attribute(element, "property");
    if (!name || !base::ascii_iequals(*name, key)) continue;
    const std::optional<std::string_view> content = document.attribute(element, "content");
    if (!content) continue;
    std::string collapsed = base::collapse_whitespace(*content);
    if (!collapsed.empty()) out.push_back(std::move(collapsed));
  }
  return out;
}

namespace {

// The serialised URL without its fragment, which is the last part of the serialisation, after
// its "#".
std::string_view without_fragment(const base::Url& url) {
  const std::string_view href = url.href();
  const std::optional<std::string_view> fragment = url.fragment();
  return fragment ? href.substr(0, href.size() - fragment->size() - 1) : href;
}

}  // namespace

bool is_same_document(const base::Url& a, const base::Url& b) {
  return without_fragment(a) == without_fragment(b);
}

std::optional<std::string_view> followable_reference(std::string_view href, bool base_is_page) {
  const std::string_view trimmed = base::trim_white_space(href);
  if (trimmed.starts_with("javascript:")) return std::nullopt;
  if (base_is_page && (trimmed.empty() || trimmed.starts_with("#"))) return std::nullopt;
  return trimmed;
}

bool looks_like_code(std::string_view text) {
  if (text.find_first_of("{}") != std::string_view::npos) return true;
  const std::string lowered = base::ascii_lower(text);
  static constexpr std::string_view kMarkers[] = {":hover", ":visited",      "min-height:", "position:",
                                                  "/>",     ".postimageurl", "href=",       "src="};
  for (const std::string_view marker : kMarkers) {
    for (std::size_t at = lowered.find(marker); at != std::string::npos; at = lowered.find(marker, at + 1)) {
      // A colon that is half of "::" is the scope operator of a name (`QEvent::HoverEnter`,
      // `ON_3dmViewPosition::Read`), not a style sheet's.
      const bool scope_before = marker.front() == ':' && at > 0 && lowered[at - 1] == ':';
      const std::size_t after = at + marker.size();
      const bool scope_after = marker.back() == ':' && after < lowered.size() && lowered[after] == ':';
      if (!scope_before && !scope_after) return true;
    }
  }
  return lowered.find("data-") != std::string::npos && lowered.find('=') != std::string::npos;
}

std::optional<std::string> link_anchor_text(const HtmlDocument& document, std::uint32_t element) {
  std::string text = document.element_text(element);
  if (!text.empty() && !looks_like_code(text)) return text;
  const std::uint32_t end = document.element(element).subtree_end;
  for (std::uint32_t i = element + 1; i < end; ++i) {
    document.count_steps(1);
    if (document.name(i) != "img") continue;
    const auto alt = document.attribute(i, "alt");
    if (!alt) continue;
    std::string collapsed = base::collapse_whitespace(*alt);
    if (!collapsed.empty()) return collapsed;
  }
  return std::nullopt;
}

std::optional<std::string_view> lazy_image_src(const HtmlDocument& document, std::uint32_t element) {
  for (const std::string_view name : {"src", "data-src", "data-lazy-src", "data-original"}) {
    if (auto value = document.attribute(element, name)) return value;
  }
  return std::nullopt;
}

std::uint64_t character_count(std::string_view text) {
  return base::code_point_count(text);
}

}  // namespace veldcrawl::parser
