/*
 * Follows an HTML5 tree builder over the tokenizer's tokens without building a tree: it keeps just
 * the state that decides how the next token is read. process() turns a tokenizer token into one or
 * more Token values, handle() sends each to the rules of the current insertion mode or of foreign
 * content, and repeats while a rule sets reprocess_. The rules share the stack of open elements,
 * the list of active formatting elements, the current mode and the stack of template modes. A rule
 * may also set content_state_, which process() first resets to data, so it has to be read after
 * process() and before the next token is tokenized. Where the parser being followed would fail,
 * fault_ is set and later tokens are ignored. Copies of a state share one vector of attribute
 * sets, which save(), restore() and compact_attribute_sets() keep in step.
 */
#include "parser/html_tree_state.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "base/utf8.hpp"
#include "parser/html_stand_ins.hpp"

namespace veldcrawl::parser {
namespace {

using Tag = HtmlTag;
using Mode = HtmlInsertionMode;
using Ns = HtmlNamespace;

// Indexed by the numeric value of HtmlTag, so the order here has to be the order of the
// enumerators. The last entry, the empty string, is the name returned for a tag that has no known
// name.
constexpr std::string_view kTagNames[] = {
    "html", "head", "title", "base", "link", "meta", "style", "script", "noscript", "template", "body",
    "article", "section", "nav", "aside", "h1", "h2", "h3", "h4", "h5", "h6", "hgroup", "header", "footer",
    "address", "p", "hr", "pre", "blockquote", "ol", "ul", "li", "dl", "dt", "dd", "figure", "figcaption", "main",
    "div", "a", "em", "strong", "small", "s", "cite", "q", "dfn", "abbr", "data", "time", "code", "var", "samp",
    "kbd", "sub", "sup", "i", "b", "u", "mark", "ruby", "rt", "rp", "bdi", "bdo", "span", "br", "wbr", "ins",
    "del", "image", "img", "iframe", "embed", "object", "param", "video", "audio", "source", "track", "canvas",
    "map", "area", "math", "mi", "mo", "mn", "ms", "mtext", "mglyph", "malignmark", "annotation-xml", "svg",
    "foreignobject", "desc", "table", "caption", "colgroup", "col", "tbody", "thead", "tfoot", "tr", "td", "th",
    "form", "fieldset", "legend", "label", "input", "button", "select", "datalist", "optgroup", "option",
    "textarea", "keygen", "output", "progress", "meter", "details", "summary", "menu", "menuitem", "applet",
    "acronym", "bgsound", "dir", "frame", "frameset", "noframes", "isindex", "listing", "xmp", "nextid", "noembed",
    "plaintext", "rb", "strike", "basefont", "big", "blink", "center", "font", "marquee", "multicol", "nobr",
    "spacer", "tt", "rtc", ""};
// Catches a name added without its enumerator or the reverse. It does not catch two names in
// swapped places, which would quietly give both tags the wrong identity.
static_assert(std::size(kTagNames) == kHtmlTagCount);

// A set of tags, as the tree builder's lists name them.
struct TagSet {
  // Room for 192 tag values, one bit each. Value 70, for example, is word 70 / 64 = 1 and bit 70 %
  // 64 = 6. An enumerator of 192 or more would need a fourth word.
  std::uint64_t bits[3] = {};
  // Built when the program is compiled: the sets are the tree builder's fixed lists. (Taken by
  // value: clang 14 fails to compile a reference to such a temporary.)
  consteval TagSet(std::initializer_list<Tag> tags) {
    for (const Tag tag : tags) {
      const auto i = static_cast<unsigned>(tag);
      bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }
  [[nodiscard]] constexpr bool has(Tag tag) const {
    const auto i = static_cast<unsigned>(tag);
    // Tag::unknown is tested apart, so an unlisted name is in no set. The namespace is not looked
    // at here; html_in() and the switches on the namespace add that test.
    return tag != Tag::unknown && ((bits[i / 64] >> (i % 64)) & 1u) != 0;
  }
};

// Both parts matter: an SVG title and an HTML title share Tag::title, and a comparison of the tag
// alone would let the foreign one close or satisfy the HTML one.
bool is_html(const HtmlOpenElement& e, Tag tag) {
  return e.ns == Ns::html && e.tag == tag;
}
bool html_in(const HtmlOpenElement& e, TagSet set) {
  return e.ns == Ns::html && set.has(e.tag);
}

constexpr TagSet kHeadings{Tag::h1, Tag::h2, Tag::h3, Tag::h4, Tag::h5, Tag::h6};
// The elements generate_implied_end_tags() may close without an end tag of their own.
constexpr TagSet kImpliedEnd{Tag::dd, Tag::dt, Tag::li, Tag::option, Tag::optgroup, Tag::p,
                             Tag::rp, Tag::rb, Tag::rt, Tag::rtc};
// Used for the end tag of a template, which also has to close table parts left open inside it.
constexpr TagSet kImpliedEndThoroughly{Tag::caption, Tag::colgroup, Tag::dd, Tag::dt, Tag::li, Tag::option,
                                       Tag::optgroup, Tag::p, Tag::rp, Tag::rt, Tag::rtc, Tag::tbody,
                                       Tag::td, Tag::tfoot, Tag::th, Tag::thead, Tag::tr};
// With the two foreign sets that follow, the elements at which a search for an element in scope
// stops. The list, button and table scopes in in_scope() are built from these or from shorter
// lists.
constexpr TagSet kScopeHtml{Tag::applet, Tag::caption, Tag::html, Tag::table, Tag::td, Tag::th,
                            Tag::marquee, Tag::object, Tag::template_};
constexpr TagSet kScopeMathml{Tag::mi, Tag::mo, Tag::mn, Tag::ms, Tag::mtext, Tag::annotation_xml};
constexpr TagSet kScopeSvg{Tag::foreignobject, Tag::desc, Tag::title};
constexpr TagSet kMathmlTextIntegration{Tag::mi, Tag::mo, Tag::mn, Tag::ms, Tag::mtext};
// The special elements stop the search for a list item to close and the search of an ordinary end
// tag. In adoption_agency() the first special element above the formatting element is the block
// that gets moved.
constexpr TagSet kSpecialHtml{
    Tag::address, Tag::applet, Tag::area, Tag::article, Tag::aside, Tag::base, Tag::basefont, Tag::bgsound,
    Tag::blockquote, Tag::body, Tag::br, Tag::button, Tag::caption, Tag::center, Tag::col, Tag::colgroup,
    Tag::menuitem, Tag::dd, Tag::details, Tag::dir, Tag::div, Tag::dl, Tag::dt, Tag::embed, Tag::fieldset,
    Tag::figcaption, Tag::figure, Tag::footer, Tag::form, Tag::frame, Tag::frameset, Tag::h1, Tag::h2, Tag::h3,
    Tag::h4, Tag::h5, Tag::h6, Tag::head, Tag::header, Tag::hgroup, Tag::hr, Tag::html, Tag::iframe, Tag::img,
    Tag::input, Tag::li, Tag::link, Tag::listing, Tag::marquee, Tag::menu, Tag::meta, Tag::nav,
    Tag::noembed, Tag::noframes, Tag::noscript, Tag::object, Tag::ol, Tag::p, Tag::param, Tag::plaintext,
    Tag::pre, Tag::script, Tag::section, Tag::select, Tag::style, Tag::summary, Tag::table, Tag::tbody, Tag::td,
    Tag::template_, Tag::textarea, Tag::tfoot, Tag::th, Tag::thead, Tag::title, Tag::tr, Tag::ul, Tag::wbr,
    Tag::xmp};
constexpr TagSet kSpecialMathml{Tag::mi, Tag::mo, Tag::mn, Tag::ms, Tag::mtext, Tag::annotation_xml};
constexpr TagSet kSpecialSvg{Tag::foreignobject, Tag::desc};
// Start tags that end foreign content. The font tag is not listed, because it breaks out just when
// it has a color, face or size attribute, which foreign_content() tests itself.
constexpr TagSet kBreakout{Tag::b, Tag::big, Tag::blockquote, Tag::body, Tag::br, Tag::center, Tag::code,
                           Tag::dd, Tag::div, Tag::dl, Tag::dt, Tag::em, Tag::embed, Tag::h1, Tag::h2, Tag::h3,
                           Tag::h4, Tag::h5, Tag::h6, Tag::head, Tag::hr, Tag::i, Tag::img, Tag::li,
                           Tag::listing, Tag::menu, Tag::meta, Tag::nobr, Tag::ol, Tag::p, Tag::pre, Tag::ruby,
                           Tag::s, Tag::small, Tag::span, Tag::strong, Tag::strike, Tag::sub, Tag::sup,
                           Tag::table, Tag::tt, Tag::u, Tag::ul, Tag::var};

bool is_special(const HtmlOpenElement& e) {
  switch (e.ns) {
    case Ns::html: return kSpecialHtml.has(e.tag);
    case Ns::mathml: return kSpecialMathml.has(e.tag);
    case Ns::svg: return kSpecialSvg.has(e.tag);
  }
  return false;
}

bool is_scope_boundary(const HtmlOpenElement& e) {
  switch (e.ns) {
    case Ns::html: return kScopeHtml.has(e.tag);
    case Ns::mathml: return kScopeMathml.has(e.tag);
    case Ns::svg: return kScopeSvg.has(e.tag);
  }
  return false;
}

bool is_mathml_text_integration_point(const HtmlOpenElement& e) {
  return e.ns == Ns::mathml && kMathmlTextIntegration.has(e.tag);
}

char lower(char c) {
  // ASCII letters only and independent of the locale, so the bytes of a multi-byte UTF-8 character
  // pass through unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A tag's name as the tokenizer reads it from the page's text: a NUL as U+FFFD.
std::string nul_as_replacement(std::string_view text) {
  std::string out;
  // A NUL grows from one byte to three, so the spare 8 bytes cover four of them before the string
  // has to grow.
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\0') {
      out.append("\xEF\xBF\xBD");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Compares two spelled names the way the parser does, so that an end tag in foreign content closes
// the same element here as there. For example "a\0x" and "a\0y" are equal: both have three bytes,
// and the comparison ends at the shared NUL.
bool parser_names_equal(std::string_view a, std::string_view b, bool stand_ins) {
  // Of equal length, and equal ignoring ASCII case up to the first NUL (the C library's
  // strncasecmp, with which the parser compares them). A stand-in is no ASCII letter and holds no
  // NUL, so the names given compare as the page's do but for their lengths.
  if (a.size() != b.size() && !stand_ins) return false;
  if (stand_ins && length_with_stand_ins(a) != length_with_stand_ins(b)) return false;
  if (a.size() != b.size()) {
    // Equal lengths given: the names are equal up to a NUL that comes before they part.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (lower(a[i]) != lower(b[i])) return false;
      if (a[i] == '\0') return true;
    }
    // The shorter name ran out with no shared NUL before it, so the parser's comparison would
    // still meet a difference.
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

bool same_tag_name(std::string_view a, std::string_view b) {
  // The common case needs no allocation. With a NUL in either name both are rewritten first, so a
  // NUL in one matches a literal U+FFFD in the other.
  if (a.find('\0') == std::string_view::npos && b.find('\0') == std::string_view::npos) return iequals(a, b);
  return iequals(nul_as_replacement(a), nul_as_replacement(b));
}

namespace {

// The C library's white space, by which the parser cuts an element's name out of its start tag.
bool is_c_space(char c) {
  // Unlike the tokenizer's white space this includes the vertical tab. The tokenizer keeps a
  // vertical tab inside a tag name, while spelled_name() cuts the name there.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An attribute name as the tokenizer builds it: ASCII lower case, NUL as U+FFFD.
// An attribute's text as the reader gives it to the parser: a NUL that begins its name as
// U+FFFD (which the parser would drop).
void append_attribute_text(std::string& out, std::string_view raw) {
  if (!raw.empty() && raw.front() == '\0') {
    out.append("\xEF\xBF\xBD");
    raw.remove_prefix(1);
  }
  out.append(raw);
}

// Builds the form in which names are compared: "HREF" and "href" both give "href". The result can
// be longer than the input, as a NUL becomes three bytes.
std::string attribute_key(std::string_view raw) {
  std::string key;
  key.reserve(raw.size());
  for (const char c : raw) {
    if (c == '\0') {
      key.append("\xEF\xBF\xBD");
    } else {
      key.push_back(lower(c));
    }
  }
  return key;
}

// Matches a raw name against a known one without building a key. `lowered` must already be in
// lower case. A NUL in the raw name fails at once, because the tokenizer would have made it
// U+FFFD.
bool key_equals(std::string_view raw, std::string_view lowered) {
  if (raw.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0' || lower(raw[i]) != lowered[i]) return false;
  }
  return true;
}

// One character of a run in the data state: its kind and where the next begins.
enum class CharKind : std::uint8_t { space, linefeed, null, other };

// `next` is past the character decoded, by at least one byte, which is what lets the loops over a
// run end.
struct DecodedChar {
  CharKind kind;
  std::size_t next;
};

bool is_digit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Classifies a numeric reference, which differs from the same byte in the text. A CR written as a
// reference is plain white space and not a line feed, and the number 0 falls under `other`, not
// `null`, because such a reference yields U+FFFD.
CharKind kind_of_code_point(std::uint32_t c) {
  switch (c) {
    case '\n': return CharKind::linefeed;
    case '\t':
    case '\f':
    case '\r':
    case ' ': return CharKind::space;
    default: return CharKind::other;
  }
}

// Reads one character at `i`, which must be inside the run. `raw` is the token's raw_text flag:
// with it a NUL and an ampersand count as ordinary characters.
DecodedChar decode_char(std::string_view run, std::size_t i, bool raw) {
  const char c = run[i];
  if (raw && (c == '\0' || c == '&')) return {CharKind::other, i + 1};
  switch (c) {
    case '\n': return {CharKind::linefeed, i + 1};
    // CR LF is one line feed and a lone CR is one too. If the pair were read as two, a newline
    // dropped after a pre start tag would leave its second half behind.
    case '\r': return {CharKind::linefeed, i + 1 < run.size() && run[i + 1] == '\n' ? i + 2 : i + 1};
    case '\t':
    case '\f':
    case ' ': return {CharKind::space, i + 1};
    case '\0': return {CharKind::null, i + 1};
    case '&': break;
    default: {
      // One character of UTF-8 (an invalid byte is one character too).
      const auto b = static_cast<unsigned char>(c);
      // The lead byte gives the expected length, and the loop shortens it at the first byte that
      // is not a continuation. For E2 82 61 the expected 3 becomes 2, so the letter 61 is read as
      // a character of its own. A stray continuation byte has length 1.
      std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= run.size() || (static_cast<unsigned char>(run[i + k]) & 0xC0) != 0x80) {
          n = k;
          break;
        }
      }
      return {CharKind::other, i + n};
    }
  }
  // A character reference: only the ones that name white space change what the tree builder does.
  if (i + 1 < run.size() && run[i + 1] == '#') {
    std::size_t j = i + 2;
    bool hex = false;
    if (j < run.size() && (run[j] == 'x' || run[j] == 'X')) {
      hex = true;
      ++j;
    }
    // Without a digit, as in "&#x;", this is no reference: the ampersand alone is taken as an
    // ordinary character.
    if (j < run.size() && is_digit(run[j], hex)) {
      // A number past U+10FFFF is U+FFFD (the reader gives the parser one it sums without
      // wrapping).
      std::uint32_t value = 0;
      while (j < run.size() && is_digit(run[j], hex)) {
        // Capped after each digit, so a long row of digits cannot wrap the 32-bit value: the
        // largest intermediate is 0x110000 * 16 + 15. A wrapped sum could otherwise land on the
        // number of a white space character. "&#10;" sums to 10 and is a line feed.
        value = std::min<std::uint32_t>(value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit_value(run[j])),
                                        0x110000);
        ++j;
      }
      // The semicolon is taken when present, but the reference counts without it.
      if (j < run.size() && run[j] == ';') ++j;
      return {kind_of_code_point(value), j};
    }
    return {CharKind::other, i + 1};
  }
  // These two names are matched in exact case and with their semicolon. compare() clamps at the
  // end of the run, so a name cut short there simply fails to match.
  if (run.compare(i, 5, "&Tab;") == 0) return {CharKind::space, i + 5};
  if (run.compare(i, 9, "&NewLine;") == 0) return {CharKind::linefeed, i + 9};
  // Any other reference starts with a character that is neither white space nor NUL, so passing
  // just the ampersand is enough; the rest of the name is read as ordinary letters.
  return {CharKind::other, i + 1};
}

}  // namespace

namespace {

// The known names in an open-addressed table: every tag name the tokenizer builds is looked up.
class TagTable {
 public:
  TagTable() {
    // Tag::unknown marks a free slot, both for the insertion below and for the search in find().
    slots_.fill(Tag::unknown);
    // The bound leaves out the last entry, the empty name, which must not take a slot.
    for (std::size_t i = 0; i + 1 < kHtmlTagCount; ++i) {
      // isindex is an unknown name to the HTML standard, and the reader gives the parser (whose
      // retired rule for it invents a form) another unknown name in its place.
      if (static_cast<Tag>(i) == Tag::isindex) continue;
      std::size_t at = hash(kTagNames[i]);
      while (slots_[at] != Tag::unknown) at = (at + 1) % kSlots;
      slots_[at] = static_cast<Tag>(i);
      longest_ = std::max(longest_, kTagNames[i].size());
    }
  }
  [[nodiscard]] Tag find(std::string_view name) const {
    // The length test rejects long names without hashing them. The probing below ends because the
    // table has 512 slots and far fewer names, so a free slot is met.
    if (name.empty() || name.size() > longest_) return Tag::unknown;
    for (std::size_t at = hash(name);; at = (at + 1) % kSlots) {
      const Tag tag = slots_[at];
      if (tag == Tag::unknown || kTagNames[static_cast<std::size_t>(tag)] == name) return tag;
    }
  }

 private:
  static constexpr std::size_t kSlots = 512;
  static std::size_t hash(std::string_view name) {
    // An FNV-1a hash. The upper bits are folded in at the end because the reduction to 512 slots
    // would otherwise use just the lowest nine.
    std::uint32_t h = 2166136261u;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return (h ^ (h >> 15)) % kSlots;
  }
  std::array<Tag, kSlots> slots_{};
  std::size_t longest_ = 0;
};

}  // namespace

std::string html_attribute_key(std::string_view raw) {
  return attribute_key(raw);
}

// Expects the name as the tokenizer builds it, already lowered. The table is built at the first
// call and read after that; the language makes that first initialization happen once even with
// several threads. A name not in the table, isindex among them, gives Tag::unknown.
HtmlTag html_tag_of(std::string_view lowered_name) {
  static const TagTable table;
  return table.find(lowered_name);
}

// Gives the spelling in lower case, so template_ comes back as "template" and a foreign object as
// "foreignobject", not in the mixed case SVG uses.
std::string_view html_tag_name(HtmlTag tag) {
  return kTagNames[static_cast<std::size_t>(tag)];
}

// Tells whether a run holds anything but NULs (non_null) and anything but NULs and white space
// (non_space). A space followed by "&#32;" sets the first and not the second. An empty run sets
// neither.
HtmlTextRun classify_text_run(std::string_view run, bool raw_text) {
  HtmlTextRun result;
  std::size_t i = 0;
  while (i < run.size()) {
    const char c = run[i];
    // A character that cannot be white space, NUL or the start of a reference settles both
    // answers, so the usual run of words ends the scan at its first letter without decoding.
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ' && c != '\0' && c != '&') {
      result.non_null = result.non_space = true;
      return result;
    }
    const DecodedChar d = decode_char(run, i, raw_text);
    if (d.kind == CharKind::other) {
      result.non_null = result.non_space = true;
      return result;
    }
    if (d.kind != CharKind::null) result.non_null = true;
    i = d.next;
  }
  return result;
}

// One token as the tree builder meets it: the tokenizer's runs of characters are handed over one
// character at a time, as the parser's tokenizer emits them.
struct HtmlTreeState::Token {
  // `tag` has a meaning for the two tag kinds. `cdata` stands for a whole CDATA section with
  // something other than NULs in it, and is_text() leaves it out.
  enum class Kind : std::uint8_t { start_tag, end_tag, comment, doctype, whitespace, character, null, cdata, eof };
  Kind kind = Kind::eof;
  Tag tag = Tag::unknown;
  bool linefeed = false;
  bool self_closing = false;
  // Where the parser places the token, and one past its text: the parser's text of a token runs
  // from its position.
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  // Points at the caller's token, so a Token is good for the duration of process() and must not be
  // stored. Its attributes and DOCTYPE fields are read through here.
  const HtmlToken* source = nullptr;

  [[nodiscard]] bool is_start(Tag t) const { return kind == Kind::start_tag && tag == t; }
  [[nodiscard]] bool is_end(Tag t) const { return kind == Kind::end_tag && tag == t; }
  [[nodiscard]] bool start_in(TagSet set) const { return kind == Kind::start_tag && set.has(tag); }
  [[nodiscard]] bool end_in(TagSet set) const { return kind == Kind::end_tag && set.has(tag); }
  [[nodiscard]] bool is_text() const { return kind == Kind::whitespace || kind == Kind::character; }
};

// The shared vector starts with one empty set, so that index 0 can mean an element without kept
// attributes; keep_attributes() returns 0 for a tag with none.
HtmlTreeState::HtmlTreeState(std::string_view text, bool fragment)
    : text_(text), fragment_(fragment), attribute_sets_(std::make_shared<std::vector<AttributeSet>>(1)) {
  if (!fragment) return;
  // The fragment's root: an html element the parser makes before the first token, under which
  // the tokens are read as in a body.
  Element root;
  root.id = next_id_++;
  root.tag = Tag::html;
  root.origin = HtmlOrigin::implied;
  push(root);
  mode_ = Mode::in_body;
}

// The copy shares the vector of attribute sets and records its size. Sets are appended as the page
// is read, so the size is enough to tell which ones came later.
HtmlTreeState::Snapshot HtmlTreeState::save() const {
  return Snapshot{*this, attribute_sets_->size()};
}

void HtmlTreeState::restore(const Snapshot& snapshot) {
  // The pointer is held across the assignment and put back, so this state keeps its own vector.
  // Cutting it to the saved size drops the sets made since, to which the restored elements do not
  // refer.
  const auto sets = attribute_sets_;
  *this = snapshot.state;
  attribute_sets_ = sets;
  attribute_sets_->resize(snapshot.attribute_sets);
}

// Gives the name as the page spells it, case included, cut the way the parser cuts it: "<Foo:bar
// x>" gives "Foo:bar". The view points into the page text.
std::string_view HtmlTreeState::spelled_name(const HtmlOpenElement& element) const {
  // An implied element has no text of its own. A range shorter than two bytes is refused as well,
  // because one byte is removed from each end below.
  if (element.origin == HtmlOrigin::implied || element.tag_end <= element.tag_start + 1) return {};
  // An SVG desc, or an SVG title the reader gives the parser as one (kSvgTitleStandIn): the parser
  // spells it as it was given.
  if (element.ns == Ns::svg && element.tag == Tag::desc) return "desc";
  // tag_start is where the parser places the tag, which can lie before its "<". For "</><mi>" the
  // range covers both pieces, the cut meets "/" at once and the name is empty.
  std::string_view tag = text_.substr(element.tag_start, element.tag_end - element.tag_start);
  // "<name ... >": the name runs to white space or "/" (or to the closing ">").
  tag.remove_prefix(1);
  tag.remove_suffix(1);
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (is_c_space(tag[i]) || tag[i] == '/') return tag.substr(0, i);
  }
  return tag;
}

// ---- Tokens ----

void HtmlTreeState::process(const HtmlToken& token) {
  // After a fault the state no longer matches the parser's, so nothing more is read.
  if (fault_) return;
  // Each token starts from the data state, and a start tag that opens raw text sets another one
  // later. Without the reset the state of an earlier element would still be reported.
  content_state_ = HtmlContentState::data;
  Token t;
  // Offsets are kept in 32 bits here, so the text has to be shorter than 4 GiB.
  t.start = static_cast<std::uint32_t>(token.position);
  t.end = static_cast<std::uint32_t>(token.end);
  t.source = &token;
  switch (token.kind) {
    case HtmlTokenKind::characters:
      process_text(token, false);
      return;
    case HtmlTokenKind::cdata:
      process_text(token, true);
      return;
    case HtmlTokenKind::start_tag:
      t.kind = Token::Kind::start_tag;
      t.tag = html_tag_of(token.name);
      t.self_closing = token.self_closing;
      break;
    case HtmlTokenKind::end_tag:
      t.kind = Token::Kind::end_tag;
      t.tag = html_tag_of(token.name);
      break;
    case HtmlTokenKind::comment:
      t.kind = Token::Kind::comment;
      break;
    case HtmlTokenKind::doctype:
      t.kind = Token::Kind::doctype;
      break;
    case HtmlTokenKind::end_of_file:
      t.kind = Token::Kind::eof;
      break;
  }
  if (t.kind != Token::Kind::eof) {
    handle(t);
    // A fragment has no head element; the parser fails in the head modes, which a mode reset
    // misled by a foreign head element reaches.
    if (fragment_ && (mode_ == Mode::before_head || mode_ == Mode::in_head || mode_ == Mode::in_head_noscript ||
                      mode_ == Mode::after_head)) {
      // The token itself has been handled by now; the fault takes effect from the next one on.
      fault_ = true;
    }
    return;
  }
  // The end of the file: every element it closes, and every element left open, ends there (but
  // a body or html element whose end tag was seen keeps that end).
  at_end_ = true;
  handle(t);
  // pop() has already recorded the elements that the end of the file closed, since at_end_ was set
  // before the call. What is still on the stack is added after them, outermost first.
  open_at_end_.insert(open_at_end_.end(), open_.begin(), open_.end());
  std::erase_if(open_at_end_, [&](const Element& e) {
    return (closed_body_ && is_html(e, Tag::body)) || (closed_html_ && is_html(e, Tag::html));
  });
}

void HtmlTreeState::process_text(const HtmlToken& token, bool cdata) {
  // A token with its own text was added by the reader and its characters are not in the page;
  // otherwise the range of the page is the run.
  const std::string_view run = token.text.empty() ? text_.substr(token.start, token.end - token.start) : token.text;
  Token t;
  t.source = &token;
  if (cdata) {
    // The section's characters, "<![CDATA[" and "]]>" aside: each is a CDATA character token
    // (NUL a NUL token), and in foreign content the first of them changes all the rest change.
    std::string_view body = run.substr(std::min<std::size_t>(9, run.size()));
    // A section the text ends in has no "]]>" to remove. For "<![CDATA[]]>" nothing is left
    // between the two marks, and no token is handed over.
    if (body.size() >= 3 && body.substr(body.size() - 3) == "]]>") body.remove_suffix(3);
    if (body.empty()) return;
    t.start = static_cast<std::uint32_t>(token.position);
    // The section is handed over as a single token: `null` when it consists of NULs alone, `cdata`
    // when it holds anything else.
    t.kind = body.find_first_not_of(std::string_view("\0", 1)) == std::string_view::npos ? Token::Kind::null
                                                                                          : Token::Kind::cdata;
    handle(t);
    return;
  }
  std::size_t i = 0;
  while (i < run.size()) {
    // The first character takes the token's position, which dropped markup before it can move
    // forward in the page's order; later characters are placed at their own offsets.
    t.start = static_cast<std::uint32_t>(i == 0 ? token.position : token.start + i);
    const DecodedChar d = decode_char(run, i, token.raw_text);
    switch (d.kind) {
      case CharKind::space: t.kind = Token::Kind::whitespace; t.linefeed = false; break;
      case CharKind::linefeed: t.kind = Token::Kind::whitespace; t.linefeed = true; break;
      case CharKind::null: t.kind = Token::Kind::null; t.linefeed = false; break;
      case CharKind::other: t.kind = Token::Kind::character; t.linefeed = false; break;
    }
    // Characters go through handle() singly until a mode is reached that can take the rest at
    // once. With "\n x" before the html element, the white space is ignored and the "x" opens
    // html, head and body, which leaves the body mode.
    handle(t);
    i = d.next;
    if (i >= run.size()) return;
    // Where the characters that follow change nothing but what the first of them changed, the rest
    // of the run is read at once.
    const bool html_integration = !open_.empty() && current().html_integration_point;
    const bool mathml_text = !open_.empty() && is_mathml_text_integration_point(current());
    const bool foreign_chars = foreign() && !html_integration && !mathml_text;
    const std::string_view rest = run.substr(i);
    if (foreign_chars) {
      const HtmlTextRun kind = classify_text_run(rest, token.raw_text);
      if (kind.non_space) frameset_ok_ = false;
      // (A NUL is U+FFFD there.)
      if (mode_ == Mode::in_table_text && (kind.non_space || rest.find('\0') != std::string_view::npos)) {
        table_text_non_space_ = true;
      }
      return;
    }
    switch (mode_) {
      case Mode::in_body:
      case Mode::in_template:
      case Mode::in_caption:
      case Mode::in_cell: {
        const HtmlTextRun kind = classify_text_run(rest, token.raw_text);
        // The first character may have been a NUL or a dropped line feed, which reopens no
        // formatting. When it did reopen them, this call finds the last entry open and changes
        // nothing but the call counter.
        if (kind.non_null) reconstruct_formatting();
        if (kind.non_space) frameset_ok_ = false;
        return;
      }
      case Mode::text:
      case Mode::in_select:
      case Mode::in_select_in_table:
      case Mode::in_frameset:
      case Mode::after_frameset:
        // In these modes further characters change no state, so there is nothing to classify.
        return;
      case Mode::in_table_text:
        if (classify_text_run(rest, token.raw_text).non_space) table_text_non_space_ = true;
        return;
      default:
        // The remaining modes, those before the body among them, treat white space and other
        // characters differently, so the loop goes on one character at a time.
        break;
    }
  }
}

// Runs one token through the rules until none asks for another round by setting reprocess_. The
// flag is cleared at the start of each round, so a rule that wants the token read again has to
// have changed the mode or the stack, or the loop would not end.
void HtmlTreeState::handle(Token& t) {
  do {
    reprocess_ = false;
    // Drops the line feed that directly follows a pre, listing or textarea start tag. The flag is
    // cleared below by the next token of whatever kind, so a line feed further on is kept.
    if (ignore_linefeed_ && t.kind == Token::Kind::whitespace && t.linefeed) {
      ignore_linefeed_ = false;
      return;
    }
    ignore_linefeed_ = false;
    // Noted as soon as the end tag is seen, whether or not the mode acts on it. process() uses
    // both flags to decide which elements still count as open at the end of the file.
    if (t.is_end(Tag::body)) closed_body_ = true;
    if (t.is_end(Tag::html)) closed_html_ = true;
    // With an empty stack there is no current node to ask, and the token is read by the HTML
    // rules.
    if (open_.empty()) {
      html_content(t);
      continue;
    }
    // A reference into the stack: the rules called below may push or pop, so it must not be used
    // after them.
    const Element& node = current();
    const bool chars = t.is_text() || t.kind == Token::Kind::null;
    // Chooses between the mode's rules and those of foreign content. Inside a MathML mi, text and
    // a start tag such as p are read as HTML, but mglyph stays MathML. End tags are not part of
    // the integration cases, so with a foreign current node they go to foreign_content().
    const bool html = node.ns == Ns::html ||
                      (is_mathml_text_integration_point(node) &&
                       (chars || (t.kind == Token::Kind::start_tag && t.tag != Tag::mglyph &&
                                  t.tag != Tag::malignmark))) ||
                      (node.ns == Ns::mathml && node.tag == Tag::annotation_xml && t.is_start(Tag::svg)) ||
                      (node.html_integration_point && (t.kind == Token::Kind::start_tag || chars)) ||
                      t.kind == Token::Kind::eof;
    if (html) {
      html_content(t);
    } else {
      foreign_content(t);
    }
  } while (reprocess_ && !fault_);
}

// The mode functions may call one another directly to borrow rules; mode_ then still names the
// mode the token was met in, which in_body_start_tag() and in_table() rely on.
void HtmlTreeState::html_content(Token& t) {
  switch (mode_) {
    case Mode::initial: initial(t); break;
    case Mode::before_html: before_html(t); break;
    case Mode::before_head: before_head(t); break;
    case Mode::in_head: in_head(t); break;
    case Mode::in_head_noscript: in_head_noscript(t); break;
    case Mode::after_head: after_head(t); break;
    case Mode::in_body: in_body(t); break;
    case Mode::text: text_mode(t); break;
    case Mode::in_table: in_table(t); break;
    case Mode::in_table_text: in_table_text(t); break;
    case Mode::in_caption: in_caption(t); break;
    case Mode::in_column_group: in_column_group(t); break;
    case Mode::in_table_body: in_table_body(t); break;
    case Mode::in_row: in_row(t); break;
    case Mode::in_cell: in_cell(t); break;
    case Mode::in_select: in_select(t); break;
    case Mode::in_select_in_table: in_select_in_table(t); break;
    case Mode::in_template: in_template(t); break;
    case Mode::after_body: after_body(t); break;
    case Mode::in_frameset: in_frameset(t); break;
    case Mode::after_frameset: after_frameset(t); break;
    case Mode::after_after_body: after_after_body(t); break;
    case Mode::after_after_frameset: after_after_frameset(t); break;
  }
}

// ---- Elements ----

HtmlOpenElement HtmlTreeState::make(const Token& t, HtmlNamespace ns, HtmlOrigin origin) {
  // Makes the element without pushing it. Attributes are not kept here: the branches for
  // formatting elements set that field themselves, as theirs are compared later.
  Element e;
  e.id = next_id_++;
  e.tag = t.tag;
  e.ns = ns;
  e.origin = origin;
  e.source = t.start;
  e.tag_start = t.start;
  e.tag_end = t.end;
  // Inside these elements start tags and text return to the HTML rules although the element is
  // foreign. For annotation-xml it depends on the encoding attribute, so it has to be decided
  // while the token's attributes are at hand.
  if (ns == Ns::svg) {
    e.html_integration_point = t.tag == Tag::foreignobject || t.tag == Tag::desc || t.tag == Tag::title;
  } else if (ns == Ns::mathml && t.tag == Tag::annotation_xml) {
    e.html_integration_point =
        attribute_is(t, "encoding", "text/html") || attribute_is(t, "encoding", "application/xhtml+xml");
  }
  return e;
}

HtmlOpenElement HtmlTreeState::make_implied(HtmlTag tag, const Token& t) {
  Element e;
  e.id = next_id_++;
  ++implied_made_;
  e.tag = tag;
  e.origin = HtmlOrigin::implied;
  // An empty range at the offset of the token that caused the element, so nothing of that token's
  // text is taken for the element's own.
  e.source = e.tag_start = e.tag_end = t.start;
  return e;
}

namespace {

// Foreign elements whose names the parser's reset of the insertion mode reads as HTML ones.
bool misleads_mode_reset(const HtmlOpenElement& e) {
  static constexpr TagSet kResetNames{Tag::select, Tag::td, Tag::th, Tag::tr, Tag::tbody, Tag::thead, Tag::tfoot,
                                      Tag::caption, Tag::colgroup, Tag::table, Tag::template_, Tag::head,
                                      Tag::body, Tag::frameset, Tag::html};
  return e.ns != Ns::html && kResetNames.has(e.tag);
}

}  // namespace

// True when the mode may not fit the stack: a foreign element that misleads reset_insertion_mode()
// is open, or a select or cell mode is on without an HTML element to match. In those states
// closing the select or cell would be a fault.
bool HtmlTreeState::at_risk() const {
  if (misleading_ > 0) return true;
  switch (mode_) {
    case Mode::in_select:
    case Mode::in_select_in_table: return !has_open(Tag::select);
    case Mode::in_cell: return !has_open(Tag::td) && !has_open(Tag::th);
    default: return false;
  }
}

bool HtmlTreeState::pops_current_on_its_end_tag() const {
  // Answers without running the end tag: in the body mode, with an HTML current node that has no
  // rule of its own, the end tag of that node pops exactly that node.
  if (fault_ || mode_ != Mode::in_body || open_.size() < 2 || at_risk()) return false;
  const Element& node = current();
  if (node.ns != Ns::html) return false;
  // The end tags in_body_end_tag handles by rules of their own; every other one (the block
  // elements', and "any other end tag") closes the nearest element of its name, which is the
  // current node, after the implied end tags other than its own (none above it).
  static constexpr TagSet kOwnRules{Tag::template_, Tag::body,   Tag::html,   Tag::form,   Tag::p,      Tag::li,
                                    Tag::dd,        Tag::dt,     Tag::h1,     Tag::h2,     Tag::h3,     Tag::h4,
                                    Tag::h5,        Tag::h6,     Tag::a,      Tag::b,      Tag::big,    Tag::code,
                                    Tag::em,        Tag::font,   Tag::i,      Tag::nobr,   Tag::s,      Tag::small,
                                    Tag::strike,    Tag::strong, Tag::tt,     Tag::u,      Tag::applet, Tag::marquee,
                                    Tag::object,    Tag::br};
  return !kOwnRules.has(node.tag);
}

// Keeps the per-tag and per-flag counts in step with the stack. A delta of -1 is added as a
// wrapped 32-bit value, which takes one away. An element's tag, namespace, shadow_root and
// fostered must not change while it is open, or its removal would undo a different count than its
// insertion made.
void HtmlTreeState::count(const Element& element, int delta) {
  if (element.ns == Ns::html) html_open_count_[static_cast<std::size_t>(element.tag)] += static_cast<std::uint32_t>(delta);
  if (element.shadow_root) shadow_roots_open_ += static_cast<std::uint32_t>(delta);
  if (misleads_mode_reset(element)) misleading_ += static_cast<std::uint32_t>(delta);
  if (element.fostered) fostered_open_ += static_cast<std::uint32_t>(delta);
}

void HtmlTreeState::push(const Element& element) {
  // The parser writes out the pending table text before it inserts or pops an element (which
  // in the table text mode only foreign content does).
  if (mode_ == Mode::in_table_text) table_text_non_space_ = false;
  open_.push_back(element);
  // The parent is the element just below the new one. It counts as fostered when that parent is a
  // table or a part of one, as such content is placed before the table. The flag has to be set
  // before count(), which reads it.
  if (fostering_ && open_.size() >= 2) {
    static constexpr TagSet kFosterTargets{Tag::table, Tag::tbody, Tag::tfoot, Tag::thead, Tag::tr};
    const Element& target = open_[open_.size() - 2];
    if (target.ns == Ns::html && kFosterTargets.has(target.tag)) open_.back().fostered = true;
  }
  count(open_.back(), 1);
}

// Safe to call on an empty stack, where it does nothing. While the end of the file is handled, the
// element is recorded before it goes, because it ends at the end of the text.
void HtmlTreeState::pop() {
  if (open_.empty()) return;
  if (mode_ == Mode::in_table_text) table_text_non_space_ = false;
  const Element& e = open_.back();
  if (at_end_) open_at_end_.push_back(e);
  count(e, -1);
  open_.pop_back();
}

void HtmlTreeState::erase_open(std::size_t index) {
  // Records the lowest stack position changed other than by push() and pop(), so that a change in
  // the middle of the stack can be told from ordinary growth. erase_open(), insert_open() and
  // replace_open() must all keep it.
  lowest_inner_edit_ = std::min(lowest_inner_edit_, index);
  count(open_[index], -1);
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
}

void HtmlTreeState::insert_open(std::size_t index, const Element& element) {
  lowest_inner_edit_ = std::min(lowest_inner_edit_, index);
  open_.insert(open_.begin() + static_cast<std::ptrdiff_t>(index), element);
  count(element, 1);
}

void HtmlTreeState::replace_open(std::size_t index, const Element& element) {
  // A copy of the same element: the counts are unchanged.
  lowest_inner_edit_ = std::min(lowest_inner_edit_, index);
  open_[index] = element;
}

HtmlOpenElement HtmlTreeState::insert_html(Token& t) {
  // The returned copy was made before push(), so it has the same id as the element on the stack
  // but not a fostered flag that push() may have set there.
  const Element e = make(t, Ns::html, HtmlOrigin::tag);
  push(e);
  return e;
}

void HtmlTreeState::insert_implied(HtmlTag tag, const Token& t) {
  push(make_implied(tag, t));
}

void HtmlTreeState::insert_foreign(Token& t, HtmlNamespace ns) {
  push(make(t, ns, HtmlOrigin::tag));
}

// Opens an element whose content is plain text. The mode in use is remembered for text_mode() to
// return to, and the content state tells the tokenizer how to find the end.
void HtmlTreeState::generic_text_element(Token& t, HtmlContentState state) {
  insert_html(t);
  content_state_ = state;
  original_mode_ = mode_;
  mode_ = Mode::text;
}

bool HtmlTreeState::current_is(HtmlTag tag) const {
  return !open_.empty() && is_html(current(), tag);
}

// Searches from the top, where recent elements are. Copies made by the formatting rules get new
// ids, so an id names one element. The result is -1 when that element has been closed.
int HtmlTreeState::open_index(std::uint32_t id) const {
  for (std::size_t i = open_.size(); i-- > 0;) {
    if (open_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

bool HtmlTreeState::has_open(HtmlTag tag) const {
  // Answers from the counts without walking the stack, and counts HTML elements alone.
  return html_open_count_[static_cast<std::size_t>(tag)] > 0;
}

// ---- Scopes ----

bool HtmlTreeState::in_scope(HtmlTag tag, Scope scope) const {
  // The cheap test avoids a walk down a deep stack for a tag that is not open.
  if (!has_open(tag)) return false;
  for (std::size_t i = open_.size(); i-- > 0;) {
    const Element& e = open_[i];
    // The target is tested before the boundary. A table is itself a boundary of table scope, and
    // with the order reversed an open table would not be found in it.
    if (is_html(e, tag)) return true;
    bool boundary = false;
    switch (scope) {
      case Scope::normal: boundary = is_scope_boundary(e); break;
      case Scope::list: boundary = is_scope_boundary(e) || is_html(e, Tag::ol) || is_html(e, Tag::ul); break;
      case Scope::button: boundary = is_scope_boundary(e) || is_html(e, Tag::button); break;
      case Scope::table: boundary = is_html(e, Tag::html) || is_html(e, Tag::table) || is_html(e, Tag::template_); break;
      // The select scope works the other way round: everything but optgroup and option ends it.
      case Scope::select: boundary = !(is_html(e, Tag::optgroup) || is_html(e, Tag::option)); break;
    }
    if (boundary) return false;
  }
  return false;
}

bool HtmlTreeState::heading_in_scope() const {
  bool any = false;
  for (const Tag h : {Tag::h1, Tag::h2, Tag::h3, Tag::h4, Tag::h5, Tag::h6}) any = any || has_open(h);
  // The headings stand for one another here: an open h1 is enough for the end tag of an h2, which
  // then closes it.
  if (!any) return false;
  for (std::size_t i = open_.size(); i-- > 0;) {
    const Element& e = open_[i];
    if (html_in(e, kHeadings)) return true;
    if (is_scope_boundary(e)) return false;
  }
  return false;
}

bool HtmlTreeState::node_in_scope(std::uint32_t id) const {
  // Looks for one particular element by id, as the end tag of a form must find the form remembered
  // in form_ and not just another one.
  for (std::size_t i = open_.size(); i-- > 0;) {
    const Element& e = open_[i];
    if (e.id == id) return true;
    if (is_scope_boundary(e)) return false;
  }
  return false;
}

void HtmlTreeState::generate_implied_end_tags(HtmlTag except) {
  // `except` names a tag that is left open; Tag::unknown means no exception. The loop ends at the
  // first element that needs a real end tag, so it works from the top down and does not skip over
  // anything.
  while (!open_.empty() && html_in(current(), kImpliedEnd) && !(except != Tag::unknown && is_html(current(), except))) {
    pop();
  }
}

void HtmlTreeState::generate_implied_end_tags_thoroughly() {
  while (!open_.empty() && html_in(current(), kImpliedEndThoroughly)) pop();
}

void HtmlTreeState::implicitly_close(HtmlTag tag) {
  // Pops up to and including the nearest HTML element of the tag. The callers first make sure that
  // there is one, because without it the loop would empty the stack.
  generate_implied_end_tags(tag);
  while (!open_.empty() && !is_html(current(), tag)) pop();
  pop();
}

void HtmlTreeState::close_p_in_button_scope() {
  if (in_scope(Tag::p, Scope::button)) implicitly_close(Tag::p);
}

// Closes an earlier item for a new li, dd or dt. In "<li><div><li>" the div is passed over and the
// first li closes; in "<li><ul><li>" the ul is special and ends the search, so the new item is
// nested.
void HtmlTreeState::close_list_item(bool li) {
  frameset_ok_ = false;
  for (std::size_t i = open_.size(); i-- > 0;) {
    const Element& e = open_[i];
    const bool item = li ? is_html(e, Tag::li) : (is_html(e, Tag::dd) || is_html(e, Tag::dt));
    if (item) {
      // The tag is passed by value, which matters because `e` refers into the stack that the call
      // pops.
      implicitly_close(e.tag);
      return;
    }
    if (is_special(e) && !is_html(e, Tag::address) && !is_html(e, Tag::div) && !is_html(e, Tag::p)) return;
  }
}

// Returns whether a table was closed. The start tag of a nested table uses this to decide on
// another round: with no table in scope, reprocessing would repeat without end.
bool HtmlTreeState::close_table() {
  if (!in_scope(Tag::table, Scope::table)) return false;
  while (!open_.empty() && !is_html(current(), Tag::table)) pop();
  pop();
  reset_insertion_mode();
  return true;
}

// The marker cleared here is the one in_row() added when the cell was opened, so formatting begun
// inside the cell is not reopened in the next one. `cell` has to be open.
void HtmlTreeState::close_cell(HtmlTag cell) {
  generate_implied_end_tags();
  while (!open_.empty() && !is_html(current(), cell)) pop();
  pop();
  clear_formatting_to_marker();
  mode_ = Mode::in_row;
}

void HtmlTreeState::close_current_cell() {
  // The parser asserts that exactly one of an HTML td and th is in table scope; a cell mode
  // that a foreign td or th led to breaks that.
  const bool td = in_scope(Tag::td, Scope::table);
  // Equal answers mean that neither or both are in scope, and in either case the parser's
  // assertion fails.
  if (td == in_scope(Tag::th, Scope::table)) {
    fault_ = true;
    return;
  }
  close_cell(td ? Tag::td : Tag::th);
}

void HtmlTreeState::close_select() {
  // The parser pops until an HTML select and fails when none is open (a select mode that a
  // foreign element named select led it to).
  if (!has_open(Tag::select)) {
    fault_ = true;
    return;
  }
  while (!open_.empty() && !is_html(current(), Tag::select)) pop();
  pop();
  reset_insertion_mode();
}

void HtmlTreeState::clear_to_table_context() {
  // Pops down to the table, but stops at a template or the root, where a table mode may also apply
  // without a table on the stack. The two functions that follow do the same for table sections and
  // for rows.
  while (!open_.empty() && !(is_html(current(), Tag::html) || is_html(current(), Tag::table) ||
                             is_html(current(), Tag::template_))) {
    pop();
  }
}

void HtmlTreeState::clear_to_table_body_context() {
  while (!open_.empty() && !(is_html(current(), Tag::html) || is_html(current(), Tag::tbody) ||
                             is_html(current(), Tag::tfoot) || is_html(current(), Tag::thead) ||
                             is_html(current(), Tag::template_))) {
    pop();
  }
}

void HtmlTreeState::clear_to_table_row_context() {
  while (!open_.empty() && !(is_html(current(), Tag::html) || is_html(current(), Tag::tr) ||
                             is_html(current(), Tag::template_))) {
    pop();
  }
}

bool HtmlTreeState::attaches_shadow_root(const Token& t) const {
  // The start tag's shadowrootmode is open or closed, the document allows declarative shadow
  // roots (a page does, a fragment and a template's contents do not), and the adjusted current
  // node, not the stack's topmost element, can take a shadow root and has none yet (HTML
  // 13.2.6.4.4, a start tag "template"; a second one is an ordinary template).
  if (fragment_ || open_.size() < 2 || in_inert_template()) return false;
  const HtmlAttributeSpan* declared = find_attribute(t, "shadowrootmode");
  if (!declared) return false;
  const std::string value = decoded_value(*declared);
  // The value is compared after decoding and ignoring ASCII case, so "OPEN" counts and a value
  // with white space around it does not.
  if (!iequals(value, "open") && !iequals(value, "closed")) return false;
  const Element& host = current();
  // One shadow root per host: in_head() sets shadow_host when the first is attached, which makes a
  // second such template an ordinary one.
  if (host.ns != Ns::html || host.shadow_host) return false;
  // The local name: a known tag's own (main and search are held as dir, dialog as main, and read
  // by the page's spelling), an implied element's by its tag.
  if (host.origin == HtmlOrigin::implied) return is_valid_shadow_host_name(html_tag_name(host.tag));
  std::string name = nul_as_replacement(spelled_name(host));
  for (char& c : name) c = lower(c);
  return is_valid_shadow_host_name(name);
}

HtmlInsertionMode HtmlTreeState::current_template_mode() const {
  // Mode::initial means that no template is open. The modes pushed on this stack do not include
  // it, so the two cases cannot be confused.
  return template_modes_.empty() ? Mode::initial : template_modes_.back();
}

// Finds the mode from the stack alone after a table, select or template closes, by taking the
// innermost element that decides one. After a table inside a cell is closed, for example, the walk
// meets the td and returns to the cell mode.
void HtmlTreeState::reset_insertion_mode() {
  for (std::size_t i = open_.size(); i-- > 0;) {
    const Element& e = open_[i];
    const bool last = i == 0;
    // A fragment's root stands for its context, a body.
    if (last && fragment_) {
      mode_ = Mode::in_body;
      return;
    }
    // The parser looks at the element's tag whatever its namespace.
    switch (e.tag) {
      case Tag::select: {
        if (last) {
          mode_ = Mode::in_select;
          return;
        }
        mode_ = Mode::in_select;
        // Looks below the select for an HTML table. A template met first hides the table, as its
        // contents are separate from what surrounds them.
        for (std::size_t k = i; k > 0; --k) {
          if (is_html(open_[k], Tag::template_)) break;
          if (is_html(open_[k], Tag::table)) {
            mode_ = Mode::in_select_in_table;
            break;
          }
        }
        return;
      }
      case Tag::td:
      case Tag::th:
        if (!last) {
          mode_ = Mode::in_cell;
          return;
        }
        break;
      case Tag::tr: mode_ = Mode::in_row; return;
      case Tag::tbody:
      case Tag::thead:
      case Tag::tfoot: mode_ = Mode::in_table_body; return;
      case Tag::caption: mode_ = Mode::in_caption; return;
      case Tag::colgroup: mode_ = Mode::in_column_group; return;
      case Tag::table: mode_ = Mode::in_table; return;
      case Tag::template_: {
        // Without a recorded mode the template decides nothing and the search goes on below it.
        const Mode m = current_template_mode();
        if (m != Mode::initial) {
          mode_ = m;
          return;
        }
        break;
      }
      case Tag::head:
        if (!last) {
          mode_ = Mode::in_head;
          return;
        }
        break;
      case Tag::body: mode_ = Mode::in_body; return;
      case Tag::frameset: mode_ = Mode::in_frameset; return;
      case Tag::html: mode_ = has_head_ ? Mode::after_head : Mode::before_head; return;
      default: break;
    }
    if (last) {
      mode_ = Mode::in_body;
      return;
    }
  }
  mode_ = Mode::in_body;
}

// ---- Active formatting elements ----

int HtmlTreeState::formatting_index(std::uint32_t id) const {
  // Counterpart of open_index() for the formatting list. The two lists hold copies of the same
  // element, and the id is what links them.
  for (std::size_t i = formatting_.size(); i-- > 0;) {
    if (formatting_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// Bytes that the parser reads as they are in an attribute (no reference, no NUL or CR, no UTF-8
// to check): a set of such attributes compares as raw text.
bool plain_bytes(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Accepts the printable ASCII range 0x20 to 0x7E without the ampersand. For such text the raw
    // bytes and the decoded value are the same.
    if (b < 0x20 || b >= 0x7F || c == '&') return false;
  }
  return true;
}

// The element the parser makes of a start tag's text: its attributes, names and values decoded,
// as the parser reads them when the reader gives it the tag (the characters it would replace by
// U+FFFD given as stand-ins, and written back).
std::vector<std::pair<std::string, std::string>> parsed_attributes(std::string tag) {
  std::vector<std::pair<std::string, std::string>> out;
  replace_wrapping_references(tag);
  const std::optional<HtmlStandIns> stand_ins = HtmlStandIns::for_text(tag);
  if (stand_ins) {
    std::string given;
    stand_ins->give(tag, given);
    tag = std::move(given);
  }
  const auto restored = [&](const char* text) {
    std::string value;
    if (stand_ins) {
      stand_ins->give_back(text, value);
    } else {
      value = text;
    }
    return value;
  };
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, tag.data(), tag.size());
  std::vector<const GumboNode*> pending{output->root};
  // Walks the small document with its own stack. Children are pushed last to first, so they are
  // visited in document order and the walk ends at the first b element, the one made from `tag`.
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    if (node->v.element.tag == GUMBO_TAG_B) {
      const GumboVector& attributes = node->v.element.attributes;
      for (unsigned k = 0; k < attributes.length; ++k) {
        const auto* a = static_cast<const GumboAttribute*>(attributes.data[k]);
        // The strings are copied out here because the parser's output, which owns them, is
        // destroyed below.
        out.emplace_back(restored(a->name), restored(a->value));
      }
      break;
    }
    const GumboVector& children = node->v.element.children;
    for (unsigned k = children.length; k-- > 0;) pending.push_back(static_cast<const GumboNode*>(children.data[k]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return out;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& HtmlTreeState::attribute_values(std::uint32_t set) const {
  // The decoded values are stored in the shared set even though the method is const, so other
  // copies of the state profit from them too. The returned reference lasts until a set is added to
  // or removed from the vector.
  AttributeSet& s = (*attribute_sets_)[set];
  if (!s.values) {
    if (s.plain) {
      // Raw text: names lowered, the first of a repeated name kept.
      std::vector<std::pair<std::string, std::string>> values;
      for (const AttributeRef& ref : s.refs) {
        std::string key = attribute_key(text_.substr(ref.name_start, ref.name_end - ref.name_start));
        // The first of a repeated attribute wins, as it does in the parser. Without this the plain
        // and the decoded path would give different lists for the same tag.
        if (std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.first == key; })) continue;
        values.emplace_back(std::move(key), std::string(text_.substr(ref.value_start, ref.value_end - ref.value_start)));
      }
      s.values = std::move(values);
    } else {
      // The parser decodes them itself, from a tag of the same attributes.
      std::string tag = "<b";
      const AttributeRef* previous = nullptr;
      for (const AttributeRef& ref : s.refs) {
        // After a name without a value, a space and "=" would begin a value: a "/" ends the
        // name instead, as the page's own separator did.
        const bool after_bare_name = previous && previous->end == previous->name_end;
        // For "<a x/=y>" the attributes are "x" and "=y". Written back as "x =y" they would become
        // one attribute with a value, so "x/=y" is written.
        tag.push_back(after_bare_name && text_[ref.name_start] == '=' ? '/' : ' ');
        append_attribute_text(tag, text_.substr(ref.name_start, ref.end - ref.name_start));
        previous = &ref;
      }
      tag.push_back('>');
      s.values = parsed_attributes(std::move(tag));
    }
  }
  return *s.values;
}

// The order of the attributes does not matter. Names are unique in both lists, so with equal sizes
// it is enough to look up the names of one in the other. `a` may belong to another state, whose
// sets and text are then used for it.
bool HtmlTreeState::same_attributes(const HtmlOpenElement& a, const HtmlTreeState& a_state,
                                    const HtmlOpenElement& b) const {
  const auto& as = a_state.attribute_values(a.attributes);
  const auto& bs = attribute_values(b.attributes);
  if (as.size() != bs.size()) return false;
  for (const auto& attribute : as) {
    const auto match = std::find_if(bs.begin(), bs.end(), [&](const auto& v) { return v.first == attribute.first; });
    if (match == bs.end() || match->second != attribute.second) return false;
  }
  return true;
}

void HtmlTreeState::compact_attribute_sets(Snapshot* saved) {
  std::vector<AttributeSet>& sets = *attribute_sets_;
  // Runs just when the vector has grown past the threshold and no further state shares it: this
  // one, plus `saved` when given. Another holder's elements would keep their old numbers and point
  // at the wrong sets.
  if (sets.size() < compact_at_ || attribute_sets_.use_count() != (saved ? 2 : 1)) return;
  if (saved && saved->state.attribute_sets_ != attribute_sets_) return;
  // The sets the states still refer to, renumbered in their order (sets made later go after them,
  // as a restored state expects).
  std::vector<std::uint32_t> renumbered(sets.size(), 0);
  // Visits the places where a state holds elements: the stack, the formatting list, the elements
  // recorded at the end and the head. A new member that stores an element with attributes has to
  // be added here.
  const auto each_element = [&](HtmlTreeState& state, const auto& visit) {
    for (Element& e : state.open_) visit(e);
    for (Element& e : state.formatting_) visit(e);
    for (Element& e : state.open_at_end_) visit(e);
    visit(state.head_);
  };
  const auto mark = [&](Element& e) { renumbered[e.attributes] = 1; };
  each_element(*this, mark);
  if (saved) each_element(saved->state, mark);
  std::uint32_t kept = 1;
  // Counts the sets that stay below the snapshot's size, for restore() to cut to. With a saved
  // size of 5 and sets 2, 4 and 6 in use, they become 1, 2 and 3, and the saved size becomes 3, so
  // that just the last is dropped.
  std::size_t kept_before_save = 1;
  for (std::size_t i = 1; i < sets.size(); ++i) {
    if (renumbered[i] == 0) continue;
    renumbered[i] = kept;
    // Sets move towards the front, where the place has already been read, so no set still to be
    // moved is overwritten.
    if (kept != i) sets[kept] = std::move(sets[i]);
    ++kept;
    if (saved && i < saved->attribute_sets) kept_before_save = kept;
  }
  sets.resize(kept);
  sets.shrink_to_fit();
  const auto renumber = [&](Element& e) { e.attributes = renumbered[e.attributes]; };
  each_element(*this, renumber);
  if (saved) {
    each_element(saved->state, renumber);
    saved->attribute_sets = std::min(saved->attribute_sets, kept_before_save);
  }
  // The next run waits until the vector has doubled, so the cost of compaction stays in proportion
  // to the number of sets added.
  compact_at_ = std::max(kFirstCompaction, 2 * sets.size());
}

std::size_t HtmlTreeState::attribute_count(const HtmlOpenElement& element) const {
  // Counts what the tokenizer read and kept, repeated names included, so it can exceed the size of
  // the list attribute_values() returns.
  return (*attribute_sets_)[element.attributes].refs.size();
}

void HtmlTreeState::drop_closed_formatting() {
  // Removes entries whose element is no longer open, which reconstruct_formatting() would
  // otherwise open again. Markers have id 0 and stay.
  std::erase_if(formatting_, [&](const Element& e) { return e.id != 0 && open_index(e.id) < 0; });
}

// Tells in advance what reconstruct_formatting() would add to copies_weight_: one for each entry
// it would reopen plus that entry's attributes. Two closed entries with 0 and 2 attributes weigh 1
// + 3 = 4. The walk stops at the same marker or open entry.
std::uint64_t HtmlTreeState::reconstruction_weight() const {
  std::uint64_t weight = 0;
  for (std::size_t i = formatting_.size(); i-- > 0;) {
    const Element& e = formatting_[i];
    if (e.id == 0 || open_index(e.id) >= 0) break;
    weight += 1 + attribute_count(e);
  }
  return weight;
}

// Tells in advance what add_formatting() would add to formatting_work_ for such a start tag. An
// entry of the same tag with 3 attributes, against a new tag with 2, counts (3 + 1) * (2 + 1) =
// 12. The two formulas have to be changed together.
std::uint64_t HtmlTreeState::formatting_work_of(HtmlTag tag, std::size_t attributes) const {
  std::uint64_t work = 0;
  for (std::size_t i = formatting_.size(); i-- > 0;) {
    const Element& e = formatting_[i];
    if (e.id == 0) break;
    if (e.tag == tag && e.ns == Ns::html) work += (attribute_count(e) + 1) * (attributes + 1);
  }
  return work;
}

void HtmlTreeState::add_formatting(const Element& element) {
  // At most three identical elements after the last marker: the earliest goes.
  int identical = 0;
  int earliest = -1;
  for (std::size_t i = formatting_.size(); i-- > 0;) {
    const Element& e = formatting_[i];
    // Entries before a marker belong to an enclosing cell, caption, object or template and are not
    // counted.
    if (e.id == 0) break;
    if (e.tag != element.tag || e.ns != element.ns) continue;
    formatting_work_ += (attribute_count(e) + 1) * (attribute_count(element) + 1);
    if (same_attributes(e, *this, element)) {
      ++identical;
      // The walk goes from the newest to the oldest, so the last match noted is the earliest
      // entry.
      earliest = static_cast<int>(i);
    }
  }
  // Just the list entry goes; the element itself stays open. This bounds how many copies a page
  // can have reopened for the same repeated tag.
  if (identical >= 3) formatting_.erase(formatting_.begin() + earliest);
  formatting_.push_back(element);
}

void HtmlTreeState::add_marker() {
  // A default element, whose id 0 marks it. The searches of this list stop there.
  formatting_.push_back(Element{});
}

void HtmlTreeState::clear_formatting_to_marker() {
  // Removes the newest marker along with what follows it. Without a marker the whole list is
  // cleared.
  while (!formatting_.empty()) {
    const bool marker = formatting_.back().id == 0;
    formatting_.pop_back();
    if (marker) break;
  }
}

// Reopens the formatting elements that were closed while still in the list. With b open and i and
// u closed, the walk back from u stops at b, steps forward to i, and reopens i and then u in their
// order.
void HtmlTreeState::reconstruct_formatting() {
  // Counts the calls, those that find nothing to do included.
  ++reconstructions_;
  if (formatting_.empty()) return;
  std::size_t i = formatting_.size() - 1;
  // When the newest entry is a marker or still open, nothing before it needs reopening.
  if (formatting_[i].id == 0 || open_index(formatting_[i].id) >= 0) return;
  for (;;) {
    if (i == 0) break;
    --i;
    if (formatting_[i].id == 0 || open_index(formatting_[i].id) >= 0) {
      ++i;
      break;
    }
  }
  for (; i < formatting_.size(); ++i) {
    Element copy = formatting_[i];
    // The copy gets a new id and replaces its original in the list as well as going on the stack.
    // If the list kept the old id, the next call would take the entry for closed and open it
    // again.
    copy.id = next_id_++;
    copies_weight_ += 1 + attribute_count(copy);
    copy.origin = HtmlOrigin::copy;
    push(copy);
    formatting_[i] = copy;
  }
}

// Handles the end tag of a formatting element that may be wrongly nested. For "<b><p></b>" with
// html, body, b and p open, p is the block found; a copy of b is put above it and the old b
// removed. The second round finds no block above that copy, pops it and leaves html, body and p.
bool HtmlTreeState::adoption_agency(HtmlTag subject) {
  if (open_.empty()) return false;
  // The simple case: the current node has the name but is no longer in the formatting list, so
  // popping it is enough.
  if (is_html(current(), subject) && formatting_index(current().id) == -1) {
    pop();
    return false;
  }
  for (int outer = 0; outer < 8; ++outer) {
    int fi = -1;
    for (std::size_t j = formatting_.size(); j-- > 0;) {
      // A marker ends the search, so an end tag inside a cell does not act on formatting begun
      // outside it.
      if (formatting_[j].id == 0) return false;
      if (is_html(formatting_[j], subject)) {
        fi = static_cast<int>(j);
        break;
      }
    }
    if (fi < 0) return false;
    // Copied and not referred to, because the list is erased from and inserted into while this
    // value is still needed.
    const Element formatting = formatting_[static_cast<std::size_t>(fi)];
    const int fo = open_index(formatting.id);
    if (fo < 0) {
      // The element was closed in some other way; the entry left in the list would make
      // reconstruct_formatting() bring it back.
      formatting_.erase(formatting_.begin() + fi);
      return false;
    }
    if (!in_scope(formatting.tag)) return false;
    int fb = -1;
    // Starting from the formatting element upwards, the first special element is the outermost
    // block inside it.
    for (std::size_t j = static_cast<std::size_t>(fo); j < open_.size(); ++j) {
      if (is_special(open_[j])) {
        fb = static_cast<int>(j);
        break;
      }
    }
    // No block in between: the formatting element is closed with what is above it, and its list
    // entry goes too, so it is not reopened.
    if (fb < 0) {
      while (!open_.empty() && current().id != formatting.id) pop();
      pop();
      const int at = formatting_index(formatting.id);
      if (at >= 0) formatting_.erase(formatting_.begin() + at);
      return false;
    }
    // Ids are handed out in rising order, so an id below older_than_ belongs to an element made
    // before the one with that number.
    const std::uint32_t furthest = open_[static_cast<std::size_t>(fb)].id;
    // The furthest block moves, with everything in it.
    if (furthest < older_than_) moved_older_ = true;
    // The place in the formatting list where the copy of the formatting element will go. It is an
    // index, so it has to be lowered whenever an entry before it is erased.
    int bookmark = fi + 1;
    Element node = open_[static_cast<std::size_t>(fb)];
    std::uint32_t last_node = furthest;
    int saved = fb;
    for (int inner = 0;;) {
      ++inner;
      int ni = open_index(node.id);
      // The node may just have been erased from the stack. Its last known position then serves,
      // and one less is the element that was below it.
      if (ni == -1) ni = saved;
      saved = --ni;
      if (ni < 0) return true;
      node = open_[static_cast<std::size_t>(ni)];
      if (node.id == formatting.id) break;
      const int fx = formatting_index(node.id);
      if (inner > 3 && fx != -1) {
        formatting_.erase(formatting_.begin() + fx);
        if (fx < bookmark) --bookmark;
        continue;
      }
      if (fx == -1) {
        // Not a formatting element any more: it leaves the stack and is not copied.
        erase_open(static_cast<std::size_t>(ni));
        continue;
      }
      Element copy = node;
      copy.id = next_id_++;
      copies_weight_ += 1 + attribute_count(copy);
      copy.origin = HtmlOrigin::copy;
      formatting_[static_cast<std::size_t>(fx)] = copy;
      replace_open(static_cast<std::size_t>(ni), copy);
      // Moves the bookmark while the block itself is still the last node. Without it the new copy
      // would be listed before the entries that should follow their outer element.
      if (last_node == furthest) bookmark = fx + 1;
      last_node = copy.id;
      node = copy;
    }
    Element copy = formatting;
    copy.id = next_id_++;
    copies_weight_ += 1 + attribute_count(copy);
    copy.origin = HtmlOrigin::copy;
    const int fidx = formatting_index(formatting.id);
    if (fidx >= 0) {
      // Erasing the old entry shifts the later ones down, so a bookmark behind it moves along. In
      // the "<b><p></b>" example it goes from 1 to 0.
      if (fidx < bookmark) --bookmark;
      formatting_.erase(formatting_.begin() + fidx);
    }
    bookmark = std::clamp(bookmark, 0, static_cast<int>(formatting_.size()));
    formatting_.insert(formatting_.begin() + bookmark, copy);
    const int old = open_index(formatting.id);
    if (old >= 0) erase_open(static_cast<std::size_t>(old));
    // Looked up after the old element has been erased, since that moved the block down by one. The
    // copy goes directly above the block, where it becomes its child.
    const int at = open_index(furthest) + 1;
    insert_open(static_cast<std::size_t>(at), copy);
  }
  return true;
}

// ---- Attributes ----

const HtmlAttributeSpan* HtmlTreeState::find_attribute(const Token& t, std::string_view name) const {
  if (!t.source || !t.source->attributes || t.kind != Token::Kind::start_tag) return nullptr;
  for (const HtmlAttributeSpan& a : *t.source->attributes) {
    if (key_equals(text_.substr(a.name_start, a.name_end - a.name_start), name)) return &a;
  }
  return nullptr;
}

bool HtmlTreeState::attribute_is(const Token& t, std::string_view name, std::string_view value) const {
  const HtmlAttributeSpan* a = find_attribute(t, name);
  // Compares the decoded value as a whole, ignoring ASCII case. A missing attribute gives false,
  // even for an empty `value`.
  return a && iequals(decoded_value(*a), value);
}

// Stores where the attributes lie, not their text, and returns the index of the new set. The view
// of the page has to outlive the state, because the values are read from it when they are first
// compared.
std::uint32_t HtmlTreeState::keep_attributes(const Token& t) {
  if (!t.source || !t.source->attributes || t.source->attributes->empty()) return 0;
  AttributeSet set;
  for (const HtmlAttributeSpan& a : *t.source->attributes) {
    set.refs.push_back(AttributeRef{a.name_start, a.name_end, a.value_start, a.value_end, a.end});
    // One attribute with other bytes makes the whole set not plain, and attribute_values() then
    // lets the parser decode it. The test covers the text from the name to the closing quote, so a
    // line break around "=" counts as well.
    set.plain = set.plain && plain_bytes(text_.substr(a.name_start, a.end - a.name_start));
  }
  attribute_sets_->push_back(std::move(set));
  return static_cast<std::uint32_t>(attribute_sets_->size() - 1);
}

// A plain value is returned as it stands. Otherwise the attribute is put alone into a b tag and
// parsed, so the first value that comes back is the one asked for.
std::string HtmlTreeState::decoded_value(const HtmlAttributeSpan& span) const {
  const std::string_view raw = text_.substr(span.value_start, span.value_end - span.value_start);
  if (plain_bytes(raw)) return std::string(raw);
  std::string tag = "<b ";
  append_attribute_text(tag, text_.substr(span.name_start, span.end - span.name_start));
  tag.push_back('>');
  const auto values = parsed_attributes(std::move(tag));
  return values.empty() ? std::string() : values.front().second;
}

// ---- Insertion modes ----

void HtmlTreeState::initial(Token& t) {
  using K = Token::Kind;
  // White space and comments before the DOCTYPE leave the mode as it is, so a DOCTYPE after them
  // still counts.
  if (t.kind == K::whitespace) return;
  if (t.kind == K::comment) return;
  if (t.kind == K::doctype) {
    const HtmlToken& d = *t.source;
    doctype_start_ = d.start;
    doctype_end_ = d.end;
    static constexpr std::string_view kQuirksPublic[] = {
        "+//Silmaril//dtd html Pro v0r11 19970101//",
        "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
        "-//AS//DTD HTML 3.0 asWedit + extensions//",
        "-//IETF//DTD HTML 2.0 Level 1//",
        "-//IETF//DTD HTML 2.0 Level 2//",
        "-//IETF//DTD HTML 2.0 Strict Level 1//",
        "-//IETF//DTD HTML 2.0 Strict Level 2//",
        "-//IETF//DTD HTML 2.0 Strict//",
        "-//IETF//DTD HTML 2.0//",
        "-//IETF//DTD HTML 2.1E//",
        "-//IETF//DTD HTML 3.0//",
        "-//IETF//DTD HTML 3.2 Final//",
        "-//IETF//DTD HTML 3.2//",
        "-//IETF//DTD HTML 3//",
        "-//IETF//DTD HTML Level 0//",
        "-//IETF//DTD HTML Level 1//",
        "-//IETF//DTD HTML Level 2//",
        "-//IETF//DTD HTML Level 3//",
        "-//IETF//DTD HTML Strict Level 0//",
        "-//IETF//DTD HTML Strict Level 1//",
        "-//IETF//DTD HTML Strict Level 2//",
        "-//IETF//DTD HTML Strict Level 3//",
        "-//IETF//DTD HTML Strict//",
        "-//IETF//DTD HTML//",
        "-//Metrius//DTD Metrius Presentational//",
        "-//Microsoft//DTD Internet Explorer 2.0 HTML Strict//",
        "-//Microsoft//DTD Internet Explorer 2.0 HTML//",
        "-//Microsoft//DTD Internet Explorer 2.0 Tables//",
        "-//Microsoft//DTD Internet Explorer 3.0 HTML Strict//",
        "-//Microsoft//DTD Internet Explorer 3.0 HTML//",
        "-//Microsoft//DTD Internet Explorer 3.0 Tables//",
        "-//Netscape Comm. Corp.//DTD HTML//",
        "-//Netscape Comm. Corp.//DTD Strict HTML//",
        "-//O'Reilly and Associates//DTD HTML 2.0//",
        "-//O'Reilly and Associates//DTD HTML Extended 1.0//",
        "-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//",
        "-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::)extensions to HTML 4.0//",
        "-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//",
        "-//Spyglass//DTD HTML 2.0 Extended//",
        "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
        "-//Sun Microsystems Corp.//DTD HotJava HTML//",
        "-//Sun Microsystems Corp.//DTD HotJava Strict HTML//",
        "-//W3C//DTD HTML 3 1995-03-24//",
        "-//W3C//DTD HTML 3.2 Draft//",
        "-//W3C//DTD HTML 3.2 Final//",
        "-//W3C//DTD HTML 3.2//",
        "-//W3C//DTD HTML 3.2S Draft//",
        "-//W3C//DTD HTML 4.0 Frameset//",
        "-//W3C//DTD HTML 4.0 Transitional//",
        "-//W3C//DTD HTML Experimental 19960712//",
        "-//W3C//DTD HTML Experimental 970421//",
        "-//W3C//DTD W3 HTML//",
        "-//W3O//DTD W3 HTML 3.0//",
        "-//WebTechs//DTD Mozilla HTML 2.0//",
        "-//WebTechs//DTD Mozilla HTML//",
    };
    static constexpr std::string_view kQuirksPublicExact[] = {
        "-//W3O//DTD W3 HTML Strict 3.0//EN//", "-/W3C/DTD HTML 4.0 Transitional/EN", "HTML"};
    static constexpr std::string_view kLimitedNeedsSystem[] = {"-//W3C//DTD HTML 4.01 Frameset//",
                                                               "-//W3C//DTD HTML 4.01 Transitional//"};
    // The parser compares its "prefix" lists with whole identifiers, ignoring ASCII case; a NUL
    // ends its strings.
    const auto c_string = [](const std::string& s) { return std::string_view(s.c_str()); };
    const std::string_view pub = c_string(d.public_identifier);
    const std::string_view sys = c_string(d.system_identifier);
    const auto listed = [&](std::string_view id, const auto& list, bool exact) {
      for (const std::string_view entry : list) {
        if (exact ? id == entry : iequals(id, entry)) return true;
      }
      return false;
    };
    // Quirks follow from force-quirks, another name than html, a listed public identifier, or one
    // system identifier. The two entries that need it count just when the system identifier is
    // missing. The result is used later, where a table start tag decides whether to close a p.
    quirks_ = d.force_quirks || c_string(d.doctype_name) != "html" || listed(pub, kQuirksPublic, false) ||
              listed(pub, kQuirksPublicExact, true) ||
              sys == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd" ||
              (listed(pub, kLimitedNeedsSystem, false) && !d.has_system_identifier);
    mode_ = Mode::before_html;
    return;
  }
  // Something other than a DOCTYPE came first: the page is in quirks mode, and the same token is
  // read again by the next mode.
  quirks_ = true;
  mode_ = Mode::before_html;
  reprocess_ = true;
}

void HtmlTreeState::before_html(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::doctype || t.kind == K::comment || t.kind == K::whitespace) return;
  if (t.is_start(Tag::html)) {
    insert_html(t);
    mode_ = Mode::before_head;
    return;
  }
  // Stray end tags are dropped, but these four open the html element just as text would.
  if (t.kind == K::end_tag && !t.end_in({Tag::head, Tag::body, Tag::html, Tag::br})) return;
  insert_implied(Tag::html, t);
  mode_ = Mode::before_head;
  reprocess_ = true;
}

void HtmlTreeState::before_head(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::doctype || t.kind == K::comment || t.kind == K::whitespace) return;
  if (t.is_start(Tag::head)) {
    // The head is remembered beyond its closing, because after_head() puts it back on the stack
    // for late head content.
    head_ = insert_html(t);
    has_head_ = true;
    mode_ = Mode::in_head;
    return;
  }
  if (t.kind == K::end_tag && !t.end_in({Tag::head, Tag::body, Tag::html, Tag::br})) return;
  head_ = make_implied(Tag::head, t);
  push(head_);
  has_head_ = true;
  mode_ = Mode::in_head;
  reprocess_ = true;
}

void HtmlTreeState::in_head(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::whitespace || t.kind == K::doctype || t.kind == K::comment) return;
  if (t.is_start(Tag::html)) return in_body(t);
  if (t.start_in({Tag::base, Tag::basefont, Tag::bgsound, Tag::menuitem, Tag::link, Tag::meta})) {
    insert_html(t);
    pop();
    return;
  }
  // The generic call opens the element and changes the content state, so the tokenizer has to
  // learn of it before it reads on.
  if (t.is_start(Tag::title)) return generic_text_element(t, HtmlContentState::rcdata);
  if (t.start_in({Tag::noframes, Tag::style})) return generic_text_element(t, HtmlContentState::rawtext);
  if (t.is_start(Tag::noscript)) {
    insert_html(t);
    mode_ = Mode::in_head_noscript;
    return;
  }
  if (t.is_start(Tag::script)) return generic_text_element(t, HtmlContentState::script_data);
  if (t.is_end(Tag::head)) {
    pop();
    mode_ = Mode::after_head;
    return;
  }
  if (t.end_in({Tag::body, Tag::html, Tag::br})) {
    pop();
    mode_ = Mode::after_head;
    reprocess_ = true;
    return;
  }
  if (t.is_start(Tag::template_)) {
    Element e = make(t, Ns::html, HtmlOrigin::tag);
    if (attaches_shadow_root(t)) {
      // Only pushed on the stack: its contents are the shadow root of the current node, which
      // the parser still makes a template's children of.
      open_.back().shadow_host = true;
      e.shadow_root = true;
    }
    push(e);
    // The marker and the pushed template mode belong together: the template's end tag removes
    // both. Without the marker, formatting from outside would be reopened inside the template.
    add_marker();
    frameset_ok_ = false;
    mode_ = Mode::in_template;
    template_modes_.push_back(Mode::in_template);
    return;
  }
  if (t.is_end(Tag::template_)) {
    if (!has_open(Tag::template_)) return;
    // Table parts and the like left open inside the template are closed first, then whatever still
    // lies above it, and then the template itself.
    generate_implied_end_tags_thoroughly();
    while (!open_.empty()) {
      const bool was_template = is_html(current(), Tag::template_);
      pop();
      if (was_template) break;
    }
    clear_formatting_to_marker();
    if (!template_modes_.empty()) template_modes_.pop_back();
    reset_insertion_mode();
    return;
  }
  // A second head start tag and stray end tags are dropped. What follows closes the head, so
  // "<head><p>" leaves the head mode, opens a body in after_head() and is then read there.
  if (t.is_start(Tag::head) || t.kind == K::end_tag) return;
  pop();
  mode_ = Mode::after_head;
  reprocess_ = true;
}

void HtmlTreeState::in_head_noscript(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::doctype) return;
  if (t.is_start(Tag::html)) return in_body(t);
  if (t.is_end(Tag::noscript)) {
    pop();
    mode_ = Mode::in_head;
    return;
  }
  if (t.kind == K::whitespace || t.kind == K::comment ||
      t.start_in({Tag::basefont, Tag::bgsound, Tag::link, Tag::meta, Tag::noframes, Tag::style})) {
    return in_head(t);
  }
  if (t.start_in({Tag::head, Tag::noscript}) || (t.kind == K::end_tag && t.tag != Tag::br)) return;
  pop();
  mode_ = Mode::in_head;
  reprocess_ = true;
}

void HtmlTreeState::after_head(Token& t) {
  using K = Token::Kind;
  // White space between head and body does not open the body.
  if (t.kind == K::whitespace || t.kind == K::doctype || t.kind == K::comment) return;
  if (t.is_start(Tag::html)) return in_body(t);
  if (t.is_start(Tag::body)) {
    insert_html(t);
    frameset_ok_ = false;
    mode_ = Mode::in_body;
    return;
  }
  if (t.is_start(Tag::frameset)) {
    insert_html(t);
    mode_ = Mode::in_frameset;
    return;
  }
  if (t.start_in({Tag::base, Tag::basefont, Tag::bgsound, Tag::link, Tag::meta, Tag::noframes, Tag::script,
                  Tag::style, Tag::template_, Tag::title})) {
    // The head is open again for the token only.
    const Element head = head_;
    push(head);
    in_head(t);
    // The head is taken out by its id and not popped, since in_head() may have left an element
    // above it. After a late title start tag the stack is html, head, title, and the title has to
    // stay open.
    const int at = open_index(head.id);
    if (at >= 0) erase_open(static_cast<std::size_t>(at));
    return;
  }
  if (t.is_end(Tag::template_)) return in_head(t);
  if (t.is_start(Tag::head) || (t.kind == K::end_tag && !t.end_in({Tag::body, Tag::html, Tag::br}))) {
    return;
  }
  // Any other token opens an implied body and is then read in it.
  insert_implied(Tag::body, t);
  mode_ = Mode::in_body;
  reprocess_ = true;
}

void HtmlTreeState::in_body(Token& t) {
  using K = Token::Kind;
  switch (t.kind) {
    case K::null:
      return;
    case K::whitespace:
      // White space reopens formatting too, but leaves frameset_ok_ alone, so a frameset may still
      // replace a body that holds nothing else.
      reconstruct_formatting();
      return;
    case K::character:
    case K::cdata:
      reconstruct_formatting();
      frameset_ok_ = false;
      return;
    case K::comment:
    case K::doctype:
      return;
    case K::eof:
      // With a template mode recorded, the end of the file first closes the open templates.
      if (current_template_mode() != Mode::initial) return in_template(t);
      return;
    case K::start_tag:
      return in_body_start_tag(t);
    case K::end_tag:
      return in_body_end_tag(t);
  }
}

void HtmlTreeState::in_body_start_tag(Token& t) {
  const Tag tag = t.tag;
  if (tag == Tag::html) return;
  if (t.start_in({Tag::base, Tag::basefont, Tag::bgsound, Tag::menuitem, Tag::link, Tag::meta, Tag::noframes,
                  Tag::script, Tag::style, Tag::template_, Tag::title})) {
    return in_head(t);
  }
  if (tag == Tag::body) {
    if (open_.size() < 2 || !is_html(open_[1], Tag::body) || has_open(Tag::template_)) return;
    frameset_ok_ = false;
    return;
  }
  if (tag == Tag::frameset) {
    // A frameset may take the place of the body while nothing has ruled it out. The body has to be
    // second on the stack, as the elements from there on are popped.
    if (open_.size() < 2 || !is_html(open_[1], Tag::body) || !frameset_ok_) return;
    // The body leaves the tree.
    if (open_[1].id < older_than_) moved_older_ = true;
    while (open_.size() > 1) pop();
    clear_formatting_to_marker();
    insert_html(t);
    mode_ = Mode::in_frameset;
    return;
  }
  if (t.start_in({Tag::address, Tag::article, Tag::aside, Tag::blockquote, Tag::center, Tag::details, Tag::dir,
                  Tag::div, Tag::dl, Tag::fieldset, Tag::figcaption, Tag::figure, Tag::footer, Tag::header,
                  Tag::hgroup, Tag::menu, Tag::main, Tag::nav, Tag::ol, Tag::p, Tag::section, Tag::summary,
                  Tag::ul})) {
    close_p_in_button_scope();
    insert_html(t);
    return;
  }
  if (kHeadings.has(tag)) {
    close_p_in_button_scope();
    // Headings do not nest directly: an h2 start tag closes an h1 that is the current node, but
    // not one further down.
    if (!open_.empty() && html_in(current(), kHeadings)) pop();
    insert_html(t);
    return;
  }
  if (tag == Tag::pre || tag == Tag::listing) {
    close_p_in_button_scope();
    insert_html(t);
    // handle() drops a line feed that comes as the very next token, so "<pre>" followed by a line
    // break starts with the text.
    ignore_linefeed_ = true;
    frameset_ok_ = false;
    return;
  }
  if (tag == Tag::form) {
    // form_ holds the id of the form in progress, 0 for none. A nested form is ignored, except
    // with a template open, where form_ is neither consulted nor set.
    if (form_ != 0 && !has_open(Tag::template_)) return;
    close_p_in_button_scope();
    const Element form = insert_html(t);
    if (!has_open(Tag::template_)) form_ = form.id;
    return;
  }
  if (tag == Tag::li || tag == Tag::dd || tag == Tag::dt) {
    close_list_item(tag == Tag::li);
    close_p_in_button_scope();
    insert_html(t);
    return;
  }
  if (tag == Tag::plaintext) {
    close_p_in_button_scope();
    insert_html(t);
    // There is no way back from this content state within the text: what follows is read as
    // characters up to the end.
    content_state_ = HtmlContentState::plaintext;
    return;
  }
  if (tag == Tag::button) {
    if (in_scope(Tag::button)) {
      // A button cannot hold a button. The open one is closed and the tag read again, and the next
      // round finds none in scope.
      implicitly_close(Tag::button);
      reprocess_ = true;
      return;
    }
    reconstruct_formatting();
    insert_html(t);
    frameset_ok_ = false;
    return;
  }
  if (tag == Tag::a) {
    for (std::size_t i = formatting_.size(); i-- > 0;) {
      if (formatting_[i].id == 0) break;
      if (is_html(formatting_[i], Tag::a)) {
        // An open a element ends where another begins. The call may return early, for example when
        // the element is out of scope, so the list is searched again and an entry left over is
        // removed from both places.
        adoption_agency(Tag::a);
        for (std::size_t k = formatting_.size(); k-- > 0;) {
          if (formatting_[k].id == 0) break;
          if (is_html(formatting_[k], Tag::a)) {
            const std::uint32_t id = formatting_[k].id;
            formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(k));
            const int at = open_index(id);
            if (at >= 0) erase_open(static_cast<std::size_t>(at));
            break;
          }
        }
        break;
      }
    }
    reconstruct_formatting();
    Element e = make(t, Ns::html, HtmlOrigin::tag);
    // The attributes have to be kept before the element is pushed and listed, because both copies
    // carry the index and add_formatting() compares by it. The id they share ties the two
    // together.
    e.attributes = keep_attributes(t);
    push(e);
    add_formatting(e);
    return;
  }
  if (t.start_in({Tag::b, Tag::big, Tag::code, Tag::em, Tag::font, Tag::i, Tag::s, Tag::small, Tag::strike,
                  Tag::strong, Tag::tt, Tag::u})) {
    reconstruct_formatting();
    Element e = make(t, Ns::html, HtmlOrigin::tag);
    e.attributes = keep_attributes(t);
    push(e);
    add_formatting(e);
    return;
  }
  if (tag == Tag::nobr) {
    reconstruct_formatting();
    // Asked after the reconstruction, which may itself have reopened a nobr. Once the old one is
    // dealt with, formatting closed along the way is reopened around the new one.
    if (in_scope(Tag::nobr)) {
      adoption_agency(Tag::nobr);
      reconstruct_formatting();
    }
    Element e = make(t, Ns::html, HtmlOrigin::tag);
    e.attributes = keep_attributes(t);
    push(e);
    add_formatting(e);
    return;
  }
  if (tag == Tag::applet || tag == Tag::marquee || tag == Tag::object) {
    reconstruct_formatting();
    insert_html(t);
    add_marker();
    frameset_ok_ = false;
    return;
  }
  if (tag == Tag::table) {
    // In quirks mode a table may stay inside a p; otherwise the p is closed first.
    if (!quirks_) close_p_in_button_scope();
    insert_html(t);
    frameset_ok_ = false;
    mode_ = Mode::in_table;
    return;
  }
  if (t.start_in({Tag::area, Tag::br, Tag::embed, Tag::img, Tag::image, Tag::keygen, Tag::wbr})) {
    reconstruct_formatting();
    // An element without content is pushed and popped at once. It is not simply skipped, because
    // push() applies the fostering and table text rules and gives it an id.
    insert_html(t);
    pop();
    frameset_ok_ = false;
    return;
  }
  if (tag == Tag::input) {
    // A hidden input shows nothing and does not stop a later frameset from replacing the body.
    if (!attribute_is(t, "type", "hidden")) frameset_ok_ = false;
    reconstruct_formatting();
    insert_html(t);
    pop();
    return;
  }
  if (t.start_in({Tag::param, Tag::source, Tag::track})) {
    insert_html(t);
    pop();
    return;
  }
  if (tag == Tag::hr) {
    close_p_in_button_scope();
    insert_html(t);
    pop();
    frameset_ok_ = false;
    return;
  }
  if (tag == Tag::textarea) {
    // This call goes first and the line feed flag after it; the flag then applies to the token
    // that follows the start tag.
    generic_text_element(t, HtmlContentState::rcdata);
    ignore_linefeed_ = true;
    frameset_ok_ = false;
    return;
  }
  if (tag == Tag::xmp) {
    close_p_in_button_scope();
    reconstruct_formatting();
    frameset_ok_ = false;
    generic_text_element(t, HtmlContentState::rawtext);
    return;
  }
  if (tag == Tag::iframe) {
    frameset_ok_ = false;
    generic_text_element(t, HtmlContentState::rawtext);
    return;
  }
  if (tag == Tag::noembed) {
    generic_text_element(t, HtmlContentState::rawtext);
    return;
  }
  if (tag == Tag::select) {
    reconstruct_formatting();
    insert_html(t);
    frameset_ok_ = false;
    const Mode m = mode_;
    // mode_ still names the table mode when that mode borrowed the body's rules, so it tells
    // whether the select stands in a table. There, the tags of table parts must be able to close
    // it.
    mode_ = (m == Mode::in_table || m == Mode::in_caption || m == Mode::in_table_body || m == Mode::in_row ||
             m == Mode::in_cell)
                ? Mode::in_select_in_table
                : Mode::in_select;
    return;
  }
  if (tag == Tag::option || tag == Tag::optgroup) {
    if (current_is(Tag::option)) pop();
    reconstruct_formatting();
    insert_html(t);
    return;
  }
  if (t.start_in({Tag::rb, Tag::rp, Tag::rt, Tag::rtc})) {
    // An rt or rp may stand inside an rtc, so that one is left open; rb and rtc close it.
    const Tag except = (tag == Tag::rt || tag == Tag::rp) ? Tag::rtc : Tag::unknown;
    if (in_scope(Tag::ruby)) generate_implied_end_tags(except);
    insert_html(t);
    return;
  }
  if (tag == Tag::math || tag == Tag::svg) {
    reconstruct_formatting();
    insert_foreign(t, tag == Tag::math ? Ns::mathml : Ns::svg);
    // The self-closing slash has an effect on foreign elements alone; on an HTML element such as a
    // div it is ignored.
    if (t.self_closing) pop();
    return;
  }
  // Table parts, frames and a head make no sense here and are dropped, so a td outside a table
  // leaves no element.
  if (t.start_in({Tag::caption, Tag::col, Tag::colgroup, Tag::frame, Tag::head, Tag::tbody, Tag::td, Tag::tfoot,
                  Tag::th, Tag::thead, Tag::tr})) {
    return;
  }
  reconstruct_formatting();
  insert_html(t);
}

void HtmlTreeState::in_body_end_tag(Token& t) {
  const Tag tag = t.tag;
  if (tag == Tag::template_) return in_head(t);
  if (tag == Tag::body || tag == Tag::html) {
    if (!in_scope(Tag::body)) return;
    // The parser records the end of the body it expects second on the stack, and fails without it.
    if (tag == Tag::body && (open_.size() < 2 || !is_html(open_[1], Tag::body))) {
      fault_ = true;
      return;
    }
    // The body is not popped. Content after its end tag returns to the body mode and still finds
    // the body open.
    mode_ = Mode::after_body;
    if (tag == Tag::html) reprocess_ = true;
    return;
  }
  if (t.end_in({Tag::address, Tag::article, Tag::aside, Tag::blockquote, Tag::button, Tag::center, Tag::details,
                Tag::dir, Tag::div, Tag::dl, Tag::fieldset, Tag::figcaption, Tag::figure, Tag::footer, Tag::header,
                Tag::hgroup, Tag::listing, Tag::main, Tag::menu, Tag::nav, Tag::ol, Tag::pre, Tag::section,
                Tag::summary, Tag::ul})) {
    // Without an open element of that name in scope the end tag is ignored. The test also protects
    // implicitly_close(), which needs one.
    if (!in_scope(tag)) return;
    implicitly_close(tag);
    return;
  }
  if (tag == Tag::form) {
    if (has_open(Tag::template_)) {
      if (!in_scope(Tag::form)) return;
      generate_implied_end_tags();
      if (!current_is(Tag::form)) return;
      pop();
      return;
    }
    // The pointer is cleared before the scope test, so a form end tag that closes nothing still
    // allows the next form start tag.
    const std::uint32_t form = form_;
    form_ = 0;
    if (form == 0 || !node_in_scope(form)) return;
    generate_implied_end_tags();
    const int at = open_index(form);
    // Just the form is removed. In "<form><div></form>" the div stays open and keeps its place on
    // the stack.
    if (at >= 0) erase_open(static_cast<std::size_t>(at));
    return;
  }
  if (tag == Tag::p) {
    if (!in_scope(Tag::p, Scope::button)) {
      // A stray end tag of p yields an empty p: one is opened here, and the second round finds it
      // in scope and closes it.
      insert_implied(Tag::p, t);
      reprocess_ = true;
      return;
    }
    implicitly_close(Tag::p);
    return;
  }
  if (tag == Tag::li) {
    if (!in_scope(Tag::li, Scope::list)) return;
    implicitly_close(Tag::li);
    return;
  }
  if (tag == Tag::dd || tag == Tag::dt) {
    if (!in_scope(tag)) return;
    implicitly_close(tag);
    return;
  }
  if (kHeadings.has(tag)) {
    if (!heading_in_scope()) return;
    generate_implied_end_tags();
    while (!open_.empty()) {
      // Whichever heading is reached first is closed, so "<h1></h2>" closes the h1.
      const bool heading = html_in(current(), kHeadings);
      pop();
      if (heading) break;
    }
    return;
  }
  if (t.end_in({Tag::a, Tag::b, Tag::big, Tag::code, Tag::em, Tag::font, Tag::i, Tag::nobr, Tag::s, Tag::small,
                Tag::strike, Tag::strong, Tag::tt, Tag::u})) {
    adoption_agency(tag);
    return;
  }
  if (tag == Tag::applet || tag == Tag::marquee || tag == Tag::object) {
    // The parser looks for these in table scope.
    if (!in_scope(tag, Scope::table)) return;
    implicitly_close(tag);
    clear_formatting_to_marker();
    return;
  }
  if (tag == Tag::br) {
    reconstruct_formatting();
    // An end tag of br makes a br element, as the start tag would.
    insert_implied(Tag::br, t);
    pop();
    return;
  }
  // Any other end tag: the nearest element of the name closes, unless a special element comes first.
  for (std::size_t i = open_.size(); i-- > 0;) {
    const Element& e = open_[i];
    if (is_html(e, tag)) {
      // The id is copied because popping ends the life of `e`. The loop then closes that very
      // element, along with what is still open above it.
      const std::uint32_t id = e.id;
      generate_implied_end_tags(tag);
      while (!open_.empty()) {
        const bool reached = current().id == id;
        pop();
        if (reached) break;
      }
      return;
    }
    if (is_special(e)) return;
  }
}

void HtmlTreeState::text_mode(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::character || t.kind == K::whitespace || t.kind == K::null) return;
  // The end of the file closes the element here and goes on to the mode it was opened in. An end
  // tag has done its work once the element is popped.
  if (t.kind == K::eof) reprocess_ = true;
  pop();
  mode_ = original_mode_;
}

void HtmlTreeState::in_table(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::character || t.kind == K::whitespace) {
    table_text_non_space_ = false;
    // in_table_body() and in_row() call this function without changing mode_, so the mode saved
    // may be one of theirs, and in_table_text() returns to the right one.
    original_mode_ = mode_;
    mode_ = Mode::in_table_text;
    reprocess_ = true;
    return;
  }
  if (t.kind == K::doctype || t.kind == K::comment) return;
  const Tag tag = t.tag;
  if (t.is_start(Tag::caption)) {
    clear_to_table_context();
    add_marker();
    insert_html(t);
    mode_ = Mode::in_caption;
    return;
  }
  if (t.is_start(Tag::colgroup)) {
    clear_to_table_context();
    insert_html(t);
    mode_ = Mode::in_column_group;
    return;
  }
  if (t.is_start(Tag::col)) {
    clear_to_table_context();
    // A col needs a colgroup around it. One is implied, and the next round inserts the col in the
    // column group mode.
    insert_implied(Tag::colgroup, t);
    reprocess_ = true;
    mode_ = Mode::in_column_group;
    return;
  }
  if (t.start_in({Tag::tbody, Tag::tfoot, Tag::thead, Tag::td, Tag::th, Tag::tr})) {
    clear_to_table_context();
    mode_ = Mode::in_table_body;
    // For "<table><td>" a tbody is implied here, the next round implies a tr in in_table_body(),
    // and a third inserts the td in in_row(). The same tag is read three times and moves one mode
    // further each time.
    if (tag == Tag::td || tag == Tag::th || tag == Tag::tr) {
      insert_implied(Tag::tbody, t);
      reprocess_ = true;
    } else {
      insert_html(t);
    }
    return;
  }
  if (t.is_start(Tag::table)) {
    if (close_table()) reprocess_ = true;
    return;
  }
  if (t.is_end(Tag::table)) {
    close_table();
    return;
  }
  if (t.end_in({Tag::body, Tag::caption, Tag::col, Tag::colgroup, Tag::html, Tag::tbody, Tag::td, Tag::tfoot,
                Tag::th, Tag::thead, Tag::tr})) {
    return;
  }
  if (t.start_in({Tag::style, Tag::script, Tag::template_}) || t.is_end(Tag::template_)) return in_head(t);
  if (t.is_start(Tag::input) && attribute_is(t, "type", "hidden")) {
    insert_html(t);
    pop();
    return;
  }
  if (t.is_start(Tag::form)) {
    if (form_ != 0 || has_open(Tag::template_)) return;
    // A form in a table is popped at once and holds nothing on the stack, but form_ keeps its id,
    // so a further form is ignored.
    form_ = insert_html(t).id;
    pop();
    return;
  }
  if (t.kind == K::eof) return in_body(t);
  // Foster parented: placed before the table, by the rules of the body.
  fostering_ = true;
  in_body(t);
  // Cleared as soon as the body's rules return. If they asked for another round, that round
  // decides afresh whether its content is fostered.
  fostering_ = false;
}

void HtmlTreeState::in_table_text(Token& t) {
  using K = Token::Kind;
  // Collects the state of a run of text in a table. White space alone stays where it is, while one
  // other character makes the whole run move before the table, which is why the decision waits for
  // the token that ends the run.
  if (t.kind == K::null) return;
  if (t.kind == K::character || t.kind == K::whitespace) {
    if (t.kind == K::character) table_text_non_space_ = true;
    return;
  }
  if (table_text_non_space_) {
    // Text moved before the table reopens formatting there, and the elements reopened are marked
    // as fostered in push().
    fostering_ = true;
    reconstruct_formatting();
    fostering_ = false;
  }
  table_text_non_space_ = false;
  // The token that ended the text has not been acted on yet; it is read again in the mode that was
  // saved.
  reprocess_ = true;
  mode_ = original_mode_;
}

void HtmlTreeState::in_caption(Token& t) {
  if (t.is_end(Tag::caption)) {
    if (!in_scope(Tag::caption, Scope::table)) return;
    generate_implied_end_tags();
    while (!open_.empty()) {
      const bool caption = is_html(current(), Tag::caption);
      pop();
      if (caption) break;
    }
    clear_formatting_to_marker();
    mode_ = Mode::in_table;
    return;
  }
  if (t.start_in({Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::td, Tag::tfoot, Tag::th, Tag::thead,
                  Tag::tr}) ||
      t.is_end(Tag::table)) {
    // A table part or the table's end tag closes the caption and is then read as in the table.
    // Without a caption in scope the token is dropped and no second round is asked for.
    if (!in_scope(Tag::caption, Scope::table)) return;
    while (!open_.empty()) {
      const bool caption = is_html(current(), Tag::caption);
      pop();
      if (caption) break;
    }
    clear_formatting_to_marker();
    mode_ = Mode::in_table;
    reprocess_ = true;
    return;
  }
  if (t.end_in({Tag::body, Tag::col, Tag::colgroup, Tag::html, Tag::tbody, Tag::td, Tag::tfoot, Tag::th,
                Tag::thead, Tag::tr})) {
    return;
  }
  in_body(t);
}

void HtmlTreeState::in_column_group(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::whitespace || t.kind == K::doctype || t.kind == K::comment) return;
  if (t.is_start(Tag::html)) return in_body(t);
  if (t.is_start(Tag::col)) {
    insert_html(t);
    pop();
    return;
  }
  if (t.is_end(Tag::colgroup)) {
    // When the mode was reached without an HTML colgroup as the current node, there is nothing to
    // close and the tag is ignored.
    if (!current_is(Tag::colgroup)) return;
    pop();
    mode_ = Mode::in_table;
    return;
  }
  if (t.is_end(Tag::col)) return;
  if (t.is_start(Tag::template_) || t.is_end(Tag::template_)) return in_head(t);
  if (t.kind == K::eof) return in_body(t);
  if (!current_is(Tag::colgroup)) return;
  pop();
  mode_ = Mode::in_table;
  reprocess_ = true;
}

void HtmlTreeState::in_table_body(Token& t) {
  if (t.is_start(Tag::tr)) {
    clear_to_table_body_context();
    insert_html(t);
    mode_ = Mode::in_row;
    return;
  }
  if (t.start_in({Tag::td, Tag::th})) {
    clear_to_table_body_context();
    // A cell directly in a table section gets an implied row, and the next round inserts the cell
    // into it.
    insert_implied(Tag::tr, t);
    reprocess_ = true;
    mode_ = Mode::in_row;
    return;
  }
  if (t.end_in({Tag::tbody, Tag::tfoot, Tag::thead})) {
    if (!in_scope(t.tag, Scope::table)) return;
    clear_to_table_body_context();
    pop();
    mode_ = Mode::in_table;
    return;
  }
  if (t.start_in({Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::tfoot, Tag::thead}) ||
      t.is_end(Tag::table)) {
    // Any one of the three section kinds will do. The tag closes that section and is then read
    // again one level up.
    if (!(in_scope(Tag::tbody, Scope::table) || in_scope(Tag::thead, Scope::table) ||
          in_scope(Tag::tfoot, Scope::table))) {
      return;
    }
    clear_to_table_body_context();
    pop();
    mode_ = Mode::in_table;
    reprocess_ = true;
    return;
  }
  if (t.end_in({Tag::body, Tag::caption, Tag::col, Tag::tr, Tag::colgroup, Tag::html, Tag::td, Tag::th})) return;
  in_table(t);
}

void HtmlTreeState::in_row(Token& t) {
  if (t.start_in({Tag::th, Tag::td})) {
    clear_to_table_row_context();
    insert_html(t);
    mode_ = Mode::in_cell;
    // The marker separates the cell's formatting from what surrounds it; close_cell() removes it
    // again.
    add_marker();
    return;
  }
  if (t.is_end(Tag::tr)) {
    if (!in_scope(Tag::tr, Scope::table)) return;
    clear_to_table_row_context();
    pop();
    mode_ = Mode::in_table_body;
    return;
  }
  if (t.start_in({Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::tfoot, Tag::thead, Tag::tr}) ||
      t.is_end(Tag::table)) {
    if (!in_scope(Tag::tr, Scope::table)) return;
    clear_to_table_row_context();
    pop();
    mode_ = Mode::in_table_body;
    reprocess_ = true;
    return;
  }
  if (t.end_in({Tag::tbody, Tag::tfoot, Tag::thead})) {
    // Both tests are needed: the section named by the tag has to be open, and so does a row to
    // close before it.
    if (!in_scope(t.tag, Scope::table) || !in_scope(Tag::tr, Scope::table)) return;
    clear_to_table_row_context();
    pop();
    mode_ = Mode::in_table_body;
    reprocess_ = true;
    return;
  }
  if (t.end_in({Tag::body, Tag::caption, Tag::col, Tag::colgroup, Tag::html, Tag::td, Tag::th})) return;
  in_table(t);
}

void HtmlTreeState::in_cell(Token& t) {
  if (t.end_in({Tag::td, Tag::th})) {
    if (!in_scope(t.tag, Scope::table)) return;
    close_cell(t.tag);
    return;
  }
  if (t.start_in({Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::td, Tag::tfoot, Tag::th, Tag::thead,
                  Tag::tr})) {
    if (!in_scope(Tag::th, Scope::table) && !in_scope(Tag::td, Scope::table)) return;
    // Set before the call, which may report a fault instead of closing. The loop in handle()
    // checks fault_ as well, so no further round follows then.
    reprocess_ = true;
    close_current_cell();
    return;
  }
  if (t.end_in({Tag::body, Tag::caption, Tag::col, Tag::colgroup, Tag::html})) return;
  if (t.end_in({Tag::table, Tag::tbody, Tag::tfoot, Tag::thead, Tag::tr})) {
    if (!in_scope(t.tag, Scope::table)) return;
    reprocess_ = true;
    close_current_cell();
    return;
  }
  in_body(t);
}

void HtmlTreeState::in_select(Token& t) {
  using K = Token::Kind;
  switch (t.kind) {
    case K::null:
    case K::character:
    case K::whitespace:
    case K::cdata:
    case K::doctype:
    case K::comment:
      return;
    default:
      break;
  }
  if (t.is_start(Tag::html)) return in_body(t);
  if (t.is_start(Tag::option)) {
    if (current_is(Tag::option)) pop();
    insert_html(t);
    return;
  }
  if (t.is_start(Tag::optgroup)) {
    if (current_is(Tag::option)) pop();
    if (current_is(Tag::optgroup)) pop();
    insert_html(t);
    return;
  }
  if (t.is_end(Tag::optgroup)) {
    // An option inside the optgroup is closed along with it. An option whose parent is something
    // else is left, and the end tag then has no effect.
    if (current_is(Tag::option) && open_.size() >= 2 && is_html(open_[open_.size() - 2], Tag::optgroup)) pop();
    if (current_is(Tag::optgroup)) pop();
    return;
  }
  if (t.is_end(Tag::option)) {
    if (current_is(Tag::option)) pop();
    return;
  }
  if (t.is_end(Tag::select)) {
    if (!in_scope(Tag::select, Scope::select)) return;
    close_select();
    return;
  }
  if (t.is_start(Tag::select)) {
    // A nested select start tag acts as an end tag: it closes the open one and opens none.
    if (in_scope(Tag::select, Scope::select)) close_select();
    return;
  }
  if (t.start_in({Tag::input, Tag::keygen, Tag::textarea})) {
    if (!in_scope(Tag::select, Scope::select)) return;
    // Controls that cannot stand in a select close it and are then read by the mode that applies
    // outside.
    close_select();
    reprocess_ = true;
    return;
  }
  if (t.start_in({Tag::script, Tag::template_}) || t.is_end(Tag::template_)) return in_head(t);
  if (t.kind == K::eof) return in_body(t);
}

void HtmlTreeState::in_select_in_table(Token& t) {
  constexpr TagSet table_parts{Tag::caption, Tag::table, Tag::tbody, Tag::tfoot, Tag::thead, Tag::tr, Tag::td, Tag::th};
  if (t.start_in(table_parts)) {
    // The start of a table part closes the select, and the tag is read again in the mode the reset
    // finds. For an end tag the part first has to be in scope, or the tag is dropped.
    close_select();
    reprocess_ = true;
    return;
  }
  if (t.end_in(table_parts)) {
    if (!in_scope(t.tag, Scope::table)) return;
    close_select();
    reprocess_ = true;
    return;
  }
  in_select(t);
}

void HtmlTreeState::in_template(Token& t) {
  using K = Token::Kind;
  switch (t.kind) {
    case K::whitespace:
    case K::character:
    case K::comment:
    case K::null:
    case K::doctype:
    case K::cdata:
      return in_body(t);
    default:
      break;
  }
  if (t.start_in({Tag::base, Tag::basefont, Tag::bgsound, Tag::link, Tag::meta, Tag::noframes, Tag::script,
                  Tag::style, Tag::template_, Tag::title}) ||
      t.is_end(Tag::template_)) {
    return in_head(t);
  }
  const auto switch_to = [&](Mode m) {
    // Replaces the top template mode instead of adding one, so there stays one entry per open
    // template. For "<template><tr>" the recorded mode becomes the table body's, and a reset
    // inside the template returns to it.
    if (!template_modes_.empty()) template_modes_.pop_back();
    template_modes_.push_back(m);
    mode_ = m;
    reprocess_ = true;
  };
  if (t.start_in({Tag::caption, Tag::colgroup, Tag::tbody, Tag::tfoot, Tag::thead})) return switch_to(Mode::in_table);
  if (t.is_start(Tag::col)) return switch_to(Mode::in_column_group);
  if (t.is_start(Tag::tr)) return switch_to(Mode::in_table_body);
  if (t.start_in({Tag::td, Tag::th})) return switch_to(Mode::in_row);
  if (t.kind == K::start_tag) return switch_to(Mode::in_body);
  if (t.kind == K::end_tag) return;
  if (t.kind == K::eof) {
    // Closes one template per round. With two nested, the first round pops the inner one and its
    // marker and mode, the second the outer, and then the end of the file is read by the mode that
    // is left.
    if (!has_open(Tag::template_)) return;
    while (!open_.empty()) {
      const bool was_template = is_html(current(), Tag::template_);
      pop();
      if (was_template) break;
    }
    clear_formatting_to_marker();
    if (!template_modes_.empty()) template_modes_.pop_back();
    reset_insertion_mode();
    reprocess_ = true;
  }
}

void HtmlTreeState::after_body(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::whitespace || t.is_start(Tag::html)) return in_body(t);
  if (t.kind == K::comment || t.kind == K::doctype || t.kind == K::eof) return;
  if (t.is_end(Tag::html)) {
    // In a fragment the end tag of html is ignored, so the mode stays as it is.
    if (!fragment_) mode_ = Mode::after_after_body;
    return;
  }
  // Other content after the body goes back into it; the body is still on the stack and becomes the
  // parent again.
  mode_ = Mode::in_body;
  reprocess_ = true;
}

void HtmlTreeState::in_frameset(Token& t) {
  if (t.is_start(Tag::html)) return in_body(t);
  if (t.is_start(Tag::frameset)) {
    insert_html(t);
    return;
  }
  if (t.is_end(Tag::frameset)) {
    if (current_is(Tag::html)) return;
    pop();
    // The mode changes just when the outermost frameset has been closed; inside a nested one it
    // stays.
    if (!fragment_ && !current_is(Tag::frameset)) mode_ = Mode::after_frameset;
    return;
  }
  if (t.is_start(Tag::frame)) {
    insert_html(t);
    pop();
    return;
  }
  if (t.is_start(Tag::noframes)) return in_head(t);
}

void HtmlTreeState::after_frameset(Token& t) {
  if (t.is_start(Tag::html)) return in_body(t);
  if (t.is_end(Tag::html)) {
    mode_ = Mode::after_after_frameset;
    return;
  }
  if (t.is_start(Tag::noframes)) return in_head(t);
}

void HtmlTreeState::after_after_body(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::comment || t.kind == K::eof) return;
  if (t.kind == K::doctype || t.kind == K::whitespace || t.is_start(Tag::html)) return in_body(t);
  // As after the body's end, other content returns to the body mode and is read there.
  mode_ = Mode::in_body;
  reprocess_ = true;
}

void HtmlTreeState::after_after_frameset(Token& t) {
  using K = Token::Kind;
  if (t.kind == K::comment || t.kind == K::eof) return;
  if (t.kind == K::doctype || t.kind == K::whitespace || t.is_start(Tag::html)) return in_body(t);
  if (t.is_start(Tag::noframes)) return in_head(t);
}

// ---- Foreign content ----

void HtmlTreeState::foreign_content(Token& t) {
  using K = Token::Kind;
  // Text of foreign content joins the table text still pending, and a comment writes that text
  // out where the current node is (so that no formatting element is reopened for it).
  const bool table_text = mode_ == Mode::in_table_text;
  switch (t.kind) {
    case K::whitespace:
    case K::doctype:
      return;
    case K::comment:
      if (table_text) table_text_non_space_ = false;
      // White space, DOCTYPEs and comments open nothing in foreign content. Of these, just the
      // comment touches the pending table text.
      return;
    case K::null:
      if (table_text) table_text_non_space_ = true;
      return;
    case K::character:
    case K::cdata:
      if (table_text) table_text_non_space_ = true;
      // Visible text in foreign content rules out a later frameset as well, while a NUL does not.
      frameset_ok_ = false;
      return;
    default:
      break;
  }
  if (t.kind == K::start_tag) {
    // In a fragment the parser does not break out of foreign content: the tag is one more
    // foreign element.
    if (!fragment_ && (kBreakout.has(t.tag) || (t.tag == Tag::font && (find_attribute(t, "color") ||
                                                                         find_attribute(t, "face") ||
                                                                         find_attribute(t, "size"))))) {
      do {
        // At least the current node is popped, then on down to an integration point or an HTML
        // element. For "<svg><g><p>" the g and the svg close, and the p is read again by the HTML
        // rules.
        pop();
      } while (!open_.empty() && !(is_mathml_text_integration_point(current()) || current().html_integration_point ||
                                   current().ns == Ns::html));
      reprocess_ = true;
      return;
    }
    // A child takes the namespace of its parent. The value is read before the push changes the
    // current node.
    insert_foreign(t, current().ns);
    if (t.self_closing) pop();
    return;
  }
  // An end tag: the nearest foreign element of the same spelling closes, up to the first HTML one.
  const std::string_view token_text =
      t.source && !t.source->text.empty() ? t.source->text : text_.substr(t.start, t.end - t.start);
  // Takes away "</" and ">": "</svg>" has 6 bytes and leaves the 3 of "svg". The page's spelling
  // is used because the parser compares spellings here, not known tags.
  const std::string_view token_name =
      token_text.size() >= 3 ? token_text.substr(2, token_text.size() - 3) : std::string_view{};
  // The stack is not empty here, as handle() sends tokens with an empty stack to the HTML rules,
  // so the subtraction cannot wrap.
  std::size_t i = open_.size() - 1;
  while (i > 0) {
    const Element& e = open_[i];
    if (parser_names_equal(spelled_name(e), token_name, stand_ins_given_)) {
      const std::uint32_t id = e.id;
      while (!open_.empty()) {
        const bool reached = current().id == id;
        pop();
        if (reached) break;
      }
      return;
    }
    --i;
    // No foreign element of that name lies above the nearest HTML one, and the end tag goes on to
    // the rules of the current mode below.
    if (open_[i].ns == Ns::html) break;
  }
  html_content(t);
}

// Makes the test of this file's own set available to callers outside it, as the next function does
// for scope boundaries.
bool is_special_element(const HtmlOpenElement& element) {
  return is_special(element);
}

bool is_scope_boundary_element(const HtmlOpenElement& element) {
  return is_scope_boundary(element);
}

namespace {

// PCENChar of a valid custom element name, beyond ASCII (HTML 4.13.3).
bool custom_name_code_point(char32_t c) {
  return c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || c == 0x203F || c == 0x2040 ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_valid_custom_element_name(std::string_view name) {
  // [a-z] (PCENChar)* "-" (PCENChar)*, and none of the names SVG and MathML already use.
  static constexpr std::string_view kReserved[] = {"annotation-xml", "color-profile", "font-face",
                                                   "font-face-src",  "font-face-uri", "font-face-format",
                                                   "font-face-name", "missing-glyph"};
  // The first character has to be a lower case ASCII letter, so the caller lowers the name
  // beforehand, as attaches_shadow_root() does.
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  if (std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved)) return false;
  bool hyphen = false;
  for (std::size_t i = 1; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      const char c = name[i];
      if (c == '-') {
        // A hyphen somewhere after the first letter is required: "my-card" passes and "card" does
        // not. "annotation-xml" has one too but is refused by the reserved list.
        hyphen = true;
      } else if (!(c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
        return false;
      }
      ++i;
      continue;
    }
    // The page's bytes as the decoder reads them: an ill-formed sequence is U+FFFD.
    const base::Utf8Step step = base::utf8_decode_at(name, i);
    if (!custom_name_code_point(step.code_point)) return false;
    i += step.length;
  }
  return hyphen;
}

}  // namespace

// The built-in elements that can take a shadow root, or else a custom element. The comparison is
// exact and expects the name in lower case.
bool is_valid_shadow_host_name(std::string_view name) {
  static constexpr std::string_view kHosts[] = {"article", "aside", "blockquote", "body", "div",     "footer",
                                                "h1",      "h2",    "h3",         "h4",   "h5",      "h6",
                                                "header",  "main",  "nav",        "p",    "section", "span"};
  return std::find(std::begin(kHosts), std::end(kHosts), name) != std::end(kHosts) ||
         is_valid_custom_element_name(name);
}

// Tells from the current node alone whether a start tag would be read by the HTML rules, so it can
// be asked before the tag is known. The exceptions that handle() makes for particular tag names
// are not part of the answer.
bool HtmlTreeState::reads_start_tag_as_html() const {
  if (open_.empty()) return true;
  const Element& node = current();
  return node.ns == Ns::html || is_mathml_text_integration_point(node) || node.html_integration_point;
}

}  // namespace veldcrawl::parser
