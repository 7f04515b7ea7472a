#include "parser/page_elements.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "parser/selector.hpp"
#include "base/text_utils.hpp"

namespace veldcrawl::parser {
namespace {

constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

// --- many substrings searched in one pass ---------------------------------------------------------

// An Aho-Corasick automaton over byte strings. One pass over a text visits one state per byte; a
// pattern ended at a byte exactly when its node is the visited state or one of that state's
// suffix (failure) ancestors. So a mark kept per visited state and then folded from every node
// into its failure node gives each pattern its first or last occurrence without any per-pattern
// rescan of the text, however many patterns there are.
class PatternSet {
 public:
  PatternSet() {
    root_next_.fill(kNoNode);
    nodes_.push_back(Node{});
  }

  // The node standing for a non-empty `pattern`; equal patterns share their node.
  std::uint32_t add(std::string_view pattern) {
    std::uint32_t node = 0;
    for (const char ch : pattern) {
      const auto c = static_cast<unsigned char>(ch);
      std::uint32_t next = child(node, c);
      if (next == kNoNode) {
        next = static_cast<std::uint32_t>(nodes_.size());
        Node created;
        created.label = c;
        if (node == 0) {
          root_next_[c] = next;
        } else {
          created.next_sibling = nodes_[node].first_child;
          nodes_[node].first_child = next;
        }
        nodes_.push_back(created);
      }
      node = next;
    }
    return node;
  }

  // Failure links, in breadth-first order (so every node comes after its failure node).
  void build() {
    order_.clear();
    for (const std::uint32_t next : root_next_) {
      if (next != kNoNode) order_.push_back(next);
    }
    for (std::size_t i = 0; i < order_.size(); ++i) {
      const std::uint32_t node = order_[i];
      for (std::uint32_t c = nodes_[node].first_child; c != kNoNode; c = nodes_[c].next_sibling) {
        std::uint32_t fail = nodes_[node].fail;
        std::uint32_t target = kNoNode;
        for (;;) {
          target = child(fail, nodes_[c].label);
          if (target != kNoNode || fail == 0) break;
          fail = nodes_[fail].fail;
        }
        nodes_[c].fail = target == kNoNode ? 0 : target;
        order_.push_back(c);
      }
    }
  }

  [[nodiscard]] std::uint32_t step(std::uint32_t state, unsigned char c) const {
    for (;;) {
      const std::uint32_t next = child(state, c);
      if (next != kNoNode) return next;
      if (state == 0) return 0;
      state = nodes_[state].fail;
    }
  }

  [[nodiscard]] std::size_t size() const { return nodes_.size(); }

  // Combines every node's mark into its failure node's, deepest nodes first.
  template <typename Combine>
  void fold(std::vector<std::uint64_t>& marks, Combine combine) const {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      const std::uint32_t fail = nodes_[*it].fail;
      marks[fail] = combine(marks[fail], marks[*it]);
    }
  }

 private:
  struct Node {
    std::uint32_t first_child = kNoNode;
    std::uint32_t next_sibling = kNoNode;
    std::uint32_t fail = 0;
    unsigned char label = 0;
  };

  [[nodiscard]] std::uint32_t child(std::uint32_t node, unsigned char c) const {
    if (node == 0) return root_next_[c];
    for (std::uint32_t k = nodes_[node].first_child; k != kNoNode; k = nodes_[k].next_sibling) {
      if (nodes_[k].label == c) return k;
    }
    return kNoNode;
  }

  std::array<std::uint32_t, 256> root_next_{};
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> order_;
};

constexpr std::uint64_t kUnmarked = ~std::uint64_t{0};

// The byte offset of the first occurrence of every pattern in `text`; the empty pattern occurs at 0.
std::vector<std::optional<std::uint64_t>> first_occurrences(std::string_view text,
                                                            const std::vector<std::string_view>& patterns) {
  std::vector<std::optional<std::uint64_t>> found(patterns.size());
  PatternSet set;
  std::vector<std::uint32_t> nodes(patterns.size(), kNoNode);
  bool any = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) {
      found[i] = 0;
    } else {
      nodes[i] = set.add(patterns[i]);
      any = true;
    }
  }
  if (!any) return found;
  set.build();
  std::vector<std::uint64_t> first(set.size(), kUnmarked);
  std::uint32_t state = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = set.step(state, static_cast<unsigned char>(text[i]));
    if (first[state] == kUnmarked) first[state] = i;
  }
  set.fold(first, [](std::uint64_t a, std::uint64_t b) { return std::min(a, b); });
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (nodes[i] == kNoNode || first[nodes[i]] == kUnmarked) continue;
    found[i] = first[nodes[i]] + 1 - patterns[i].size();
  }
  return found;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// --- accessibility --------------------------------------------------------------------------------

// Whether an element's text is not blank, answered from one prefix count over all text nodes so
// that nested elements (hostile pages nest thousands deep) cost nothing extra.
class TextPresence {
 public:
  explicit TextPresence(const HtmlDocument& document) : document_(document) {}

  [[nodiscard]] bool has_text(std::uint32_t element) {
    if (prefix_.empty()) build();
    const HtmlElement& e = document_.element(element);
    const std::size_t begin = e.texts_begin - base_;
    const std::size_t end = e.texts_end - base_;
    return prefix_[end] > prefix_[begin];
  }

 private:
  void build() {
    const auto all = document_.texts(0);
    base_ = document_.element(0).texts_begin;
    prefix_.resize(all.size() + 1);
    prefix_[0] = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      prefix_[i + 1] = prefix_[i] + (base::trim_white_space(all[i]).empty() ? 0u : 1u);
    }
  }

  const HtmlDocument& document_;
  std::size_t base_ = 0;
  std::vector<std::uint32_t> prefix_;
};

bool is_form_control(std::string_view name) {
  return name == "input" || name == "select" || name == "textarea";
}

bool needs_no_label(std::optional<std::string_view> type) {
  if (!type) return false;
  return *type == "reset" || *type == "hidden" || *type == "submit" || *type == "button";
}

// --- resources ------------------------------------------------------------------------------------

// Each resource group of the list, filled in one walk and joined in this order.
enum Group : std::size_t { kLinks, kScripts, kAnchors, kMedia, kImages, kSourceSets, kGroupCount };

// One group of the list, within kMaxPageResources: its first references as they come, then only
// those of a normalized URL the group has not had, until it has that many URLs. What it does not
// keep the crawl would not have kept either (a later reference of a URL the list had, one past the
// crawl's bound of URLs), and is counted.
class ResourceGroup {
 public:
  explicit ResourceGroup(std::uint64_t& dropped) : dropped_(dropped) {}

  // Adds the reference `value`, of the kind `kind()` names (asked only for a reference kept).
  template <class Kind>
  void add(const base::Url& base_url, std::string_view value, Kind kind) {
    if (entries_.size() >= kMaxPageResources) {
      // Past the first references: one whose text came before has the URL it had then.
      if (urls_.size() >= kMaxPageResources || values_.contains(value)) {
        ++dropped_;
        return;
      }
    }
    ParsedResource resource = join_page_url(base_url, value, kind());
    if (values_.size() < kMaxRememberedValues) values_.emplace(value);
    const bool new_url =
        resource.normalized_resource_url && urls_.insert(*resource.normalized_resource_url).second;
    if (entries_.size() >= kMaxPageResources && !new_url) {
      ++dropped_;
      return;
    }
    entries_.push_back(std::move(resource));
  }

  [[nodiscard]] std::vector<ParsedResource>& entries() { return entries_; }

 private:
  // The reference texts remembered, so that a repeated one is not resolved again.
  static constexpr std::size_t kMaxRememberedValues = 4 * kMaxPageResources;

  std::vector<ParsedResource> entries_;
  std::unordered_set<std::string> urls_;
  std::unordered_set<std::string, base::TextHash, std::equal_to<>> values_;
  std::uint64_t& dropped_;
};

void add_srcset_candidates(const base::Url& base_url, std::string_view srcset, ResourceGroup& out) {
  std::size_t start = 0;
  while (start <= srcset.size()) {
    std::size_t end = srcset.find(',', start);
    if (end == std::string_view::npos) end = srcset.size();
    const std::string_view piece = srcset.substr(start, end - start);
    // The first run of characters that are not white space.
    std::size_t pos = 0;
    std::size_t run_begin = std::string_view::npos;
    std::size_t run_end = piece.size();
    while (pos < piece.size()) {
      const base::Utf8Step step = base::utf8_decode_at(piece, pos);
      const bool space = step.valid && base::is_unicode_white_space(step.code_point);
      if (run_begin == std::string_view::npos) {
        if (!space) run_begin = pos;
      } else if (space) {
        run_end = pos;
        break;
      }
      pos += step.length;
    }
    if (run_begin != std::string_view::npos) {
      out.add(base_url, piece.substr(run_begin, run_end - run_begin), [] { return kKindImage; });
    }
    start = end + 1;
  }
}

std::string_view kind_or_other(std::optional<ResourceKind> kind) {
  return kind ? *kind : kKindOther;
}

// --- render need ----------------------------------------------------------------------------------

constexpr std::uint64_t kSpaTextThreshold = 500;
constexpr std::uint64_t kScriptHeavyTextThreshold = 800;
constexpr std::uint64_t kScriptHeavyScriptCount = 8;

// --- DOM item lines -------------------------------------------------------------------------------

// The opening tags of the names DOM items are searched by, with the derived candidate lists that
// fixed tag-text tests give, built on first use.
class TagIndex {
 public:
  // A title, link or meta tag read in a shadow root is no head element of the document, whose items
  // are placed on the lines of the document's own tags only.
  TagIndex(const std::vector<HtmlSourceTag>& tags, std::string_view html) : tags_(tags), html_(html) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const HtmlTag tag = tags[i].tag;
      if (tags[i].in_shadow_root && (tag == HtmlTag::title || tag == HtmlTag::link || tag == HtmlTag::meta))
        continue;
      if (std::vector<std::size_t>* list = by_tag(tag)) list->push_back(i);
    }
  }

  // The tag's text with ASCII letters lower-cased; the view holds until the next call.
  [[nodiscard]] std::string_view text(std::size_t tag) {
    const HtmlSourceTag& t = tags_[tag];
    lowered_.assign(html_.substr(t.start, t.end - t.start));
    for (char& c : lowered_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered_;
  }

  std::vector<std::size_t>* by_name(std::string_view name) { return by_tag(html_tag_of(name)); }
  std::vector<std::size_t>* by_tag(HtmlTag tag) {
    for (std::size_t i = 0; i < kSourceTagNames.size(); ++i) {
      if (kSourceTagNames[i] == tag) return &named_[i];
    }
    return nullptr;
  }

  // The tags of `name` whose text holds every one of `needles`, under a key naming the test.
  const std::vector<std::size_t>& filtered(const std::string& key, std::string_view name,
                                           std::initializer_list<std::string_view> needles) {
    auto it = filtered_.find(key);
    if (it != filtered_.end()) return it->second;
    std::vector<std::size_t> list;
    for (const std::size_t tag : *by_name(name)) {
      const std::string_view t = text(tag);
      if (std::all_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(t, n); })) {
        list.push_back(tag);
      }
    }
    return filtered_.emplace(key, std::move(list)).first->second;
  }

  // The meta tags holding name="k", name='k', property="k" or property='k'.
  const std::vector<std::size_t>& meta_with_key(std::string_view key) {
    const std::string cache_key = "meta:" + std::string(key);
    auto it = filtered_.find(cache_key);
    if (it != filtered_.end()) return it->second;
    const std::string k(key);
    const std::string forms[] = {"name=\"" + k + "\"", "name='" + k + "'", "property=\"" + k + "\"",
                                 "property='" + k + "'"};
    std::vector<std::size_t> list;
    for (const std::size_t tag : *by_name("meta")) {
      const std::string_view t = text(tag);
      if (std::any_of(std::begin(forms), std::end(forms), [&](const std::string& f) { return contains(t, f); })) {
        list.push_back(tag);
      }
    }
    return filtered_.emplace(cache_key, std::move(list)).first->second;
  }

  // The position in `list` of its first tag starting at or after `cursor`.
  [[nodiscard]] std::size_t first_at_or_after(const std::vector<std::size_t>& list, std::uint64_t cursor) const {
    return static_cast<std::size_t>(
        std::lower_bound(list.begin(), list.end(), cursor,
                         [&](std::size_t tag, std::uint64_t value) { return tags_[tag].start < value; }) -
        list.begin());
  }

  [[nodiscard]] const HtmlSourceTag& tag(std::size_t index) const { return tags_[index]; }

 private:
  const std::vector<HtmlSourceTag>& tags_;
  std::string_view html_;
  std::string lowered_;
  std::array<std::vector<std::size_t>, kSourceTagNames.size()> named_{};
  std::map<std::string, std::vector<std::size_t>, std::less<>> filtered_;
};

}  // namespace

void count_accessibility(const PageContext& context, ParsedPage& page) {
  if (!context.layers().accessibility) return;
  const HtmlDocument& document = context.document();

  std::unordered_set<std::string_view> label_targets;
  for (const std::uint32_t i : document.elements_named("label")) {
    if (const auto target = document.attribute(i, "for")) label_targets.insert(*target);
  }

  TextPresence text_presence(document);
  std::uint64_t missing_labels = 0;
  std::uint64_t empty_buttons = 0;
  std::uint64_t empty_links = 0;
  for (const std::uint32_t i : document.creation_order()) {
    const std::string_view name = document.name(i);
    if (is_form_control(name)) {
      if (needs_no_label(document.attribute(i, "type"))) continue;
      if (document.has_attribute(i, "aria-label") || document.has_attribute(i, "aria-labelledby") ||
          document.has_attribute(i, "title")) {
        continue;
      }
      const auto id = document.attribute(i, "id");
      if (id && label_targets.contains(*id)) continue;
      ++missing_labels;
    } else if (name == "button") {
      if (text_presence.has_text(i) || document.has_attribute(i, "aria-label") || document.has_attribute(i, "title")) {
        continue;
      }
      ++empty_buttons;
    } else if (name == "a" && document.has_attribute(i, "href")) {
      if (document.element(i).has_element_child) continue;
      if (context.anchor_text(i)) continue;
      if (document.has_attribute(i, "aria-label") || document.has_attribute(i, "title")) continue;
      ++empty_links;
    }
  }
  page.form_missing_label_count = missing_labels;
  page.empty_button_count = empty_buttons;
  page.empty_link_count = empty_links;
}

std::vector<ParsedResource> extract_resources(const PageContext& context, const ParsedPage& page,
                                              DroppedEntries* dropped_entries) {
  std::vector<ParsedResource> resources;
  if (!context.layers().resources) return resources;
  const HtmlDocument& document = context.document();
  const base::Url& base_url = context.base_url();

  std::uint64_t dropped = 0;
  std::array<ResourceGroup, kGroupCount> groups{ResourceGroup(dropped), ResourceGroup(dropped), ResourceGroup(dropped),
                                                ResourceGroup(dropped), ResourceGroup(dropped), ResourceGroup(dropped)};
  const auto kind_of = [](std::string_view kind) { return [kind] { return kind; }; };
  for (const std::uint32_t i : document.creation_order()) {
    const std::string_view name = document.name(i);
    if (name == "link") {
      const auto rel = document.attribute(i, "rel");
      const auto href = document.attribute(i, "href");
      if (!rel || !href) continue;
      const std::vector<std::string> tokens = rel_tokens(*rel);
      const auto has = [&](std::string_view token) {
        return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
      };
      if (has("stylesheet")) {
        groups[kLinks].add(base_url, *href, kind_of(kKindCss));
      } else if (has("amphtml")) {
        groups[kLinks].add(base_url, *href, kind_of("amp"));
      } else if (has("icon") || has("preload") || has("prefetch") || has("modulepreload") ||
                 has("apple-touch-icon")) {
        groups[kLinks].add(base_url, *href, [&] { return kind_or_other(classify_parsed_resource(*href)); });
      }
    } else if (name == "script") {
      if (const auto src = document.attribute(i, "src")) groups[kScripts].add(base_url, *src, kind_of(kKindJs));
    } else if (name == "a") {
      const auto href = document.attribute(i, "href");
      if (!href) continue;
      if (const auto kind = classify_parsed_resource(*href)) groups[kAnchors].add(base_url, *href, kind_of(*kind));
    } else if (name == "video" || name == "audio" || name == "source" || name == "track" || name == "embed" ||
               name == "object") {
      // Media elements are matched by their src, objects by their data; either then takes its
      // src when it has one.
      const auto src = document.attribute(i, "src");
      std::optional<std::string_view> value = src;
      if (name == "object") {
        const auto data = document.attribute(i, "data");
        if (!data) value.reset();
        else if (!value) value = data;
      }
      if (value) {
        groups[kMedia].add(base_url, *value, [&] { return kind_or_other(classify_parsed_resource(*value)); });
      }
      if (name == "source") {
        if (const auto srcset = document.attribute(i, "srcset")) add_srcset_candidates(base_url, *srcset, groups[kSourceSets]);
      }
    } else if (name == "img") {
      if (const auto src = lazy_image_src(document, i)) groups[kImages].add(base_url, *src, kind_of(kKindImage));
      if (const auto srcset = document.attribute(i, "srcset")) add_srcset_candidates(base_url, *srcset, groups[kSourceSets]);
    }
  }

  std::size_t total = 2;
  for (auto& group : groups) total += group.entries().size();
  resources.reserve(total);
  const auto append = [&](ResourceGroup& group) {
    std::move(group.entries().begin(), group.entries().end(), std::back_inserter(resources));
    group.entries() = {};
  };
  if (dropped_entries) dropped_entries->resources += dropped;
  append(groups[kLinks]);
  append(groups[kScripts]);
  append(groups[kAnchors]);
  if (page.og_image) resources.push_back(join_page_url(base_url, *page.og_image, kKindImage));
  if (page.twitter_image) resources.push_back(join_page_url(base_url, *page.twitter_image, kKindImage));
  append(groups[kMedia]);
  append(groups[kImages]);
  append(groups[kSourceSets]);

  // Source lines: the first occurrence of the URL as found, else of its normalized form, searched
  // from the start of the text for every resource (one pass over the text for all of them).
  const std::string_view html = context.html();
  std::vector<std::string_view> patterns;
  patterns.reserve(resources.size());
  for (const ParsedResource& resource : resources) patterns.emplace_back(resource.resource_url);
  const auto found = first_occurrences(html, patterns);
  std::vector<std::size_t> retry;
  std::vector<std::string_view> normalized;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    if (found[i]) {
      resources[i].source_line = context.line_of(*found[i]);
    } else if (resources[i].normalized_resource_url) {
      retry.push_back(i);
      normalized.emplace_back(*resources[i].normalized_resource_url);
    }
  }
  if (!retry.empty()) {
    const auto found_normalized = first_occurrences(html, normalized);
    for (std::size_t k = 0; k < retry.size(); ++k) {
      if (found_normalized[k]) resources[retry[k]].source_line = context.line_of(*found_normalized[k]);
    }
  }
  return resources;
}

void decide_render_need(const PageContext& context, ParsedPage& page) {
  if (!context.layers().technical) return;
  static const Selector spa_root = *Selector::parse("#root, #__next, #app, [data-reactroot]");
  const HtmlDocument& document = context.document();

  std::uint64_t scripts = 0;
  bool spa = false;
  bool noscript_asks = false;
  // An inner noscript's text is part of the outer one's, so once an outer noscript is examined
  // the elements of its subtree need no second look.
  std::uint32_t examined_until = 0;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    const std::string_view name = document.name(i);
    if (name == "script") ++scripts;
    if (!spa && spa_root.matches(document, i)) spa = true;
    if (!noscript_asks && name == "noscript" && i >= examined_until) {
      examined_until = document.element(i).subtree_end;
      document.count_steps(document.texts(i).size());
      for (const std::string_view text : document.texts(i)) {
        if (contains(base::to_lower_full(text), "javascript")) {
          noscript_asks = true;
          break;
        }
      }
    }
  }
  const bool asks_for_javascript = noscript_asks || base::contains_ascii_ci(context.html(), "enable javascript");
  const std::uint64_t text_length = character_count(context.body_text());

  std::optional<std::string_view> reason;
  if (asks_for_javascript) {
    reason = kRenderNoscriptRequiresJs;
  } else if (spa && text_length < kSpaTextThreshold) {
    reason = kRenderSpaRootLowText;
  } else if ((!page.title || !page.h1 || !page.meta_description) && scripts >= kScriptHeavyScriptCount &&
             text_length < kScriptHeavyTextThreshold) {
    reason = kRenderMissingContentScriptHeavy;
  }
  page.render_required = reason.has_value();
  page.render_reason = reason ? std::optional<std::string>(std::string(*reason)) : std::nullopt;
}

void place_dom_items(const PageContext& context, std::vector<DomItem>& items) {
  if (items.empty()) return;
  TagIndex index(context.tags(), context.html());

  // Links are tested by their value, which differs per item. The last anchor tag holding each
  // value, found in one pass over all anchor tags, lets an item whose value no later anchor holds
  // fail at once; the forward walk for the others stops at a match the cursor then moves past.
  const std::vector<std::size_t>& anchors = *index.by_name("a");
  std::vector<std::string> link_values(items.size());
  std::vector<std::uint32_t> link_nodes(items.size(), kNoNode);
  std::vector<std::uint64_t> last_anchor;
  {
    PatternSet set;
    bool any = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].item_type != "link") continue;
      link_values[i] = base::ascii_lower(items[i].primary_value);
      if (link_values[i].empty()) continue;
      link_nodes[i] = set.add(link_values[i]);
      any = true;
    }
    if (any) {
      set.build();
      last_anchor.assign(set.size(), 0);
      for (std::size_t a = 0; a < anchors.size(); ++a) {
        std::uint32_t state = 0;
        for (const char c : index.text(anchors[a])) {
          state = set.step(state, static_cast<unsigned char>(c));
          last_anchor[state] = a + 1;
        }
      }
      set.fold(last_anchor, [](std::uint64_t x, std::uint64_t y) { return std::max(x, y); });
    }
  }

  std::uint64_t cursor = 0;
  const auto place = [&](DomItem& item, std::optional<std::size_t> tag) {
    if (!tag) {
      item.source_line = 0;
      return;
    }
    const HtmlSourceTag& matched = index.tag(*tag);
    item.source_line = context.line_of(matched.start);
    cursor = matched.end;
  };
  const auto first_of = [&](const std::vector<std::size_t>& list) -> std::optional<std::size_t> {
    const std::size_t pos = index.first_at_or_after(list, cursor);
    if (pos == list.size()) return std::nullopt;
    return list[pos];
  };

  for (std::size_t i = 0; i < items.size(); ++i) {
    DomItem& item = items[i];
    const std::string_view type = item.item_type;
    if (type == "title" || type == "h1" || type == "h2") {
      place(item, first_of(*index.by_name(type)));
    } else if (type == "image") {
      place(item, first_of(*index.by_name("img")));
    } else if (type == "canonical") {
      place(item, first_of(index.filtered("canonical", "link", {"canonical"})));
    } else if (type == "amp") {
      place(item, first_of(index.filtered("amp", "link", {"amphtml"})));
    } else if (type == "hreflang") {
      place(item, first_of(index.filtered("hreflang", "link", {"alternate", "hreflang"})));
    } else if (type == "jsonld_empty" || type == "jsonld_error" || type == "jsonld_valid") {
      place(item, first_of(index.filtered("jsonld", "script", {"application/ld+json"})));
    } else if (type == "link") {
      std::size_t pos = index.first_at_or_after(anchors, cursor);
      if (link_values[i].empty()) {
        place(item, pos < anchors.size() ? std::optional<std::size_t>(anchors[pos]) : std::nullopt);
        continue;
      }
      const std::uint64_t last = last_anchor[link_nodes[i]];
      std::optional<std::size_t> match;
      if (last > pos) {
        for (; pos < last; ++pos) {
          if (contains(index.text(anchors[pos]), link_values[i])) {
            match = anchors[pos];
            break;
          }
        }
      }
      place(item, match);
    } else if (type.starts_with("meta-")) {
      std::string_view key = type;
      while (key.starts_with("meta-")) key.remove_prefix(5);
      place(item, first_of(index.meta_with_key(key)));
    } else {
      place(item, std::nullopt);
    }
  }
}

}  // namespace veldcrawl::parser
