#include "parser/html_reader.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace veldcrawl::parser {
namespace {

// Cuts whose prefix does not read back into the same state are tried this many times a piece
// before the piece is cut wherever its bound falls.
constexpr unsigned kMaxCutAttempts = 32;

// Open elements past which a start tag is kept from the parser when the active formatting
// elements it would reopen take the stack there (a multiple of the depth bound).
constexpr std::size_t kStackHeadroom = 2;

// How many of the latest elements closed at the depth bound an end tag is matched against.
constexpr std::size_t kVirtualLookback = 64;

// What the parser is given before the end tag of a form that is the current node (keep_text_in_form):
// a comment, on which it inserts the text it holds.
constexpr std::string_view kFormTextFlush = "<!---->";

// What a piece's prefix opens after a shadow host whose shadow root is closed: an empty
// declarative shadow root, so that the host takes no other.
constexpr std::string_view kShadowRootTaken = "<template shadowrootmode=open></template>";

// The formatting elements of which several can be active at once (not a or nobr, whose start tag
// first ends an active one).
bool repeats_in_formatting(HtmlTag tag) {
  switch (tag) {
    case HtmlTag::b:
    case HtmlTag::big:
    case HtmlTag::code:
    case HtmlTag::em:
    case HtmlTag::font:
    case HtmlTag::i:
    case HtmlTag::s:
    case HtmlTag::small:
    case HtmlTag::strike:
    case HtmlTag::strong:
    case HtmlTag::tt:
    case HtmlTag::u: return true;
    default: return false;
  }
}

// Whether text that ends `held` reads differently when more text follows it than when a tag
// does: a "<" that a tag's "<" made text, a CR (CR LF is one line feed) or what may be a character
// reference ("&no", "&#3"). Past a named reference's longest name, a run of letters and digits
// counts as one.
bool reads_on_into_next(std::string_view held) {
  if (held.empty()) return false;
  const char last = held.back();
  if (last == '<' || last == '\r' || last == '&') return true;
  constexpr std::size_t kLongestReference = 40;
  std::size_t i = held.size();
  const auto alphanumeric = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  while (i > 0 && held.size() - i < kLongestReference && alphanumeric(held[i - 1])) --i;
  if (i == held.size()) return held.back() == '#' && held.size() >= 2 && held[held.size() - 2] == '&';
  if (held.size() - i >= kLongestReference) return true;
  if (i > 0 && held[i - 1] == '#') --i;
  return i > 0 && held[i - 1] == '&';
}

// The start tag `token` of `text` as the parser is given it, where that differs from the text:
// - at most `max_attributes` attributes, the tag cut after the last one kept;
// - an attribute repeated without a value dropped: the parser drops a repeated attribute, but
//   one without a value it leaves in its name buffer when it records no errors, and the next
//   attribute's name then begins with it ("b b href" would give "b" and "bhref"); a space stands
//   in its place, so that a "/" before it does not come to end the tag ("<l '/'>");
// - a NUL that begins an attribute's name written as U+FFFD, which the HTML standard reads there
//   and the parser drops (`<a \0href=/x>` would make a link that no browser has);
// - in attribute values, the stand-in of a numeric character reference the parser's sum of digits
//   would wrap on (looked for when `wrapping_references`: the page holds one).
std::optional<std::string> parser_start_tag(std::string_view text, const HtmlToken& token, std::size_t max_attributes,
                                            bool wrapping_references) {
  const std::vector<HtmlAttributeSpan>& spans = *token.attributes;
  const bool capped = token.attribute_count > max_attributes;
  const auto bare = [](const HtmlAttributeSpan& span) { return span.end == span.name_end; };
  const bool leading_nul = std::any_of(spans.begin(), spans.end(), [&](const HtmlAttributeSpan& span) {
    return span.name_end > span.name_start && text[span.name_start] == '\0';
  });
  const bool may_repeat = spans.size() >= 2 && std::any_of(spans.begin() + 1, spans.end(), bare);
  const auto wrapping = [&](const HtmlAttributeSpan& span) {
    return find_wrapping_reference(text.substr(0, span.value_end), span.value_start);
  };
  const bool wraps = wrapping_references && std::any_of(spans.begin(), spans.end(), [&](const HtmlAttributeSpan& span) {
    return span.value_end > span.value_start && wrapping(span);
  });
  if (!capped && !leading_nul && !may_repeat && !wraps) return std::nullopt;
  std::string out;
  std::size_t copied = token.start;
  const auto copy_to = [&](std::size_t at) {
    out.append(text.substr(copied, at - copied));
    copied = at;
  };
  bool changed = capped;
  std::unordered_set<std::string> seen;
  const std::size_t kept = std::min(spans.size(), max_attributes);
  for (std::size_t i = 0; i < kept; ++i) {
    const HtmlAttributeSpan& span = spans[i];
    const bool repeated =
        may_repeat && !seen.insert(html_attribute_key(text.substr(span.name_start, span.name_end - span.name_start))).second;
    if (repeated && bare(span)) {
      copy_to(span.name_start);
      out.push_back(' ');
      copied = span.end;
      changed = true;
    } else if (span.name_end > span.name_start && text[span.name_start] == '\0') {
      copy_to(span.name_start);
      out.append("\xEF\xBF\xBD");
      copied = span.name_start + 1;
      changed = true;
    }
    if (!wraps || copied >= span.end) continue;
    const std::string_view value = text.substr(0, span.value_end);
    for (std::optional<HtmlWrappingReference> r = wrapping(span); r; r = find_wrapping_reference(value, r->digits_end)) {
      copy_to(r->digits_begin);
      out.append(wrapping_reference_stand_in(*r));
      copied = r->digits_end;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  if (capped) {
    copy_to(spans[kept - 1].end);
    out.append(token.self_closing ? " />" : ">");
  } else {
    copy_to(token.end);
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_html(const HtmlOpenElement& e, HtmlTag tag) {
  return e.ns == HtmlNamespace::html && e.tag == tag;
}

int index_of(const std::vector<HtmlOpenElement>& open, std::uint32_t id) {
  for (std::size_t i = open.size(); i-- > 0;) {
    if (open[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Whether `text` from `at` on spells the name isindex (ASCII case ignored) up to the end of a tag
// name.
bool spells_isindex(std::string_view text, std::size_t at) {
  constexpr std::string_view kName = "isindex";
  if (at + kName.size() > text.size() || !ascii_iequals(text.substr(at, kName.size()), kName)) return false;
  if (at + kName.size() == text.size()) return true;
  const char after = text[at + kName.size()];
  return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' || after == '\f' ||
         after == '\r';
}

// The name an element's tag spells, as the page has it: the stand-in of isindex read back.
std::string_view page_name(std::string_view spelled) {
  return spelled == kIsindexStandIn ? std::string_view("isindex") : spelled;
}

}  // namespace

void give_isindex_stand_in(std::string& tag) {
  const std::size_t name = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
  if (tag.empty() || tag[0] != '<' || !spells_isindex(tag, name)) return;
  tag.replace(name, kIsindexStandIn.size(), kIsindexStandIn);
}

std::size_t HtmlPiece::page_offset(std::size_t piece_offset) const {
  std::size_t hint = 0;
  return page_offset(piece_offset, hint);
}

std::size_t HtmlPiece::page_offset(std::size_t piece_offset, std::size_t& hint) const {
  // The end of the text (where the parser places what the end of the file makes).
  if (piece_offset >= length) return page_end;
  if (segments.empty()) return page_begin + piece_offset;
  // The segment holding the byte: the last one starting at or before it.
  std::size_t at = 0;
  if (hint < segments.size() && segments[hint].piece_offset <= piece_offset) {
    at = hint;
    for (std::size_t step = 0; step < 8 && at + 1 < segments.size() && segments[at + 1].piece_offset <= piece_offset;
         ++step) {
      ++at;
    }
  }
  if (at + 1 < segments.size() && segments[at + 1].piece_offset <= piece_offset) {
    const auto it = std::upper_bound(segments.begin() + static_cast<std::ptrdiff_t>(at), segments.end(), piece_offset,
                                     [](std::size_t offset, const HtmlPieceSegment& s) { return offset < s.piece_offset; });
    at = static_cast<std::size_t>(it - segments.begin()) - 1;
  } else if (at == 0 && segments.front().piece_offset > piece_offset) {
    return segments.front().page_offset;
  }
  hint = at;
  const HtmlPieceSegment& segment = segments[at];
  if (segment.inserted) return segment.page_offset;
  return segment.page_offset + (piece_offset - segment.piece_offset);
}

HtmlReader::HtmlReader(std::string_view page, HtmlReadLimits limits, bool fragment)
    : page_(page),
      limits_(limits),
      fragment_(fragment),
      tokenizer_(page, std::max<std::size_t>(limits.max_attributes, 1)),
      state_(page, fragment) {
  limits_.max_items = std::max<std::uint64_t>(limits_.max_items, 1);
  limits_.max_open = std::max<std::size_t>(limits_.max_open, 4);
  limits_.max_attributes = std::max<std::size_t>(limits_.max_attributes, 1);
  wrapping_references_ = find_wrapping_reference(page_, 0).has_value();
  stand_ins_ = HtmlStandIns::for_text(page_);
  state_.set_stand_ins_given(stand_ins_.has_value());
}

void HtmlReader::record_tags(std::span<const HtmlTag> tags) {
  for (const HtmlTag tag : tags) recorded_.set(static_cast<std::size_t>(tag));
}

void HtmlReader::scan() {
  scan_only_ = true;
  limits_.max_items = std::numeric_limits<std::uint64_t>::max();
  while (next_piece()) {
  }
}

std::optional<HtmlPiece> HtmlReader::next_piece() {
  // The piece before stands as it was read.
  if (mark_) virtual_.keep();
  mark_.reset();
  whole_prefix_.reset();
  leaving_out_ = false;
  if (done_) return std::nullopt;
  std::optional<Prefix> prefix = std::move(next_prefix_);
  next_prefix_.reset();
  const bool exact = next_exact_;
  next_exact_ = true;
  if (prefix) {
    if (std::optional<Prefix> shorter = prefix_leaving_out_divs(*prefix)) {
      mark();
      whole_prefix_ = std::move(prefix);
      whole_exact_ = exact;
      if (std::optional<HtmlPiece> piece = read_piece(std::move(shorter), exact)) return piece;
      return read_again_whole();
    }
  }
  return read_piece(std::move(prefix), exact);
}

std::optional<HtmlPiece> HtmlReader::read_again_whole() {
  if (!mark_) return std::nullopt;
  rewind();
  std::optional<Prefix> prefix = std::move(whole_prefix_);
  whole_prefix_.reset();
  return read_piece(std::move(prefix), whole_exact_);
}

std::optional<HtmlPiece> HtmlReader::read_piece(std::optional<Prefix> prefix, bool exact) {
  begin_piece(std::move(prefix));
  piece_.exact = exact;
  for (;;) {
    const HtmlToken* token = pending_;
    pending_ = nullptr;
    if (!token) {
      state_.compact_attribute_sets(mark_ ? &mark_->state : nullptr);
      tokenizer_.set_foreign(state_.foreign());
      token = &tokenizer_.next();
    }
    if (token->kind == HtmlTokenKind::end_of_file) {
      if (all_tags_) {
        if (const auto& unclosed = tokenizer_.unclosed_tag()) {
          tag_offsets_.push_back(HtmlTagOffset{unclosed->name, unclosed->start, page_.size(), unclosed->end_tag});
        }
      }
      // (The end of the file makes no element: the divs left out need not stand through it.)
      state_.process(*token);
      done_ = true;
      return finish_piece(page_.size(), true);
    }
    ++steps_;
    const bool ends = handle(*token);
    if (leaving_out_ && !left_out_divs_stand()) return std::nullopt;
    if (ends) {
      if (pending_) return finish_piece(pending_->position, false);
      return finish_piece(token->end, false);
    }
  }
}

// ---- Prefixes that leave out divs ----

namespace {

// A div no walk of the tree builder tells from another: made by its own start tag in the HTML
// namespace, in its place (not foster parented).
bool plain_div(const HtmlOpenElement& e) {
  return is_html(e, HtmlTag::div) && e.origin == HtmlOrigin::tag && !e.fostered &&
         !e.html_integration_point && !e.shadow_host;
}

}  // namespace

std::optional<HtmlReader::Prefix> HtmlReader::prefix_leaving_out_divs(const Prefix& whole) {
  leaving_out_ = false;
  if (limits_.min_left_out == 0 || fragment_ || scan_only_) return std::nullopt;
  // The walks over the left-out divs are alike in the body mode, outside templates, with no
  // element whose name misleads the mode reset.
  if (state_.at_risk() || state_.settled_mode() != HtmlInsertionMode::in_body || !state_.template_modes().empty()) {
    return std::nullopt;
  }
  const auto& open = state_.open_elements();
  if (open.size() < 4 || !is_html(open[0], HtmlTag::html) || !is_html(open[1], HtmlTag::body)) return std::nullopt;
  // The longest run of plain divs between the body and the current node.
  std::size_t best_begin = 0;
  std::size_t best_end = 0;
  for (std::size_t i = 2; i + 1 < open.size();) {
    if (!plain_div(open[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end + 1 < open.size() && plain_div(open[end])) ++end;
    if (end - i > best_end - best_begin) {
      best_begin = i;
      best_end = end;
    }
    i = end;
  }
  // The run's last div stays: the piece's elements go below it.
  if (best_end - best_begin < limits_.min_left_out + 1) return std::nullopt;
  const std::size_t left_out_end = best_end - 1;
  std::optional<Prefix> shorter = prefix_for_state(best_begin, left_out_end);
  if (!shorter || !replays_to_state(*shorter, best_begin, left_out_end)) return std::nullopt;
  // The piece's bound and formatting work count as with the whole prefix, so that it ends where
  // it would.
  shorter->items = whole.items;
  shorter->formatting_work = whole.formatting_work;
  leaving_out_ = true;
  left_out_end_ = left_out_end;
  left_out_keeper_ = open[left_out_end].id;
  state_.forget_inner_edits();
  return shorter;
}

bool HtmlReader::left_out_divs_stand() const {
  // The kept div in its place, and nothing taken out of the stack or put into it at or below it
  // (the adoption of a formatting element opened below the run moves the divs of the run, which
  // the piece's parser does not have).
  const auto& open = state_.open_elements();
  return open.size() > left_out_end_ && open[left_out_end_].id == left_out_keeper_ &&
         state_.lowest_inner_edit() > left_out_end_;
}

void HtmlReader::mark() {
  mark_.emplace(Mark{tokenizer_.save(), state_.save(), tags_.size(), tag_offsets_.size(),
                     shadow_roots_.size(), dropped_attributes_, steps_, copies_made_, pending_,
                     text_since_node_, done_, pending_formatting_, pending_at_});
  virtual_.mark();
}

void HtmlReader::rewind() {
  Mark& m = *mark_;
  tokenizer_.restore(m.tokenizer);
  state_.restore(m.state);
  tags_.resize(m.tags);
  tag_offsets_.resize(m.tag_offsets);
  shadow_roots_.resize(m.shadow_roots);
  dropped_attributes_ = m.dropped_attributes;
  steps_ = m.steps;
  copies_made_ = m.copies_made;
  pending_ = m.pending;
  text_since_node_ = m.text_since_node;
  done_ = m.done;
  pending_formatting_ = m.pending_formatting;
  pending_at_ = m.pending_at;
  virtual_.rewind();
  next_prefix_.reset();
  next_exact_ = true;
  leaving_out_ = false;
  mark_.reset();
}

bool HtmlReader::handle(const HtmlToken& token) {
  if ((token.kind == HtmlTokenKind::start_tag || token.kind == HtmlTokenKind::end_tag) && token.name == "isindex") {
    note_isindex_name(token);
  }
  // The elements the parser makes beyond those of the start tags (implied ones and copies of
  // formatting elements, each with its attributes) count as items of the piece too.
  const std::uint64_t copies = state_.copies_weight();
  const std::uint64_t implied = state_.implied_made();
  const bool ends = handle_token(token);
  // An element of an earlier piece moved: the document holds it where it was.
  if (state_.moved_older_element()) piece_.exact = false;
  const std::uint64_t made = state_.copies_weight() - copies;
  const std::uint64_t extra = made + (state_.implied_made() - implied);
  items_ += extra;
  content_items_ += extra;
  copies_made_ += made;
  return ends;
}

bool HtmlReader::past_copies_bound() const {
  return copies_made_ > limits_.max_formatting_copies && !fragment_ && content_items_ > 0 &&
         state_.reconstruction_weight() > 0;
}

bool HtmlReader::handle_token(const HtmlToken& token) {
  if (!pending_formatting_.empty() && reopen_formatting(token)) return false;
  switch (token.kind) {
    case HtmlTokenKind::start_tag:
      return handle_start_tag(token);
    case HtmlTokenKind::end_tag:
      handle_end_tag(token);
      return false;
    case HtmlTokenKind::comment: {
      if (!fragment_ && content_items_ > 0 && items_ + 1 > limits_.max_items) {
        // The piece is full: it ends before the comment, which opens the next.
        cut_before(token);
        return true;
      }
      ++items_;
      ++content_items_;
      const HtmlInsertionMode mode = state_.settled_mode();
      process_guarded(token);
      switch (mode) {
        case HtmlInsertionMode::initial:
        case HtmlInsertionMode::before_html:
        case HtmlInsertionMode::after_body:
        case HtmlInsertionMode::after_frameset:
        case HtmlInsertionMode::after_after_body:
        case HtmlInsertionMode::after_after_frameset:
          // The comment goes to the document or the html element, not where text goes next.
          return false;
        default:
          text_since_node_ = false;
          break;
      }
      if (!may_cut_after()) return false;
      ++cut_attempts_;
      Prefix prefix = *prefix_for_state();
      if (!replays_to_state(prefix)) return false;
      next_prefix_ = std::move(prefix);
      return true;
    }
    case HtmlTokenKind::doctype:
      // Past the initial mode the parser ignores a DOCTYPE (and, in some modes, leaks its
      // strings); in the table text mode it ends the pending characters, so it stays there.
      if (state_.mode() != HtmlInsertionMode::initial && state_.mode() != HtmlInsertionMode::in_table_text) {
        leave_out(token);
        return false;
      }
      process_guarded(token);
      return false;
    case HtmlTokenKind::characters:
    case HtmlTokenKind::cdata: {
      // Text reopens the active formatting elements that are closed: copies the piece must
      // hold room for.
      const std::uint64_t copies = state_.reconstruction_weight();
      if ((copies > 0 && !fragment_ && content_items_ > 0 && items_ + copies > limits_.max_items) ||
          past_copies_bound()) {
        cut_before(token);
        return true;
      }
      text_since_node_ = true;
      // The parser decodes character references in the data state and in RCDATA.
      if (process_guarded(token) && wrapping_references_ && token.kind == HtmlTokenKind::characters &&
          (!token.raw_text || tokenizer_.content_state() == HtmlContentState::rcdata)) {
        mend_wrapping_references(token.start, token.end);
      }
      return false;
    }
    default:
      process_guarded(token);
      return false;
  }
}

void HtmlReader::cut_before(const HtmlToken& token) {
  pending_ = &token;
  next_prefix_ = prefix_for_state();
  // The next piece's first text would be a node of its own, where the parser reading on would
  // add it to the text before the cut.
  next_exact_ = !text_since_node_ && replays_to_state(*next_prefix_);
}

void HtmlReader::record(const HtmlToken& token) {
  // A tag inside a template makes no element of the document (the template's contents are a
  // fragment of their own), so no step places one of its elements there; a shadow root's tags
  // are the page's own.
  const bool in_template = state_.in_inert_template();
  if (all_tags_) {
    tag_offsets_.push_back(HtmlTagOffset{std::string(token.name), token.start, token.end,
                                         token.kind == HtmlTokenKind::end_tag, in_template});
  }
  if (token.kind != HtmlTokenKind::start_tag || recorded_.none() || in_template) return;
  const HtmlTag tag = html_tag_of(token.name);
  if (!recorded_.test(static_cast<std::size_t>(tag))) return;
  tags_.push_back(HtmlSourceTag{static_cast<std::uint32_t>(token.start),
                                static_cast<std::uint32_t>(token.end), tag, state_.in_shadow_root()});
}

bool HtmlReader::process_guarded(const HtmlToken& token) {
  if (!state_.at_risk()) {
    state_.process(token);
    return true;
  }
  const HtmlTreeState::Snapshot saved = state_.save();
  state_.process(token);
  if (!state_.fault()) return true;
  // The parser's own checks would fail on this token: it is kept from the parser.
  state_.restore(saved);
  leave_out(token);
  return false;
}

bool HtmlReader::handle_start_tag(const HtmlToken& read) {
  const std::uint64_t cost = 1 + std::min<std::uint64_t>(read.attribute_count, limits_.max_attributes);
  if ((!fragment_ && content_items_ > 0 && items_ + cost + state_.reconstruction_weight() > limits_.max_items) ||
      past_copies_bound()) {
    cut_before(read);
    return true;
  }
  const HtmlToken& token = without_empty_end_tags(read);
  items_ += cost;
  content_items_ += cost;
  record(token);
  const HtmlTag tag = html_tag_of(token.name);
  if (copies_made_ > limits_.max_formatting_copies && repeats_in_formatting(tag)) {
    // Past the weight of copies the page may make.
    leave_out(token);
    return false;
  }
  steps_ += state_.open_elements().size();
  if (close_for_select_content(token)) return false;

  // The depth bound: the current node is closed first while the stack is full.
  while (state_.open_elements().size() >= limits_.max_open) {
    if (!close_current_node(token.position)) break;
  }

  const std::size_t most_open = limits_.max_open * kStackHeadroom;
  const bool deep = state_.open_elements().size() + state_.active_formatting().size() + 4 > most_open;
  const std::uint32_t made = state_.elements_made();
  // Past the piece's formatting work, a formatting element comes without its attributes (but a
  // link, of which one at most is active).
  HtmlToken stripped;
  const bool strip =
      token.attribute_count > 0 && repeats_in_formatting(tag) &&
      state_.formatting_work() - formatting_work_base_ +
              state_.formatting_work_of(tag, std::min<std::size_t>(token.attribute_count, limits_.max_attributes)) >
          limits_.max_formatting_work;
  if (strip) {
    stripped = token;
    stripped.attribute_count = 0;
    stripped.attributes = &no_attributes_;
  }
  // main and search are special elements (HTML 13.2.4.2, the "special" category), which the
  // parser does not hold as such (search it does not know at all): it is given each as a dir, a
  // special element of the same rules, and the document names them back by the page's tag. A main
  // opened where no walk of the parser down the stack could pass it stays a main. dialog, which
  // the parser does not know, has the rules of main as the parser has them (13.2.6.4.7: its start
  // tag closes a p, its end tag is a block's; it is not special): it is given as a main. A select
  // is given as an applet (kSelectStandIn), an SVG title as a desc (kSvgTitleStandIn).
  std::string_view given_name;
  if (state_.reads_start_tag_as_html()) {
    if (token.name == "search" || (token.name == "main" && main_could_be_passed())) {
      given_name = "dir";
    } else if (token.name == "dialog") {
      given_name = "main";
    } else if (token.name == "select") {
      given_name = kSelectStandIn;
    }
  } else if (token.name == "title" && state_.open_elements().back().ns == HtmlNamespace::svg) {
    given_name = kSvgTitleStandIn;
  }
  const bool renamed = !given_name.empty();
  if (renamed) {
    stripped = token;
    stripped.name = given_name;
  }
  const HtmlToken& processed = strip || renamed ? stripped : token;
  bool kept = true;
  if (deep || state_.at_risk()) {
    const HtmlTreeState::Snapshot saved = state_.save();
    state_.process(processed);
    if (state_.fault() || state_.open_elements().size() > most_open) {
      state_.restore(saved);
      kept = false;
    }
  } else {
    state_.process(processed);
  }
  if (!kept) {
    leave_out(token);
    return false;
  }
  tokenizer_.set_content_state(state_.content_state());
  if (state_.elements_made() != made) text_since_node_ = false;

  if (strip) {
    dropped_attributes_ += token.attribute_count;
    const std::size_t first = token.attributes->front().name_start;
    copy_to(first);
    skip_to(token.end);
    insert_text(first, token.self_closing ? "/>" : ">");
  } else if (std::optional<std::string> edited = parser_start_tag(page_, token, limits_.max_attributes, wrapping_references_)) {
    if (token.attribute_count > limits_.max_attributes) {
      dropped_attributes_ += token.attribute_count - limits_.max_attributes;
    }
    if (renamed) edited->replace(1, token.name.size(), given_name);
    give_isindex_stand_in(*edited);
    copy_to(token.start);
    skip_to(token.end);
    insert_text(token.start, *edited);
  } else if (renamed) {
    copy_to(token.start);
    skip_to(token.start + 1 + token.name.size());
    insert_text(token.start, "<" + std::string(given_name));
  }
  if (!scan_only_ && state_.elements_made() != made) {
    const HtmlOpenElement& current = state_.open_elements().back();
    if (current.shadow_root && current.source == token.start) {
      shadow_roots_.push_back(static_cast<std::uint32_t>(token.start));
    }
  }

  if (state_.elements_made() == made || !may_cut_after()) return false;
  ++cut_attempts_;
  Prefix prefix = *prefix_for_state();
  if (!replays_to_state(prefix)) return false;
  next_prefix_ = std::move(prefix);
  return true;
}

const HtmlToken& HtmlReader::without_empty_end_tags(const HtmlToken& token) {
  if (token.position == token.start) return token;
  // "</>" is ignored (HTML 13.2.5.7, the end tag open state), but the parser begins the text of
  // the tag after it there and reads the tag's name from that text as an end tag's: a foreign
  // element or an unknown one so named is closed by no end tag. The parser is given the tag alone.
  copy_to(token.position);
  skip_to(token.start);
  unprefixed_ = token;
  unprefixed_.position = token.start;
  return unprefixed_;
}

void HtmlReader::handle_end_tag(const HtmlToken& read) {
  const HtmlToken& token = without_empty_end_tags(read);
  record(token);
  if (token.attribute_count > limits_.max_attributes) {
    // End tags' attributes are read (and compared) by the parser's tokenizer too, then dropped.
    dropped_attributes_ += token.attribute_count - limits_.max_attributes;
  }
  const auto& open = state_.open_elements();
  const HtmlTag tag = html_tag_of(token.name);
  // The parser's tree builder takes any two unknown HTML names for the same; foreign end tags
  // name their element as its start tag spelled it, ignoring case.
  const auto names = [&](HtmlTag t, HtmlNamespace ns, std::string_view spelled) {
    return ns == HtmlNamespace::html ? t == tag
                                     : parser_names_equal(spelled, token.name, stand_ins_.has_value());
  };
  const auto stands = [&](const VirtualElement& v) {
    return v.depth >= 1 && v.depth <= open.size() && open[v.depth - 1].id == v.parent;
  };
  while (!virtual_.empty() && !stands(virtual_.back())) virtual_.pop_back();
  // The latest kVirtualLookback elements closed are looked at, the latest first; an entry of
  // several equal ones is looked at as that many.
  for (std::size_t k = virtual_.size(), looked = 0; k-- > 0 && looked < kVirtualLookback;) {
    const VirtualElement& v = virtual_[k];
    if (!stands(v) || !names(v.tag, v.ns, virtual_names_[v.name])) {
      looked += v.count;
      continue;
    }
    // An open element at or above the closed one's place that the end tag names closes as usual.
    bool open_match = false;
    for (std::size_t i = open.size(); i-- > v.depth && !open_match;) {
      open_match = names(open[i].tag, open[i].ns, state_.spelled_name(open[i]));
    }
    if (open_match) break;
    // The end tag closes the element the reader closed already (the latest of the entry's): it
    // is dropped, and the elements open inside that element's place close in its stead.
    const std::size_t depth = v.depth;
    if (v.count > 1) {
      --virtual_.at(k).count;
      virtual_.resize(k + 1);
    } else {
      virtual_.resize(k);
    }
    leave_out(token);
    while (state_.open_elements().size() > depth) {
      if (!close_current_node(token.end)) break;
    }
    return;
  }
  if ((tag == HtmlTag::br || tag == HtmlTag::p) && state_.foreign()) leave_foreign_content(token);
  if ((tag == HtmlTag::title || tag == HtmlTag::desc) && closes_svg_title_as_named(token)) return;
  // In foreign content the parser matches an end tag to its element by the tag's text from "</"
  // to ">", which holds any white space, "/" and attributes after the name: the end tag closes
  // nothing then, where the tokenizer reads the name alone (HTML 13.2.5.9, the tag name state).
  // The parser is given the end tag as "</name>".
  const std::string_view spelled = page_.substr(token.start, token.end - token.start);
  const std::size_t name_end = spelled.size() > 3 ? spelled.find_first_of("\t\n\f\r /", 2) : std::string_view::npos;
  if (name_end != std::string_view::npos && state_.open_elements().size() > 1 &&
      state_.open_elements().back().ns != HtmlNamespace::html) {
    plain_end_tag_.assign(spelled.substr(0, name_end)).push_back('>');
    HtmlToken plain = token;
    plain.text = plain_end_tag_;
    plain.attribute_count = 0;
    if (!process_guarded(plain)) return;
    copy_to(token.start);
    skip_to(token.end);
    std::string given = plain_end_tag_;
    give_isindex_stand_in(given);
    insert_text(token.start, given);
    return;
  }
  if ((tag == HtmlTag::select || tag == HtmlTag::applet) && closes_select(token)) return;
  if ((tag == HtmlTag::dir || token.name == "main" || token.name == "search" || token.name == "dialog") &&
      closes_renamed_as_named(token)) {
    return;
  }
  if (tag == HtmlTag::unknown && closes_unknown_as_named(token)) return;
  if (tag == HtmlTag::form) keep_text_in_form(token.start);
  if (!process_guarded(token)) return;
  if (token.attribute_count > limits_.max_attributes) {
    const HtmlAttributeSpan& last = (*token.attributes)[limits_.max_attributes - 1];
    copy_to(last.end);
    skip_to(token.end);
    insert_text(last.end, ">");
  }
}

bool HtmlReader::reads_by_body_rules(std::string_view name) const {
  // The modes that read an end tag of a block or of an unknown name by the body's rules, where no
  // foreign element takes it first.
  switch (state_.settled_mode()) {
    case HtmlInsertionMode::in_body:
    case HtmlInsertionMode::in_table:
    case HtmlInsertionMode::in_caption:
    case HtmlInsertionMode::in_table_body:
    case HtmlInsertionMode::in_row:
    case HtmlInsertionMode::in_cell:
    case HtmlInsertionMode::after_body:
    case HtmlInsertionMode::after_after_body:
      break;
    default:
      return false;
  }
  return state_.open_elements().size() >= 2 && !foreign_element_closes(name);
}

bool HtmlReader::main_could_be_passed() const {
  // The walks down the stack that stop at a special element: the adoption agency's for its
  // furthest block, "any other end tag", and a list item's for the one to close (which goes on
  // past address, div and p). Each passes a main opened now only to meet an element below it: one
  // that is not special, or a list item, before a special element other than those three.
  const auto& open = state_.open_elements();
  for (std::size_t i = open.size(); i-- > 0;) {
    const HtmlOpenElement& e = open[i];
    if (e.ns == HtmlNamespace::html && (e.tag == HtmlTag::li || e.tag == HtmlTag::dd || e.tag == HtmlTag::dt)) {
      return true;
    }
    if (!is_special_element(e)) return true;
    if (e.ns == HtmlNamespace::html && (e.tag == HtmlTag::address || e.tag == HtmlTag::div || e.tag == HtmlTag::p)) {
      continue;
    }
    return false;
  }
  return false;
}

bool HtmlReader::foreign_element_closes(std::string_view name) const {
  const auto& open = state_.open_elements();
  for (std::size_t i = open.size(); i-- > 1 && open[i].ns != HtmlNamespace::html;) {
    if (parser_names_equal(state_.spelled_name(open[i]), name, stand_ins_.has_value())) return true;
  }
  return false;
}

namespace {

// An element the parser holds as an applet that the page opened as a select.
bool is_select_stand_in(const HtmlTreeState& state, const HtmlOpenElement& e) {
  return is_html(e, HtmlTag::applet) && same_tag_name(state.spelled_name(e), "select");
}

// The elements of the implied end tags (HTML 13.2.6.3).
bool has_implied_end_tag(HtmlTag tag) {
  switch (tag) {
    case HtmlTag::dd:
    case HtmlTag::dt:
    case HtmlTag::li:
    case HtmlTag::optgroup:
    case HtmlTag::option:
    case HtmlTag::p:
    case HtmlTag::rb:
    case HtmlTag::rp:
    case HtmlTag::rt:
    case HtmlTag::rtc:
      return true;
    default:
      return false;
  }
}

// Whether the element's start tag in `page` spells `name` (ASCII case ignored) up to the end of
// its name.
bool spells_name(std::string_view page, const HtmlOpenElement& e, std::string_view name) {
  if (e.origin == HtmlOrigin::implied || e.tag_end < e.tag_start + name.size() + 2) return false;
  const std::string_view tag = page.substr(e.tag_start, e.tag_end - e.tag_start);
  if (tag[0] != '<' || !ascii_iequals(tag.substr(1, name.size()), name)) return false;
  const char after = tag[name.size() + 1];
  return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' || after == '\f' ||
         after == '\r';
}

// An SVG desc the parser holds for the page's SVG title.
bool is_svg_title_stand_in(std::string_view page, const HtmlOpenElement& e) {
  return e.ns == HtmlNamespace::svg && e.tag == HtmlTag::desc && spells_name(page, e, "title");
}

}  // namespace

std::size_t HtmlReader::select_in_scope() const {
  // A select is itself an element that bounds the default scope (13.2.4.2): it is in scope when it
  // is the first such element below the current node.
  const auto& open = state_.open_elements();
  for (std::size_t i = open.size(); i-- > 0;) {
    if (is_select_stand_in(state_, open[i])) return i;
    if (is_scope_boundary_element(open[i])) break;
  }
  return std::string_view::npos;
}

bool HtmlReader::give_end_tag_before(std::string_view name, std::size_t at) {
  HtmlToken like;
  like.kind = HtmlTokenKind::end_tag;
  like.start = like.end = like.position = at;
  return give_end_tag(like, name, at);
}

void HtmlReader::generate_implied_end_tags(std::size_t at, HtmlTag except) {
  const auto& open = state_.open_elements();
  while (open.size() > 1 && open.back().ns == HtmlNamespace::html && has_implied_end_tag(open.back().tag) &&
         open.back().tag != except) {
    // Each is the current node, which its end tag closes alone.
    if (!give_end_tag_before(html_tag_name(open.back().tag), at)) return;
  }
}

bool HtmlReader::close_for_select_content(const HtmlToken& token) {
  if (!state_.reads_start_tag_as_html()) return false;
  const HtmlInsertionMode mode = state_.settled_mode();
  if (mode == HtmlInsertionMode::in_select || mode == HtmlInsertionMode::in_select_in_table) return false;
  const HtmlTag tag = html_tag_of(token.name);
  if (tag != HtmlTag::select && tag != HtmlTag::option && tag != HtmlTag::optgroup && tag != HtmlTag::hr &&
      tag != HtmlTag::input) {
    return false;
  }
  if (select_in_scope() == std::string_view::npos) return false;
  // The body's rules with a select in scope (13.2.6.4.7), where the parser has them as though no
  // select were open.
  switch (tag) {
    case HtmlTag::select:
      // The elements up to the select are popped, and the tag is ignored.
      close_select_stand_in(token.start);
      leave_out(token);
      return true;
    case HtmlTag::option:
    case HtmlTag::optgroup: {
      // The implied end tags are generated (but for optgroup elements, for an option). The parser
      // itself closes an option that is the current node: alone, it needs no end tag.
      const HtmlTag except = tag == HtmlTag::option ? HtmlTag::optgroup : HtmlTag::unknown;
      const auto& open = state_.open_elements();
      const auto implied = [&](const HtmlOpenElement& e) {
        return e.ns == HtmlNamespace::html && has_implied_end_tag(e.tag) && e.tag != except;
      };
      const bool lone_option =
          open.size() > 2 && is_html(open.back(), HtmlTag::option) && !implied(open[open.size() - 2]);
      if (!lone_option) generate_implied_end_tags(token.start, except);
      return false;
    }
    case HtmlTag::hr: {
      // A p in button scope is closed, then the implied end tags are generated.
      const auto& open = state_.open_elements();
      for (std::size_t i = open.size(); i-- > 0;) {
        const HtmlOpenElement& e = open[i];
        if (is_html(e, HtmlTag::p)) {
          give_end_tag_before("p", token.start);
          break;
        }
        if (is_scope_boundary_element(e) || is_html(e, HtmlTag::button)) break;
      }
      generate_implied_end_tags(token.start);
      return false;
    }
    default: {
      // An input closes the select first; but one of type hidden that the table modes read by
      // their own rule (13.2.6.4.9) is inserted where it stands.
      const bool table_rule = mode == HtmlInsertionMode::in_table ||
                              mode == HtmlInsertionMode::in_table_body || mode == HtmlInsertionMode::in_row;
      if (table_rule) {
        for (const HtmlAttributeSpan& span : *token.attributes) {
          const std::string_view name = page_.substr(span.name_start, span.name_end - span.name_start);
          if (!ascii_iequals(name, "type")) continue;
          const std::string_view value = page_.substr(span.value_start, span.value_end - span.value_start);
          if (ascii_iequals(value, "hidden")) return false;
          break;
        }
      }
      // Then the input reopens the active formatting elements.
      close_select_stand_in(token.start);
      give_formatting_start_tags(token.start);
      return false;
    }
  }
}

bool HtmlReader::closes_select(const HtmlToken& token) {
  if (!reads_by_body_rules(token.name)) return false;
  const auto& open = state_.open_elements();
  if (token.name != "select") {
    // The parser closes the nearest applet in table scope on an applet end tag: when that is a
    // select, the standard's applet is not in scope (the select bounds it), and the tag is ignored.
    for (std::size_t i = open.size(); i-- > 0;) {
      const HtmlOpenElement& e = open[i];
      if (is_html(e, HtmlTag::applet)) {
        if (!is_select_stand_in(state_, e)) return false;
        leave_out(token);
        return true;
      }
      if (is_html(e, HtmlTag::html) || is_html(e, HtmlTag::table) || is_html(e, HtmlTag::template_)) break;
    }
    return false;
  }
  // An end tag "select": the elements up to the select in scope are popped; without one in scope
  // it is ignored (13.2.6.4.7).
  if (select_in_scope() == std::string_view::npos) {
    leave_out(token);
    return true;
  }
  if (foreign_element_closes(kSelectStandIn)) leave_foreign_content(token);
  if (foreign_element_closes(kSelectStandIn)) return false;
  copy_to(token.start);
  skip_to(token.end);
  close_select_stand_in(token.start);
  return true;
}

void HtmlReader::close_select_stand_in(std::size_t at) {
  // The select in scope put the last marker on the list: the elements after it are the ones
  // opened in the select, all of which its close leaves closed and active.
  const auto& active = state_.active_formatting();
  std::vector<LeftActive> left;
  for (std::size_t i = active.size(); i-- > 0 && active[i].id != 0;) {
    const HtmlOpenElement& e = active[i];
    left.push_back(LeftActive{e.tag, e.tag_start, e.tag_end, state_.attribute_count(e) == 0});
  }
  std::reverse(left.begin(), left.end());
  if (!give_end_tag_before(kSelectStandIn, at)) return;
  if (left.empty()) return;
  pending_formatting_ = std::move(left);
  pending_at_ = state_.active_formatting().size();
}

bool HtmlReader::reopen_formatting(const HtmlToken& token) {
  // The state's list changed since (an element added to it, a marker, one taken out): the
  // elements would stand elsewhere on it, and are given up.
  if (state_.active_formatting().size() != pending_at_) {
    pending_formatting_.clear();
    return false;
  }
  const HtmlTag tag = html_tag_of(token.name);
  if (token.kind == HtmlTokenKind::end_tag && tag != HtmlTag::br) {
    if (!repeats_in_formatting(tag) && tag != HtmlTag::a && tag != HtmlTag::nobr) return false;
    // The adoption agency's formatting element is the last of the name on the list: one of these
    // when any is, which is no longer open.
    for (std::size_t i = pending_formatting_.size(); i-- > 0;) {
      if (pending_formatting_[i].tag != tag) continue;
      pending_formatting_.erase(pending_formatting_.begin() + static_cast<std::ptrdiff_t>(i));
      record(token);
      leave_out(token);
      return true;
    }
    return false;
  }
  if (token.kind != HtmlTokenKind::start_tag && token.kind != HtmlTokenKind::characters &&
      token.kind != HtmlTokenKind::cdata && token.kind != HtmlTokenKind::end_tag) {
    return false;
  }
  // The start tags whose rules in the body never reopen them (blocks, headings, list items,
  // tables, head elements; search and dialog, which the parser is given by other names, among
  // them) are not tried (a run of them is long on a hostile page).
  static constexpr HtmlTag kNeverReopen[] = {
      HtmlTag::address,    HtmlTag::article, HtmlTag::aside,     HtmlTag::blockquote, HtmlTag::center,
      HtmlTag::details,    HtmlTag::dir,     HtmlTag::div,       HtmlTag::dl,         HtmlTag::fieldset,
      HtmlTag::figcaption, HtmlTag::figure,  HtmlTag::footer,    HtmlTag::header,     HtmlTag::hgroup,
      HtmlTag::menu,       HtmlTag::main,    HtmlTag::nav,       HtmlTag::ol,         HtmlTag::p,
      HtmlTag::section,    HtmlTag::summary, HtmlTag::ul,        HtmlTag::h1,         HtmlTag::h2,
      HtmlTag::h3,         HtmlTag::h4,      HtmlTag::h5,        HtmlTag::h6,         HtmlTag::pre,
      HtmlTag::listing,    HtmlTag::form,    HtmlTag::li,        HtmlTag::dd,         HtmlTag::dt,
      HtmlTag::table,      HtmlTag::hr,      HtmlTag::base,      HtmlTag::link,       HtmlTag::meta,
      HtmlTag::script,     HtmlTag::style,   HtmlTag::template_, HtmlTag::title};
  if (token.kind == HtmlTokenKind::start_tag &&
      (std::find(std::begin(kNeverReopen), std::end(kNeverReopen), tag) != std::end(kNeverReopen) ||
       token.name == "search" || token.name == "dialog")) {
    return false;
  }
  // Whether the token reopens the active formatting elements.
  const HtmlTreeState::Snapshot saved = state_.save();
  const std::uint64_t before = state_.reconstructions();
  state_.process(token);
  const bool reopens = state_.reconstructions() != before;
  state_.restore(saved);
  if (!reopens) return false;
  if (token.kind == HtmlTokenKind::start_tag && tag == HtmlTag::a) {
    // The start tag of a link first takes an active link off the list.
    std::erase_if(pending_formatting_, [](const LeftActive& e) { return e.tag == HtmlTag::a; });
  }
  give_formatting_start_tags(token.position);
  return false;
}

void HtmlReader::give_formatting_start_tags(std::size_t at) {
  const std::vector<LeftActive> elements = std::move(pending_formatting_);
  pending_formatting_.clear();
  for (const LeftActive& e : elements) {
    // Each as its own start tag, read again from the page (the parser makes the element anew).
    const std::string_view text = page_.substr(e.tag_start, e.tag_end - e.tag_start);
    HtmlTokenizer tokenizer(text, limits_.max_attributes);
    HtmlToken token = tokenizer.next();
    if (token.kind != HtmlTokenKind::start_tag) continue;
    std::vector<HtmlAttributeSpan> spans = *token.attributes;
    for (HtmlAttributeSpan& span : spans) {
      span.name_start += e.tag_start;
      span.name_end += e.tag_start;
      span.value_start += e.tag_start;
      span.value_end += e.tag_start;
      span.end += e.tag_start;
    }
    token.start += e.tag_start;
    token.end += e.tag_start;
    token.position = token.start;
    token.attributes = &spans;
    if (e.bare) {
      // Given without its attributes (past the formatting work).
      token.attributes = &no_attributes_;
      token.attribute_count = 0;
    }
    if (!process_guarded(token)) continue;
    // Placed at `at`, it stands for the page's own tag (as the parser's copies do).
    copy_to(at);
    if (!scan_only_) piece_.reopened.push_back(out_.size());
    insert_text(e.tag_start, tag_text(state_.open_elements().back()));
  }
}

bool HtmlReader::closes_svg_title_as_named(const HtmlToken& token) {
  const auto& open = state_.open_elements();
  if (open.size() < 2 || open.back().ns == HtmlNamespace::html) return false;
  // The rules of foreign content for an end tag (13.2.6.5): the nearest element of the tag's name
  // closes, up to the first HTML element. The page's element and the parser's can differ only
  // where an SVG title is held as a desc.
  std::size_t page_target = std::string_view::npos;
  std::size_t parser_target = std::string_view::npos;
  for (std::size_t i = open.size() - 1; i > 0;) {
    const HtmlOpenElement& e = open[i];
    const bool title = is_svg_title_stand_in(page_, e);
    const std::string_view held = state_.spelled_name(e);
    if (page_target == std::string_view::npos &&
        (title ? token.name == "title" : parser_names_equal(held, token.name))) {
      page_target = i;
    }
    if (parser_target == std::string_view::npos && parser_names_equal(held, token.name)) parser_target = i;
    --i;
    if (open[i].ns == HtmlNamespace::html) break;
  }
  if (page_target == parser_target) return false;
  copy_to(token.start);
  skip_to(token.end);
  // Without an element of the name there, the tag goes to the rules of HTML content, where no
  // element the document holds is an HTML desc to close.
  if (page_target == std::string_view::npos) return true;
  // Each end tag of the element's name as the parser holds it closes the nearest element so
  // named: down to the element in turn.
  const std::uint32_t target = open[page_target].id;
  const std::string name(state_.spelled_name(open[page_target]));
  while (std::any_of(open.begin(), open.end(), [&](const HtmlOpenElement& e) { return e.id == target; })) {
    if (!give_end_tag_before(name, token.start)) break;
  }
  return true;
}

void HtmlReader::leave_foreign_content(const HtmlToken& token) {
  // An end tag of br or p in foreign content closes the foreign elements above the nearest HTML
  // element or integration point first, and is then read by the HTML rules (HTML 13.2.6.5);
  // the parser reads it by the HTML rules with the foreign elements still open. It is given their
  // end tags first.
  const auto& open = state_.open_elements();
  const auto stops = [](const HtmlOpenElement& e) {
    return e.ns == HtmlNamespace::html || e.html_integration_point ||
           (e.ns == HtmlNamespace::mathml && (e.tag == HtmlTag::mi || e.tag == HtmlTag::mo || e.tag == HtmlTag::mn ||
                                              e.tag == HtmlTag::ms || e.tag == HtmlTag::mtext));
  };
  while (open.size() > 1 && !stops(open.back())) {
    const std::string_view spelled = state_.spelled_name(open.back());
    if (spelled.empty() || spelled.find_first_of("<>/ \t\n\f\r") != std::string_view::npos) return;
    if (!give_end_tag(token, spelled, token.position)) return;
  }
}

bool HtmlReader::closes_renamed_as_named(const HtmlToken& token) {
  const auto& open = state_.open_elements();
  if (!reads_by_body_rules(token.name)) return false;
  // The end tag closes the element of its own name when one is in scope (HTML 13.2.6.4.7, the
  // end tags of blocks and of dialog); the parser holds main, search and dir elements as dir and
  // main and dialog elements as main, and closes the nearest of the name it is given on each end
  // tag of that name.
  std::size_t named = std::string_view::npos;
  for (std::size_t i = open.size(); i-- > 0;) {
    const HtmlOpenElement& e = open[i];
    if (e.ns == HtmlNamespace::html && (e.tag == HtmlTag::dir || e.tag == HtmlTag::main) &&
        same_tag_name(state_.spelled_name(e), token.name)) {
      named = i;
      break;
    }
    if (is_scope_boundary_element(e)) break;
  }
  if (named == std::string_view::npos) {
    leave_out(token);
    return true;
  }
  const HtmlTag held = open[named].tag;
  const std::string_view given = html_tag_name(held);
  // A foreign element of the given name above the first HTML element would take the given end
  // tag: the foreign elements the page's end tag closes on its way go first.
  if (foreign_element_closes(given)) leave_foreign_content(token);
  if (foreign_element_closes(given)) return false;
  std::size_t held_above = 0;
  for (std::size_t i = named; i < open.size(); ++i) {
    if (is_html(open[i], held)) ++held_above;
  }
  if (held_above == 1 && token.name == given) return false;
  copy_to(token.start);
  skip_to(token.end);
  for (std::size_t k = 0; k < held_above; ++k) {
    if (!give_end_tag(token, given, token.start)) break;
  }
  return true;
}

bool HtmlReader::closes_unknown_as_named(const HtmlToken& token) {
  const auto& open = state_.open_elements();
  if (!reads_by_body_rules(token.name)) return false;
  // These modes read the end tag of an unknown name by the body's "any other end tag" rule: the
  // nearest element of the tag's name closes, unless a special element comes first (HTML
  // 13.2.6.4.7). The parser takes any two unknown names for the same and closes the nearest
  // unknown element.
  std::size_t nearest = std::string_view::npos;
  std::size_t named = std::string_view::npos;
  for (std::size_t i = open.size(); i-- > 0;) {
    const HtmlOpenElement& e = open[i];
    if (e.ns == HtmlNamespace::html && e.tag == HtmlTag::unknown) {
      if (nearest == std::string_view::npos) nearest = i;
      if (same_tag_name(state_.spelled_name(e), token.name)) {
        named = i;
        break;
      }
    }
    if (is_special_element(e)) break;
  }
  if (named == nearest) return false;
  if (named == std::string_view::npos) {
    // No element of the name is open where the tag could close it: the tag is ignored.
    leave_out(token);
    return true;
  }
  // One end tag for each unknown element down to the named one, which the parser closes in turn.
  const std::uint32_t target = open[named].id;
  if (!process_guarded(token)) return true;
  HtmlToken after = token;
  after.start = after.position = after.end = token.end;
  while (std::any_of(open.begin(), open.end(), [&](const HtmlOpenElement& e) { return e.id == target; })) {
    if (!give_end_tag(after, token.name, token.end)) break;
  }
  return true;
}

bool HtmlReader::close_current_node(std::size_t at) {
  const auto& open = state_.open_elements();
  if (open.size() <= 1) return false;
  const HtmlOpenElement current = open.back();
  std::string name;
  if (current.ns == HtmlNamespace::html && current.tag != HtmlTag::unknown) {
    name = html_tag_name(current.tag);
  } else {
    name = state_.spelled_name(current);
  }
  const bool plain_name = !name.empty() && name.find_first_of("<>/ \t\n\f\r") == std::string::npos;
  if (!plain_name) {
    // An element whose name no end tag spells as the parser reads it: none closes a foreign one;
    // the parser takes any unknown name for an unknown HTML element's.
    if (current.ns != HtmlNamespace::html || name.empty()) return false;
    name = "x";
  }
  std::string text = "</" + name + ">";
  HtmlToken end_tag;
  end_tag.kind = HtmlTokenKind::end_tag;
  end_tag.start = end_tag.end = end_tag.position = at;
  std::string lowered = name;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  end_tag.name = lowered;
  end_tag.text = text;
  const std::size_t before = open.size();
  const std::uint32_t below = open[before - 2].id;
  const bool form_pointed = is_html(current, HtmlTag::form) && current.id == state_.form();
  if (state_.pops_current_on_its_end_tag()) {
    // The common case (a page of nested div elements closes one at every start tag past the
    // bound): nothing to save, the end tag closes the node.
    state_.process(end_tag);
  } else {
    const HtmlTreeState::Snapshot saved = state_.save();
    state_.process(end_tag);
    if (state_.fault() || state_.open_elements().size() >= before) {
      state_.restore(saved);
      return false;
    }
  }
  steps_ += before;
  if (form_pointed) insert_text(at, kFormTextFlush);
  give_isindex_stand_in(text);
  VirtualElement closed{current.tag, current.ns, 0, static_cast<std::uint32_t>(before - 1), below, 1};
  if (current.ns != HtmlNamespace::html) {
    const auto [it, added] =
        virtual_name_ids_.try_emplace(lowered, static_cast<std::uint32_t>(virtual_names_.size()));
    if (added) virtual_names_.push_back(std::move(lowered));
    closed.name = it->second;
  }
  if (!virtual_.empty()) {
    const VirtualElement& last = virtual_.back();
    if (last.tag == closed.tag && last.ns == closed.ns && last.name == closed.name && last.depth == closed.depth &&
        last.parent == closed.parent) {
      ++virtual_.at(virtual_.size() - 1).count;
      insert_text(at, text);
      return true;
    }
  }
  virtual_.push_back(closed);
  insert_text(at, text);
  return true;
}

// ---- The piece being built ----

void HtmlReader::begin_piece(std::optional<Prefix> prefix) {
  piece_ = HtmlPiece{};
  out_.clear();
  editing_ = false;
  skipped_ = false;
  items_ = 0;
  content_items_ = 0;
  cut_attempts_ = 0;
  const std::size_t begin = pending_ ? pending_->position : tokenizer_.position();
  piece_.page_begin = begin;
  copied_ = begin;
  if (prefix && !scan_only_) {
    editing_ = true;
    out_ = std::move(prefix->text);
    piece_.segments = std::move(prefix->segments);
    piece_.prefix_length = out_.size();
    piece_.prefix_elements = std::move(prefix->elements);
    items_ = prefix->items;
    // The prefix opens the open elements only: the parser reading it holds no formatting element
    // that is closed (which text would reopen), and the state follows it. (A piece that needed
    // them is not exact.)
    state_.drop_closed_formatting();
  }
  state_.watch_moves_of_elements_before(state_.elements_made());
  const std::uint64_t prefix_work = prefix ? prefix->formatting_work : 0;
  formatting_work_base_ = state_.formatting_work() - std::min(prefix_work, state_.formatting_work());
}

void HtmlReader::copy_to(std::size_t page_offset) {
  if (scan_only_ || page_offset <= copied_) return;
  if (!editing_) {
    // Until the first change the piece is the page's own text; from then on it is a copy.
    editing_ = true;
    out_.reserve(std::min<std::size_t>(page_.size() - piece_.page_begin, std::size_t{1} << 20));
  }
  if (skipped_ && page_[copied_] != '<' && reads_on_into_next(out_)) {
    // What the piece holds before the left-out token would read on into the text after it
    // ("<" then "/p", "&no" then "t;", CR then LF). An empty end tag, which makes no token,
    // keeps them apart as the page had them.
    piece_.segments.push_back(HtmlPieceSegment{out_.size(), copied_, true});
    out_.append("</>");
  }
  skipped_ = false;
  const bool joins = !piece_.segments.empty() && !piece_.segments.back().inserted &&
                     piece_.segments.back().page_offset + (out_.size() - piece_.segments.back().piece_offset) ==
                         copied_;
  if (!joins) piece_.segments.push_back(HtmlPieceSegment{out_.size(), copied_, false});
  const std::size_t held = out_.size();
  out_.append(page_.substr(copied_, page_offset - copied_));
  // The names of isindex tags in the bytes copied, as the stand-in (of the same length).
  const std::size_t width = kIsindexStandIn.size();
  for (auto it = std::lower_bound(isindex_names_.begin(), isindex_names_.end(), copied_ >= width ? copied_ - width + 1 : 0);
       it != isindex_names_.end() && *it < page_offset; ++it) {
    for (std::size_t k = std::max(*it, copied_); k < std::min(*it + width, page_offset); ++k) {
      out_[held + (k - copied_)] = kIsindexStandIn[k - *it];
    }
  }
  copied_ = page_offset;
}

void HtmlReader::insert_text(std::size_t page_offset, std::string_view text) {
  if (scan_only_) return;
  copy_to(page_offset);
  editing_ = true;
  skipped_ = false;
  piece_.segments.push_back(HtmlPieceSegment{out_.size(), page_offset, true});
  out_.append(text);
}

void HtmlReader::leave_out(const HtmlToken& token) {
  copy_to(token.position);
  skip_to(token.end);
}

void HtmlReader::mend_wrapping_references(std::size_t begin, std::size_t end) {
  if (scan_only_) return;
  const std::string_view text = page_.substr(0, end);
  for (std::optional<HtmlWrappingReference> r = find_wrapping_reference(text, begin); r;
       r = find_wrapping_reference(text, r->digits_end)) {
    insert_text(r->digits_begin, wrapping_reference_stand_in(*r));
    copied_ = r->digits_end;
  }
}

bool HtmlReader::give_end_tag(const HtmlToken& like, std::string_view name, std::size_t at) {
  const std::string text = "</" + std::string(name) + ">";
  HtmlToken end_tag = like;
  end_tag.name = name;
  end_tag.text = text;
  end_tag.attribute_count = 0;
  const std::size_t before = state_.open_elements().size();
  if (!process_guarded(end_tag) || state_.open_elements().size() >= before) return false;
  std::string given = text;
  give_isindex_stand_in(given);
  insert_text(at, given);
  return true;
}

void HtmlReader::note_isindex_name(const HtmlToken& token) {
  if (scan_only_) return;
  const std::size_t name = token.start + (token.kind == HtmlTokenKind::end_tag ? 2 : 1);
  if (!spells_isindex(page_, name)) return;
  if (isindex_names_.empty() || isindex_names_.back() < name) isindex_names_.push_back(name);
  // The piece is a copy from here on, for copy_to to write the stand-in.
  editing_ = true;
}

void HtmlReader::keep_text_in_form(std::size_t at) {
  const auto& open = state_.open_elements();
  if (open.size() < 2 || !is_html(open.back(), HtmlTag::form) || open.back().id != state_.form()) return;
  insert_text(at, kFormTextFlush);
}

void HtmlReader::skip_to(std::size_t page_offset) {
  if (scan_only_) return;
  editing_ = true;
  if (page_offset > copied_) skipped_ = true;
  copied_ = std::max(copied_, page_offset);
}

HtmlPiece HtmlReader::finish_piece(std::size_t page_end, bool last) {
  piece_.last = last;
  piece_.page_end = page_end;
  if (!scan_only_ && editing_) {
    copy_to(page_end);
    piece_.owned = std::move(out_);
    out_.clear();
    piece_.length = piece_.owned->size();
  } else {
    piece_.segments.assign(1, HtmlPieceSegment{0, piece_.page_begin, false});
    piece_.length = page_end - piece_.page_begin;
  }
  if (stand_ins_ && !scan_only_) give_stand_ins(piece_, page_, *stand_ins_);
  return std::move(piece_);
}

void give_stand_ins(HtmlPiece& piece, std::string_view page, const HtmlStandIns& stand_ins) {
  const std::string_view text = piece.text(page);
  const std::vector<HtmlReplacedCharacter> replaced = find_replaced_by_parser(text);
  if (replaced.empty()) return;
  // Where an offset of the text comes to lie: each stand-in is 4 bytes, the character it stands
  // for 1 to 4. (No offset the parser reports lies inside a character.)
  std::vector<std::size_t> grown(replaced.size() + 1, 0);
  for (std::size_t i = 0; i < replaced.size(); ++i) grown[i + 1] = grown[i] + (4 - replaced[i].length);
  const auto moved = [&](std::size_t offset) {
    const auto before =
        std::lower_bound(replaced.begin(), replaced.end(), offset,
                         [](const HtmlReplacedCharacter& c, std::size_t at) { return c.at < at; });
    return offset + grown[static_cast<std::size_t>(before - replaced.begin())];
  };
  std::string out;
  out.reserve(text.size() + grown.back());
  stand_ins.give(text, out);
  // A stand-in in bytes of the page is text of the reader's own, which stands for the character's
  // place in the page; one in text the reader wrote is part of that text.
  std::vector<HtmlPieceSegment> segments;
  segments.reserve(piece.segments.size() + 2 * replaced.size());
  std::size_t next = 0;
  for (std::size_t s = 0; s < piece.segments.size(); ++s) {
    const HtmlPieceSegment& segment = piece.segments[s];
    const std::size_t end = s + 1 < piece.segments.size() ? piece.segments[s + 1].piece_offset : text.size();
    while (next < replaced.size() && replaced[next].at < segment.piece_offset) ++next;
    if (segment.inserted) {
      segments.push_back({moved(segment.piece_offset), segment.page_offset, true});
      continue;
    }
    std::size_t from = segment.piece_offset;
    for (; next < replaced.size() && replaced[next].at < end; ++next) {
      const HtmlReplacedCharacter& c = replaced[next];
      if (c.at > from)
        segments.push_back({moved(from), segment.page_offset + (from - segment.piece_offset), false});
      segments.push_back({moved(c.at), segment.page_offset + (c.at - segment.piece_offset), true});
      from = c.at + c.length;
    }
    if (from < end || from == segment.piece_offset) {
      segments.push_back({moved(from), segment.page_offset + (from - segment.piece_offset), false});
    }
  }
  piece.segments = std::move(segments);
  piece.prefix_length = moved(piece.prefix_length);
  for (HtmlPrefixElement& element : piece.prefix_elements) {
    if (element.piece_offset != std::string_view::npos) element.piece_offset = moved(element.piece_offset);
  }
  piece.length = out.size();
  piece.owned = std::move(out);
  piece.stand_ins = stand_ins;
}

// ---- Cuts ----

bool HtmlReader::may_cut_after() const {
  if (fragment_ || scan_only_) return false;
  if (items_ < limits_.max_items / 2 || cut_attempts_ >= kMaxCutAttempts) return false;
  // Formatting elements still to reopen have no place in a prefix either.
  if (!pending_formatting_.empty()) return false;
  if (tokenizer_.content_state() != HtmlContentState::data) return false;
  switch (state_.mode()) {
    case HtmlInsertionMode::text:
    case HtmlInsertionMode::in_table_text:
    // Characters in these modes go before the table, behind what the document already holds.
    case HtmlInsertionMode::in_table:
    case HtmlInsertionMode::in_table_body:
    case HtmlInsertionMode::in_row:
    case HtmlInsertionMode::in_column_group:
      return false;
    default:
      break;
  }
  if (state_.fostered_open() > 0) return false;
  const auto& open = state_.open_elements();
  std::unordered_set<std::uint32_t> formatting;
  for (const HtmlOpenElement& e : state_.active_formatting()) {
    if (e.id == 0) continue;
    // A formatting element closed but still active is reopened by the next text: the prefix
    // would have to make it without a place in the page.
    if (index_of(open, e.id) < 0) return false;
    formatting.insert(e.id);
  }
  // An end tag of a formatting element with a special element open inside it moves what is
  // below that element, part of which the document already holds.
  bool special_above = false;
  for (std::size_t i = open.size(); i-- > 0;) {
    if (special_above && formatting.count(open[i].id)) return false;
    if (is_special_element(open[i])) special_above = true;
  }
  return true;
}

std::string HtmlReader::tag_text(const HtmlOpenElement& element) const {
  const std::string_view text = page_.substr(element.tag_start, element.tag_end - element.tag_start);
  // A formatting element given to the parser without its attributes (past the formatting work).
  if (element.ns == HtmlNamespace::html && repeats_in_formatting(element.tag) && state_.attribute_count(element) == 0) {
    std::string tag = "<";
    tag.append(html_tag_name(element.tag));
    tag.push_back('>');
    return tag;
  }
  // The tag as the parser had it: a main or search element as a dir, a dialog as a main, a select
  // as an applet, an SVG title as a desc.
  std::string out;
  HtmlTokenizer tokenizer(text, limits_.max_attributes);
  for (;;) {
    const HtmlToken& token = tokenizer.next();
    if (token.kind == HtmlTokenKind::end_of_file) {
      out = text;
      break;
    }
    if (token.kind != HtmlTokenKind::start_tag) continue;
    std::optional<std::string> edited = parser_start_tag(text, token, limits_.max_attributes, wrapping_references_);
    out = edited ? std::move(*edited) : std::string(text);
    break;
  }
  constexpr std::string_view kTitle = "title";
  if (is_svg_title_stand_in(page_, element)) out.replace(1, kTitle.size(), kSvgTitleStandIn);
  const std::string_view spelled = state_.spelled_name(element);
  const std::string_view held = html_tag_name(element.tag);
  if (element.ns == HtmlNamespace::html &&
      (element.tag == HtmlTag::dir || element.tag == HtmlTag::main || element.tag == HtmlTag::applet) &&
      !spelled.empty() && !ascii_iequals(spelled, held)) {
    out.replace(1, spelled.size(), held);
  }
  give_isindex_stand_in(out);
  return out;
}

std::optional<HtmlReader::Prefix> HtmlReader::prefix_for_state(std::size_t left_out_begin,
                                                               std::size_t left_out_end) const {
  Prefix prefix;
  std::string& out = prefix.text;
  const auto copy = [&](std::size_t page_offset, std::string_view text) {
    prefix.segments.push_back(HtmlPieceSegment{out.size(), page_offset, false});
    out.append(text);
  };
  const auto insert = [&](std::size_t page_offset, std::string_view text) {
    prefix.segments.push_back(HtmlPieceSegment{out.size(), page_offset, true});
    out.append(text);
  };
  if (state_.doctype_end() > state_.doctype_start()) {
    copy(state_.doctype_start(), page_.substr(state_.doctype_start(), state_.doctype_end() - state_.doctype_start()));
  }
  const auto& open = state_.open_elements();
  const HtmlInsertionMode mode = state_.settled_mode();
  const bool stale_form = state_.form() != 0 && index_of(open, state_.form()) < 0;
  for (std::size_t i = 0; i < open.size(); ++i) {
    const HtmlOpenElement& e = open[i];
    HtmlPrefixElement element{e.tag, e.ns, std::string_view::npos, e.source};
    element.shadow_root = e.shadow_root;
    if (i >= left_out_begin && i < left_out_end) {
      element.left_out = true;
      prefix.elements.push_back(element);
      continue;
    }
    if (e.origin != HtmlOrigin::implied && e.tag_end > e.tag_start) {
      element.piece_offset = out.size();
      const std::string text = tag_text(e);
      const std::size_t kept = std::min<std::size_t>(text.size(), e.tag_end - e.tag_start);
      std::size_t same = 0;
      while (same < kept && text[same] == page_[e.tag_start + same]) ++same;
      copy(e.tag_start, std::string_view(text).substr(0, same));
      if (same < text.size()) insert(e.tag_start + same, std::string_view(text).substr(same));
      ++prefix.items;
    } else if (is_html(e, HtmlTag::html) || is_html(e, HtmlTag::head) ||
               (is_html(e, HtmlTag::body) && !state_.frameset_ok())) {
      element.piece_offset = out.size();
      insert(e.source, std::string("<") + std::string(html_tag_name(e.tag)) + ">");
      ++prefix.items;
    }
    prefix.elements.push_back(element);
    if (e.shadow_host && !(i + 1 < open.size() && open[i + 1].shadow_root)) {
      // A host whose shadow root is closed takes no other: an empty one says so to the replay and
      // the parser (HTML 13.2.6.4.4), and the document keeps nothing of it.
      insert(e.source, kShadowRootTaken);
      prefix.items += 1;
    }
    if (i == 0 && state_.has_head() && (open.size() < 2 || !is_html(open[1], HtmlTag::head))) {
      insert(e.source, "<head></head>");
      prefix.items += 1;
    }
    if (is_html(e, HtmlTag::body) && stale_form) {
      // The form element pointer names a form no longer open, so later form tags are ignored.
      insert(e.source, "<table><form></table>");
      prefix.items += 2;
    }
  }
  switch (mode) {
    case HtmlInsertionMode::after_body:
      insert(page_.size(), "</body>");
      break;
    case HtmlInsertionMode::after_after_body:
      insert(page_.size(), "</body></html>");
      break;
    case HtmlInsertionMode::after_frameset:
      insert(page_.size(), "<frameset></frameset>");
      prefix.items += 1;
      break;
    case HtmlInsertionMode::after_after_frameset:
      insert(page_.size(), "<frameset></frameset></html>");
      prefix.items += 1;
      break;
    default:
      break;
  }
  // The prefix's items count the attributes its tags carry too; each tag is at most the limit.
  return prefix;
}

bool HtmlReader::replays_to_state(Prefix& prefix, std::size_t left_out_begin, std::size_t left_out_end) const {
  HtmlTokenizer tokenizer(prefix.text, limits_.max_attributes);
  HtmlTreeState replay(prefix.text, fragment_);
  replay.set_stand_ins_given(stand_ins_.has_value());
  for (;;) {
    tokenizer.set_foreign(replay.foreign());
    const HtmlToken& token = tokenizer.next();
    if (token.kind == HtmlTokenKind::end_of_file) break;
    replay.process(token);
    prefix.formatting_work = replay.formatting_work();
    if (replay.fault()) return false;
    if (token.kind == HtmlTokenKind::start_tag) tokenizer.set_content_state(replay.content_state());
  }
  if (tokenizer.content_state() != tokenizer_.content_state()) return false;
  const HtmlTreeState& a = state_;
  const HtmlTreeState& b = replay;
  if (a.settled_mode() != b.settled_mode() || a.template_modes() != b.template_modes() ||
      a.has_head() != b.has_head() || a.frameset_ok() != b.frameset_ok() || a.quirks() != b.quirks() ||
      a.ignores_linefeed() != b.ignores_linefeed() || a.fostered_open() != b.fostered_open()) {
    return false;
  }
  const auto& open_a = a.open_elements();
  const auto& open_b = b.open_elements();
  // The replay's open elements stand for the page's with the left-out ones taken away.
  const std::size_t left_out = left_out_end - left_out_begin;
  const auto page_index = [&](int replay_index) {
    return replay_index >= static_cast<int>(left_out_begin) ? replay_index + static_cast<int>(left_out) : replay_index;
  };
  if (open_a.size() != open_b.size() + left_out) return false;
  for (std::size_t i = 0; i < open_b.size(); ++i) {
    const HtmlOpenElement& x = open_a[static_cast<std::size_t>(page_index(static_cast<int>(i)))];
    const HtmlOpenElement& y = open_b[i];
    if (x.tag != y.tag || x.ns != y.ns || x.html_integration_point != y.html_integration_point ||
        x.shadow_root != y.shadow_root || x.shadow_host != y.shadow_host) {
      return false;
    }
    if (x.ns != HtmlNamespace::html && !ascii_iequals(a.spelled_name(x), page_name(b.spelled_name(y)))) return false;
  }
  const int form_a = a.form() == 0 ? -2 : index_of(open_a, a.form());
  const int form_b = b.form() == 0 ? -2 : index_of(open_b, b.form());
  if (form_a != (form_b >= 0 ? page_index(form_b) : form_b)) return false;
  const auto& active_a = a.active_formatting();
  const auto& active_b = b.active_formatting();
  if (active_a.size() != active_b.size()) return false;
  for (std::size_t i = 0; i < active_a.size(); ++i) {
    const HtmlOpenElement& x = active_a[i];
    const HtmlOpenElement& y = active_b[i];
    if ((x.id == 0) != (y.id == 0)) return false;
    if (x.id == 0) continue;
    if (x.tag != y.tag || x.ns != y.ns) return false;
    const int at_b = index_of(open_b, y.id);
    if (index_of(open_a, x.id) != (at_b >= 0 ? page_index(at_b) : at_b)) return false;
    if (!b.same_attributes(x, a, y)) return false;
  }
  return true;
}

std::vector<HtmlTagOffset> scan_html_tag_offsets(std::string_view text) {
  HtmlReader reader(text, HtmlReadLimits{});
  reader.record_all_tags();
  reader.scan();
  return std::move(reader.all_tags());
}

}  // namespace veldcrawl::parser
